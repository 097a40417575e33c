// The pad two benchmarks share: a second-generation SayoDevice pad with
// twelve keys and four knobs, each key bound and each control lit, in a
// simulated sysfs and /dev, answering at once or after perReply, as a pad
// polled once per millisecond does.
#pragma once

#include <chrono>
#include <vector>

#include "sim/models/sayo_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "slow_replies.h"

namespace bench {

struct sayoPad {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad{sim::SayoPad::Mode::V2, 0x000C};
  slowReplies system;

  explicit sayoPad(std::chrono::microseconds perReply) : system(sys, perReply) {
    std::vector<sim::SayoKey> keys(24);
    for (std::size_t i = 0; i < 12; ++i) keys[i].layers[0] = {0, {0x01, static_cast<std::uint8_t>(0x04 + i), 0, 0}};
    for (std::size_t i = 12; i < 24; i += 3) {
      keys[i + 1].keyType = 1;
      keys[i + 2].keyType = 2;
    }
    pad.setKeys(keys);
    pad.setLights(std::vector<sim::SayoLight>(24, sim::SayoLight{2, 0, 0x20, 0x40, 0x60}));
    sys.addDevice("1-4", pad, 1, 3);
  }
};

}  // namespace bench

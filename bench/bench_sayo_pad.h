// The pad two benchmarks share: a second-generation SayoDevice pad with
// twelve keys and four knobs, each key bound and each control lit, in a
// simulated sysfs and /dev, answering at once or after perReply, as a pad
// polled once per millisecond does.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sayo/transport.h"
#include "sim/models/sayo_pad.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/usb/fake_usb_system.h"

namespace bench {

struct sayoPad {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad{sim::SayoPad::Mode::V2, 0x000C};
  std::unique_ptr<sim::SayoKernel> kernel;
  usb::probeOps ops;

  explicit sayoPad(std::chrono::microseconds perReply) {
    std::vector<sim::SayoKey> keys(24);
    for (std::size_t i = 0; i < 12; ++i) keys[i].layers[0] = {0, {0x01, static_cast<std::uint8_t>(0x04 + i), 0, 0}};
    for (std::size_t i = 12; i < 24; i += 3) {
      keys[i + 1].keyType = 1;
      keys[i + 2].keyType = 2;
    }
    pad.setKeys(keys);
    pad.setLights(std::vector<sim::SayoLight>(24, sim::SayoLight{2, 0, 0x20, 0x40, 0x60}));
    sys.addDevice("1-4", pad, 1, 3);
    kernel = std::make_unique<sim::SayoKernel>(sys);
    ops = kernel->ops();
    if (perReply.count() > 0) {
      usb::kernelCalls slow = kernel->kernel();
      slow.poll = [inner = slow.poll, perReply](struct ::pollfd* fds, ::nfds_t count, int timeout) {
        std::this_thread::sleep_for(perReply);
        return inner(fds, count, timeout);
      };
      sayo::setHidrawOps(ops, slow);
    }
  }
};

}  // namespace bench

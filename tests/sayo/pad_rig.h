// One simulated SayoDevice pad plugged into the fake USB system, found by
// discovery; every call goes through ops, which a test may bend.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sayo/apply.h"
#include "sayo/hidraw.h"
#include "sayo/probe.h"
#include "sim/models/sayo_pad.h"
#include "sim/outcome.h"
#include "sim/usb/bent_system.h"
#include "sim/usb/fake_usb_system.h"

namespace sayo {

struct PadRig {
  PadRig(sim::SayoPad::Mode mode, std::uint16_t pid) : pad(mode, pid) {}

  // Plugs the pad in and selects it; call after bending the pad.
  void plug() {
    device = &sys.addDevice("1-2", pad, 1, 7);
    auto found = discover(ops, sim::kSysfsRoot);
    ASSERT_TRUE(found) << found.error().Text();
    ASSERT_EQ(found->size(), 1u);
    candidate = found->front();
  }
  std::string node() const { return "/dev/" + device->Hidraw.at(candidate.VendorInterface); }
  base::Partial<ProbeResult> probe(const std::string& deviceRoot = sim::kDeviceRoot) const {
    return sayo::probe(ops, sim::kSysfsRoot, deviceRoot, candidate);
  }

  sim::FakeUsbSystem sys;
  sim::SayoPad pad;
  sim::FakeUsbDevice* device = nullptr;
  // A const rig's probe still asks the system.
  mutable sim::BentSystem ops{sys};
  DiscoveredCandidate candidate;
};

using sim::expectOutcome;

// A write as a write's probe leaves a pad: its node opened, checked and
// locked first, then written through and closed.
inline base::Partial<ApplyAck> holdAndApply(usb::System& system, const std::string& sysfsRoot,
                                            const std::string& deviceRoot, const DiscoveredCandidate& candidate,
                                            const std::vector<WriteRequest>& requests) {
  auto held = holdPad(system, sysfsRoot, deviceRoot, candidate);
  if (held.err) return {{}, std::move(held.err)};
  return apply(system, sysfsRoot, deviceRoot, candidate, *held.value.Pad, requests);
}

}  // namespace sayo

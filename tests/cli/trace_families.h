// The registry a replayed or traced run has: every family over the given
// records, so that a trace reads as a real system's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ch57/driver.h"
#include "ch57/probe.h"
#include "pad/driver.h"
#include "sayo/apply.h"
#include "sayo/driver.h"
#include "sayo/probe.h"
#include "sim/commands/command_rig.h"
#include "usb/roots.h"
#include "xfkey/driver.h"

namespace cli {

// The two families whose every call runs through usb::probeOps, over
// whatever records the factories give, made afresh for each operation as
// the real records are; XFKEY finds nothing, so that a trace of any pad
// replays with the registry a real run has.
inline pad::Registry usbFamilies(std::function<usb::probeOps()> ch57Ops, std::function<usb::probeOps()> sayoOps) {
  ch57::Operations ch57Access = sim::UnsimulatedCH57();
  ch57Access.Discover = [ch57Ops](const std::string& root) { return ch57::discover(ch57Ops(), root); };
  ch57Access.Probe = [ch57Ops](const std::string& root, const std::string& dev, ch57::ProbeResult& r) {
    return ch57::probe(ch57Ops(), root, dev, r);
  };
  ch57Access.Hold = [ch57Ops](const std::string& root, const std::string& dev, ch57::ProbeResult& r) {
    return ch57::probeHeld(ch57Ops(), root, dev, r);
  };
  ch57Access.Apply = [](const std::string& root, const std::string& dev,
                               const std::vector<ch57::Reports>& sessions, const ch57::DiscoveredCandidate& c,
                               ch57::heldPad& pad, std::optional<int> readBack) {
    return ch57::apply(pad.Node.ops(), root, dev, sessions, c, pad, readBack);
  };
  sayo::Operations sayoAccess = sim::UnsimulatedSayo();
  sayoAccess.Discover = [sayoOps](const std::string& root) { return sayo::discover(sayoOps(), root); };
  sayoAccess.Probe = [sayoOps](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
    return sayo::probe(sayoOps(), root, dev, c);
  };
  sayoAccess.Hold = [sayoOps](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
    return sayo::probeHeld(sayoOps(), root, dev, c);
  };
  sayoAccess.Apply = [](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c,
                               sayo::heldPad& pad, const std::vector<sayo::WriteRequest>& requests) {
    return sayo::apply(pad.Node.ops(), root, dev, c, pad, requests);
  };
  xfkey::Operations xfkeyAccess = sim::UnsimulatedXFKEY();
  xfkeyAccess.Discover = []() -> base::Result<std::vector<xfkey::Candidate>> { return std::vector<xfkey::Candidate>{}; };

  pad::Registry registry;
  registry.push_back(std::make_unique<xfkey::Driver>(xfkeyAccess));
  registry.push_back(std::make_unique<ch57::Driver>(ch57Access, usb::kSysfsRoot, usb::kUSBFSRoot));
  registry.push_back(std::make_unique<sayo::Driver>(sayoAccess, usb::kSysfsRoot, usb::kUSBFSRoot));
  return registry;
}

}  // namespace cli

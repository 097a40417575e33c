#include "sim/commands/command_rig.h"

#include <memory>

#include "usb/roots.h"

namespace sim {

namespace {

base::Error unsimulated(std::string_view family, std::string_view operation) {
  return base::Error(std::string(family) + " " + std::string(operation) + " is not simulated");
}

}  // namespace

xfkey::Operations UnsimulatedXFKEY() {
  xfkey::Operations ops;
  ops.Discover = []() -> base::Result<std::vector<xfkey::Candidate>> { return unsimulated("XFKEY", "discovery"); };
  ops.Query = [](const xfkey::Candidate&) {
    return base::Partial<xfkey::QueryReport>{{}, unsimulated("XFKEY", "query")};
  };
  ops.Apply = [](const std::string&, const std::string&, const xfkey::configurationChanges&,
                 const xfkey::confirmApply&, const xfkey::Candidate&) {
    return base::Partial<xfkey::ApplyResult>{{}, unsimulated("XFKEY", "apply")};
  };
  return ops;
}

ch57::Operations UnsimulatedCH57() {
  ch57::Operations ops;
  ops.Discover = [](const std::string&) -> base::Result<std::vector<ch57::DiscoveredCandidate>> {
    return unsimulated("CH57x", "discovery");
  };
  ops.Probe = [](const std::string&, const std::string&, ch57::ProbeResult&) -> base::Result<> {
    return unsimulated("CH57x", "probe");
  };
  ops.Hold = [](const std::string&, const std::string&,
                ch57::ProbeResult&) -> base::Result<std::shared_ptr<ch57::heldPad>> {
    return unsimulated("CH57x", "probe");
  };
  ops.Apply = [](const std::string&, const std::string&, const std::vector<ch57::Reports>&,
                 const ch57::DiscoveredCandidate&, ch57::heldPad&, std::optional<int>) {
    return base::Partial<ch57::ApplyCount>{{}, unsimulated("CH57x", "apply")};
  };
  return ops;
}

sayo::Operations UnsimulatedSayo() {
  sayo::Operations ops;
  ops.Discover = [](const std::string&) -> base::Result<std::vector<sayo::DiscoveredCandidate>> {
    return unsimulated("SayoDevice", "discovery");
  };
  ops.Probe = [](const std::string&, const std::string&, const sayo::DiscoveredCandidate&) {
    return base::Partial<sayo::ProbeResult>{{}, unsimulated("SayoDevice", "probe")};
  };
  ops.Hold = [](const std::string&, const std::string&, const sayo::DiscoveredCandidate&) {
    return base::Partial<sayo::heldProbe>{{}, unsimulated("SayoDevice", "probe")};
  };
  ops.Apply = [](const std::string&, const std::string&, const sayo::DiscoveredCandidate&, sayo::heldPad&,
                 const std::vector<sayo::WriteRequest>&) {
    return base::Partial<sayo::ApplyAck>{{}, unsimulated("SayoDevice", "apply")};
  };
  ops.FetchManifest = [](std::uint16_t) -> base::Result<sayo::FirmwareManifest> {
    return unsimulated("SayoDevice", "manifest download");
  };
  ops.FetchBinary = [](std::uint16_t, const std::string&) -> base::Result<std::vector<std::uint8_t>> {
    return unsimulated("SayoDevice", "firmware download");
  };
  ops.Flash = [](const std::string&, const std::string&, int, bool, const std::vector<std::uint8_t>&,
                 const sayo::FlashRequest&) {
    return base::Partial<sayo::flashProgress>{{}, unsimulated("SayoDevice", "flash")};
  };
  ops.WaitForApplication = [](const std::string&, const std::string&, const sayo::DiscoveredCandidate&) {
    return sayo::restartObservation{};
  };
  ops.QueryVersion = [](const std::string&, const std::string&,
                        const sayo::DiscoveredCandidate&) -> base::Result<sayo::FirmwareVersion> {
    return unsimulated("SayoDevice", "version query");
  };
  return ops;
}

pad::Registry Registry(const xfkey::Operations& ops) {
  pad::Registry registry;
  registry.push_back(std::make_unique<xfkey::Driver>(ops));
  return registry;
}

pad::Registry Registry(const ch57::Operations& ops) {
  pad::Registry registry;
  registry.push_back(std::make_unique<ch57::Driver>(ops, usb::kSysfsRoot, usb::kUSBFSRoot));
  return registry;
}

pad::Registry Registry(const sayo::Operations& ops) {
  pad::Registry registry;
  registry.push_back(std::make_unique<sayo::Driver>(ops, usb::kSysfsRoot, usb::kUSBFSRoot));
  return registry;
}

}  // namespace sim

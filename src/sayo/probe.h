// The device access of the SayoDevice package: discovery, the probe that
// reads a pad's identity, key records and lighting (or, from a bootloader,
// its CHECK_FW answer), and the info queries the firmware path shares.
// Every system call goes through the usb::System it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sayo/types.h"
#include "usb/system.h"
#include "usb/vendors.h"

namespace sayo {

inline constexpr int kReplyTimeoutMilliseconds = 1000;
inline constexpr int kCheckFWTimeoutMilliseconds = 2000;
// The most key records a probe asks for.
inline constexpr int kProbeKeyRecords = 24;

base::Result<std::vector<DiscoveredCandidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                                        usb::VendorIDs* seen = nullptr);
// The result is filled as far as the probe came, also on failure.
base::Partial<ProbeResult> probe(usb::System& system, const std::string& sysfsRoot,
                                       const std::string& deviceRoot, const DiscoveredCandidate& selected);
// The same for a write: the node stays open and locked once the probe
// succeeded, for the write and its read-back; a failed probe closes it.
base::Partial<heldProbe> probeHeld(usb::System& system, const std::string& sysfsRoot,
                                   const std::string& deviceRoot, const DiscoveredCandidate& selected);

base::Result<> exchangeV2LayoutAndSettings(usb::System& system, int fd, ProbeResult& result);
base::Result<> exchangeV1LayoutAndSettings(usb::System& system, int fd, std::uint16_t pid,
                                           bool bootloaderDescriptor, ProbeResult& result);

struct v2Info {
  std::uint16_t ModelCode = 0;
  std::uint16_t FirmwareVersion = 0;
};
base::Result<v2Info> readV2Info(usb::System& system, int fd);
// The first-generation info reply, whole.
base::Result<Packet> readV1Info(usb::System& system, int fd);

struct v1Info {
  std::uint16_t ModelCode = 0;
  std::uint16_t FirmwareVersion = 0;
  bool Bootloader = false;
  Packet Kept{};  // the info reply, or the CHECK_FW reply of a bootloader
};
// The info query; a pad that says it is a bootloader is asked CHECK_FW,
// whose status byte sits where the product id puts it.
base::Result<v1Info> readV1InfoOrBootloader(usb::System& system, int fd, std::uint16_t pid);

base::Result<> bootloaderProbeResult(std::uint16_t modelCode, std::uint16_t firmwareVersion, bool bootloader,
                                     ProbeResult& result, const Packet& kept);

}  // namespace sayo

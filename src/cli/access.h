// The fourteen operations through which commands reach devices and the
// network. Command code calls only these, so the whole command layer runs
// against substituted operations in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "sayo/types.h"
#include "xfkey/candidate.h"
#include "xfkey/records.h"

namespace cli {

// The CH57x and Sayo operations that reach a pad take this root as an argument from command code.
// discoverXFKEY has no such parameter, so publicDeviceAccess fixes this value inside its lambda; a
// different root passed by a command therefore has no effect on XFKEY discovery.
inline constexpr const char* kUSBSysfsRoot = "/sys/bus/usb/devices";
// Probe, apply, flash, restart and version operations of the CH57x and Sayo families take this
// right after the sysfs root. Both are plain strings, so swapping them compiles and shows only at
// run time.
inline constexpr const char* kUSBFSRoot = "/dev/bus/usb";

// Each operation is a std::function, and calling one that was left unset throws
// std::bad_function_call, so code that fills only some of them must not reach the rest. A Result
// holds either a value or an error. A ValueAndError can hold both: runCH57Write reads Attempted
// and DriverDetached from applyCH57's value after a failure, so a substituted operation has to
// fill the value in that case too. waitForApplication returns just its observation, with no
// separate error for the caller to test.
struct deviceAccess {
  // 1
  std::function<base::Result<std::vector<ch57::DiscoveredCandidate>>(const std::string& sysfsRoot)> discoverCH57;
  // 2: the outcome is written into the caller's ProbeResult, also on failure.
  std::function<base::Result<>(const std::string& sysfsRoot, const std::string& usbfsRoot, ch57::ProbeResult& result)>
      probeCH57;
  // 3
  std::function<base::ValueAndError<ch57::ApplyCount>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                      const std::vector<ch57::Report>& reports,
                                                      const ch57::DiscoveredCandidate& candidate)>
      applyCH57;
  // 4
  std::function<base::Result<std::vector<sayo::DiscoveredCandidate>>(const std::string& sysfsRoot)> discoverSayo;
  // 5
  std::function<base::ValueAndError<sayo::ProbeResult>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                       const sayo::DiscoveredCandidate& candidate)>
      probeSayo;
  // 6
  std::function<base::ValueAndError<sayo::ApplyAck>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                    const sayo::DiscoveredCandidate& candidate,
                                                    const sayo::WriteRequest& request)>
      applySayo;
  // 7
  std::function<base::Result<sayo::FirmwareManifest>(std::uint16_t productID)> fetchFirmwareManifest;
  // 8
  std::function<base::Result<std::vector<std::uint8_t>>(std::uint16_t productID, const std::string& manifestPath)>
      fetchFirmwareBinary;
  // 9
  std::function<base::ValueAndError<sayo::flashProgress>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                      int protocolVersion, bool alreadyBootloader,
                                                      const std::vector<std::uint8_t>& image,
                                                      const sayo::FlashRequest& request)>
      flashFirmware;
  // 10
  std::function<sayo::restartObservation(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                         const sayo::DiscoveredCandidate& before)>
      waitForApplication;
  // 11
  std::function<base::Result<sayo::FirmwareVersion>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                    const sayo::DiscoveredCandidate& candidate)>
      queryFirmwareVersion;
  // 12
  std::function<base::Result<std::vector<xfkey::Candidate>>()> discoverXFKEY;
  // 13
  std::function<base::ValueAndError<xfkey::QueryReport>(const xfkey::Candidate& candidate)> queryXFKEY;
  // 14
  std::function<base::ValueAndError<xfkey::ApplyResult>(const std::string& expectIdentifier,
                                                        const std::string& expectVersion,
                                                        const xfkey::configurationChanges& changes,
                                                        const xfkey::confirmApply& confirm,
                                                        const xfkey::Candidate& candidate)>
      applyXFKEY;
};

// The record of the real operations. A family whose driver is not part of
// this build leaves its operations empty, and an empty discovery contributes
// no devices.
deviceAccess publicDeviceAccess();

}  // namespace cli

// Telling a pad that is restarting (it has dropped off the bus and will come
// back) from one that is broken; watching a pad come back after its
// firmware was started, and asking a pad for its model code and firmware
// version. Every look inspects the pad's USB path afresh and says what it
// saw, so that a wait that runs out can tell what was there last. Nothing
// here writes to a pad apart from the info query.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "sayo/types.h"
#include "usb/system.h"

namespace sayo {

// True when the error chain carries EPROTO, ENODEV, EIO, ESHUTDOWN or ENOENT.
bool IsDeviceRestartErr(const base::Error& error);

inline constexpr std::chrono::seconds kRestartTimeout{60};
inline constexpr std::chrono::milliseconds kRestartPollInterval{100};
inline constexpr std::chrono::seconds kRestartSettle{1};

// Polls the USB path of the pad as it was before the update for up to 60
// seconds. Never fails: a pad that does not come back gives restarted false
// and the last observation.
restartObservation waitForApplication(usb::System& system, const std::string& sysfsRoot,
                                      const std::string& usbfsRoot, const DiscoveredCandidate& before);

// One look: the observation text, whether an application node is usable,
// and the pad as inspected.
struct applicationAttempt {
  std::string text;
  bool usable = false;
  DiscoveredCandidate candidate;
};
applicationAttempt tryApplication(usb::System& system, const std::string& sysfsRoot,
                                  const std::string& usbfsRoot, const DiscoveredCandidate& before);

// "8089:000c \"SayoDevice\" devnum 7"; empty for a candidate without ids.
std::string describeObservedCandidate(const DiscoveredCandidate& candidate);

// The model code and firmware version of a pad. A bootloader is reported
// as such without opening its node.
base::Result<FirmwareVersion> queryFirmwareVersion(usb::System& system, const std::string& sysfsRoot,
                                                   const std::string& usbfsRoot, const DiscoveredCandidate& candidate);

}  // namespace sayo

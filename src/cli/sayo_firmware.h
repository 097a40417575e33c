// The firmware command of SayoDevice pads: read the pad's model and
// version, look it up in the vendor's manifest, and either say whether an
// update is available or download, check, flash and confirm the image.
// Every outcome ends with lines that say which state the pad is in
// (untouched, uncertain, or written and verified) and what to run next.
// Devices and the network are reached only through deviceAccess.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/human.h"
#include "sayo/types.h"

namespace cli {

base::Result<> runSayoFirmware(const publicCommand& cmd, int n, const human& out,
                               const sayo::DiscoveredCandidate& candidate, deviceAccess& access);

// What the update and its confirmation work on.
struct sayoFirmwareRun {
  int n = 0;
  const human& out;
  const sayo::DiscoveredCandidate& candidate;
  deviceAccess& access;
  std::uint16_t productID = 0;
  const sayo::DeviceLayout& layout;
  const sayo::FirmwareManifest& manifest;
  const sayo::FirmwareManifestEntry& entry;
};

// The card: heading, USB path, model, current and latest version, image.
void renderSayoFirmwareHeader(int n, const sayo::DeviceLayout& layout, const sayo::FirmwareManifestEntry& entry,
                              const human& out, const sayo::DiscoveredCandidate& candidate);
base::Result<> runSayoFirmwareUpdate(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                     const sayoFirmwareRun& run);
// Waits for the flashed pad to restart and checks what it reports; current
// is the version text shown before the update.
base::Result<> confirmSayoFirmware(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                   const std::string& current, const sayoFirmwareRun& run);

// "12.3s".
std::string formatSeconds(std::chrono::nanoseconds duration);

}  // namespace cli

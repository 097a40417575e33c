/*
 * Binds the deviceAccess record to the real xfkey, ch57 and sayo drivers. Building the record
 * calls no driver; that happens when command code invokes an operation. Lambdas stand where an
 * argument is fixed in advance or where a discovery may have to come back empty, and the other
 * operations are bound to driver functions directly.
 */
#include "cli/access.h"

#include "ch57/probe.h"
#include "sayo/apply.h"
#include "sayo/flash.h"
#include "sayo/manifest.h"
#include "sayo/probe.h"
#include "sayo/restart.h"
#include "xfkey/apply.h"
#include "xfkey/discovery.h"
#include "xfkey/query.h"

namespace cli {

deviceAccess publicDeviceAccess() {
  deviceAccess access;

  // --- XFKEY (operations 12, 13, 14) ---
  access.discoverXFKEY = [] { return xfkey::discoverDevices(kUSBSysfsRoot, "/dev"); };
  access.queryXFKEY = [](const xfkey::Candidate& c) { return xfkey::querySelected(true, c); };
  access.applyXFKEY = xfkey::applySelected;

  // --- CH57x (operations 1, 2, 3) ---
  // A run with a substituted XFKEY discovery must not meet real pads.
  access.discoverCH57 = [](const std::string& sysfsRoot) -> base::Result<std::vector<ch57::DiscoveredCandidate>> {
    // Asked on every call, not once when the record is built, so a substitution made later still
    // counts. The empty list is a success, so the caller sees no pads and no error.
    if (xfkey::discoverDevicesReplaced()) return std::vector<ch57::DiscoveredCandidate>{};
    return ch57::DiscoverCandidates(sysfsRoot);
  };
  access.probeCH57 = ch57::ProbeCandidate;
  access.applyCH57 = ch57::ApplyCandidate;

  // --- SayoDevice (operations 4, 5, 6) ---
  access.discoverSayo = [](const std::string& sysfsRoot) -> base::Result<std::vector<sayo::DiscoveredCandidate>> {
    if (xfkey::discoverDevicesReplaced()) return std::vector<sayo::DiscoveredCandidate>{};
    return sayo::DiscoverCandidates(sysfsRoot);
  };
  access.probeSayo = sayo::ProbeCandidate;
  access.applySayo = sayo::ApplyCandidate;

  // --- Firmware (operations 7 to 11) ---
  access.fetchFirmwareManifest = sayo::FetchFirmwareManifest;
  access.fetchFirmwareBinary = sayo::FetchFirmwareBinary;
  access.flashFirmware = sayo::FlashFirmware;
  access.waitForApplication = sayo::WaitForApplication;
  access.queryFirmwareVersion = sayo::QueryFirmwareVersion;

  return access;
}

}  // namespace cli

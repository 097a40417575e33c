#include "cli/sayo_firmware.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/message.h"
#include "cli/outcome.h"
#include "cli/sayo_commands.h"
#include "sayo/flash.h"
#include "sayo/identity.h"
#include "sayo/manifest.h"
#include "sayo/restart.h"

namespace cli {

namespace {

constexpr const char* kNoFirmwareInfo = "device firmware information is unavailable";
constexpr std::string_view kModelNotFound = "model code 0x{:04x} not found in vendor firmware manifest for {}";
constexpr std::string_view kStatusUpdate = "Update available - run \"tessapad firmware update --device {}\" to install";
constexpr const char* kStatusUpToDate = "Up to date";
constexpr std::string_view kModel = "{} (0x{:04x})";
constexpr std::string_view kVersion = "{} (0x{:04x})";
constexpr std::string_view kBootloaderVersion = "bootloader ({} / 0x{:04x})";
constexpr std::string_view kNewVersion = "{} (0x{:04x}) ({})";
constexpr const char* kFirmwareSetting = "firmware";
constexpr const char* kAlreadyUpToDate = "Firmware is already up to date. No firmware write sent.";
constexpr const char* kFlashing = "Flashing";
constexpr std::string_view kFlashUncertain = "Device state uncertain. Run \"tessapad\" to check USB path {}.";
constexpr std::string_view kRecover = "In bootloader mode, run \"tessapad firmware update --device {}\" to recover.";
constexpr const char* kStoppedBefore = "Stopped before firmware update.";
constexpr std::string_view kCheckCommand = "\"tessapad firmware check --device {}\"";
constexpr const char* kWaiting = "Waiting for the device to restart...";
constexpr std::string_view kNoRestart = "Firmware written and verified. The device did not restart within {}.";
constexpr const char* kReplug = "Unplug and replug the device to start the new firmware.";
constexpr std::string_view kThenRun = "Then run {}.";
constexpr std::string_view kRestartNotConfirmed = "firmware restart not confirmed within {}";
constexpr const char* kNoVersionQuery = "firmware version query is unavailable";
constexpr const char* kVersionZero = "the 0x00 info reply reports firmware version 0";
constexpr const char* kQueryFailed = "Firmware written and verified. The version query after restart failed.";
constexpr std::string_view kRunCheck = "Run {}.";
constexpr const char* kQueryAfterRestart = "query firmware version after restart";
constexpr const char* kStillBootloader = "Firmware written and verified. The device is still in bootloader mode.";
constexpr const char* kStillBootloaderErr = "device is still in bootloader mode after restart";
constexpr std::string_view kIdentity = "model 0x{:04x}, version {} (0x{:04x})";
constexpr std::string_view kUpdated = "Firmware updated: {} -> {} (0x{:04x}), confirmed.";
constexpr const char* kDiffers = "Firmware written and verified. The model or version differs.";
constexpr std::string_view kRunCheckDevice = "Run {} to check the device.";
constexpr std::string_view kReportsOther = "restarted device reports {}, expected {}";

// A pad that shows no ids is taken for a 2x3P pad.

// A firmware failure first, then the output's error.
base::Result<> withOutput(base::Error err, const human& out) { return base::ResultOf(base::Error::Join(err, out.err())); }

std::string checkCommand(int n) { return base::Messagef(kCheckCommand, n); }

// The operations 7 to 10 of the record, or the real ones where it leaves
// them empty.
base::Result<sayo::FirmwareManifest> fetchManifest(deviceAccess& access, std::uint16_t productID) {
  if (access.fetchFirmwareManifest) return access.fetchFirmwareManifest(productID);
  return sayo::FetchFirmwareManifest(productID);
}

base::Result<base::Bytes> fetchBinary(deviceAccess& access, std::uint16_t productID, const std::string& path) {
  if (access.fetchFirmwareBinary) return access.fetchFirmwareBinary(productID, path);
  return sayo::FetchFirmwareBinary(productID, path);
}

base::ValueAndError<sayo::flashProgress> flash(deviceAccess& access, const std::string& sysfsRoot,
                                               const std::string& usbfsRoot, int protocol, bool bootloader,
                                               const base::Bytes& image, const sayo::FlashRequest& request) {
  if (access.flashFirmware) return access.flashFirmware(sysfsRoot, usbfsRoot, protocol, bootloader, image, request);
  return sayo::FlashFirmware(sysfsRoot, usbfsRoot, protocol, bootloader, image, request);
}

sayo::restartObservation waitForRestart(deviceAccess& access, const std::string& sysfsRoot,
                                        const std::string& usbfsRoot, const sayo::DiscoveredCandidate& before) {
  if (access.waitForApplication) return access.waitForApplication(sysfsRoot, usbfsRoot, before);
  return sayo::WaitForApplication(sysfsRoot, usbfsRoot, before);
}

base::Result<sayo::FirmwareVersion> queryVersion(deviceAccess& access, const std::string& sysfsRoot,
                                                 const std::string& usbfsRoot,
                                                 const sayo::DiscoveredCandidate& candidate) {
  if (!access.queryFirmwareVersion) return base::Error(kNoVersionQuery);
  base::Result<sayo::FirmwareVersion> version = access.queryFirmwareVersion(sysfsRoot, usbfsRoot, candidate);
  if (version && !version->Bootloader && version->Version == 0) return base::Error(kVersionZero);
  return version;
}

std::string versionText(std::uint16_t version) { return base::Messagef(kVersion, version, version); }

}  // namespace

std::string formatSeconds(std::chrono::nanoseconds duration) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(duration).count());
}

void renderSayoFirmwareHeader(int n, const sayo::DeviceLayout& layout, const sayo::FirmwareManifestEntry& entry,
                              const human& out, const sayo::DiscoveredCandidate& candidate) {
  renderSayoCardHeading(n, out, candidate);
  out.field("Model", base::Messagef(kModel, entry.Model, layout.ModelCode));
  out.field("Current", versionText(layout.FirmwareVersion));
  out.field("Latest", versionText(entry.Version));
  out.field("Firmware", entry.FilePath);
}

base::Result<> runSayoFirmware(const publicCommand& cmd, int n, const human& out,
                               const sayo::DiscoveredCandidate& candidate, deviceAccess& access) {
  base::ValueAndError<sayo::ProbeResult> probed = access.probeSayo(kUSBSysfsRoot, kUSBFSRoot, candidate);
  if (probed.err) {
    renderSayoCardHeading(n, out, candidate);
    renderSayoProbeOutcome(n, out, probed.value);
    return withOutput(std::move(*probed.err), out);
  }
  const std::shared_ptr<sayo::DeviceLayout> layout = probed.value.Layout;
  // Model code 0 is what a pad gives when its info query failed; looking
  // it up could match a manifest entry that names no model code.
  if (!layout || layout->ModelCode == 0) return base::Error(kNoFirmwareInfo);

  const std::uint16_t productID = sayoVIDPID(candidate).PID;
  base::Result<sayo::FirmwareManifest> manifest = fetchManifest(access, productID);
  if (!manifest) return manifest.error();
  const std::optional<sayo::FirmwareManifestEntry> entry = manifest->FindEntry(layout->ModelCode);
  if (!entry) return base::Errorf(kModelNotFound, layout->ModelCode, escapeHuman(sayoProductName(candidate)));

  if (cmd.firmwareAction != "check") {
    const sayoFirmwareRun run{n, out, candidate, access, productID, *layout, *manifest, *entry};
    return runSayoFirmwareUpdate(kUSBSysfsRoot, kUSBFSRoot, run);
  }
  renderSayoFirmwareHeader(n, *layout, *entry, out, candidate);
  if (layout->Bootloader) {
    out.field("Status", base::Messagef(kSayoBootloaderStatus, n));
  } else if (layout->FirmwareVersion < entry->Version) {
    out.field("Status", base::Messagef(kStatusUpdate, n));
  } else {
    out.field("Status", kStatusUpToDate);
  }
  return base::ResultOf(out.err());
}

base::Result<> runSayoFirmwareUpdate(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                     const sayoFirmwareRun& run) {
  const human& out = run.out;
  const sayo::DeviceLayout& layout = run.layout;
  const sayo::FirmwareManifestEntry& entry = run.entry;
  // A pad in its bootloader is flashed whatever version it reports.
  if (!layout.Bootloader && layout.FirmwareVersion >= entry.Version) {
    renderSayoFirmwareHeader(run.n, layout, entry, out, run.candidate);
    out.line("", kAlreadyUpToDate);
    return base::ResultOf(out.err());
  }

  base::Result<base::Bytes> image = fetchBinary(run.access, run.productID, entry.FilePath);
  if (!image) return image.error();
  if (auto valid = sayo::ValidateFirmwareBinary(*image, entry); !valid) return valid.error();

  renderSayoFirmwareHeader(run.n, layout, entry, out, run.candidate);
  const std::string current = layout.Bootloader
                                  ? base::Messagef(kBootloaderVersion, layout.FirmwareVersion, layout.FirmwareVersion)
                                  : versionText(layout.FirmwareVersion);
  out.changes({{kFirmwareSetting, current, base::Messagef(kNewVersion, entry.Version, entry.Version, entry.Model)}});
  if (out.err()) return *out.err();

  // On a terminal the bar redraws one line until it is full; a failure
  // before then must end that line before the outcome lines.
  bool barOpen = false;
  sayo::FlashRequest request{run.candidate, run.manifest, entry, [&](long long done, long long total) {
                               out.progress(kFlashing, done, total);
                               barOpen = out.tty && total >= 1 && done < total;
                             }};
  base::ValueAndError<sayo::flashProgress> flashed =
      flash(run.access, sysfsRoot, usbfsRoot, layout.Protocol, layout.Bootloader, *image, request);
  if (flashed.err) {
    if (barOpen) out.write("\n");
    if (flashed.value.changed) {
      out.line(kStyleRed, base::Messagef(kFlashUncertain, run.candidate.PhysicalPath));
      out.line(kStyleRed, base::Messagef(kRecover, run.n));
    } else {
      out.line("", kStoppedBefore);
    }
    out.line(kStyleYellow, kStop);
    return std::move(*flashed.err);
  }
  return confirmSayoFirmware(sysfsRoot, usbfsRoot, current, run);
}

base::Result<> confirmSayoFirmware(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                   const std::string& current, const sayoFirmwareRun& run) {
  const human& out = run.out;
  const std::string check = checkCommand(run.n);
  out.line("", kWaiting);
  const sayo::restartObservation seen = waitForRestart(run.access, sysfsRoot, usbfsRoot, run.candidate);
  if (!seen.restarted) {
    const std::string waited = formatSeconds(seen.elapsed);
    out.line(kStyleYellow, base::Messagef(kNoRestart, waited));
    out.field("Last seen", composedText{seen.lastSeen});
    out.line(kStyleYellow, kReplug);
    out.line(kStyleYellow, base::Messagef(kThenRun, check));
    return withOutput(base::Errorf(kRestartNotConfirmed, waited), out);
  }

  base::Result<sayo::FirmwareVersion> reported = queryVersion(run.access, sysfsRoot, usbfsRoot, seen.candidate);
  if (!reported) {
    out.line(kStyleRed, kQueryFailed);
    out.line(kStyleRed, base::Messagef(kRunCheck, check));
    return withOutput(base::Wrap(std::move(reported.error()), kQueryAfterRestart), out);
  }
  if (reported->Bootloader) {
    out.line(kStyleYellow, kStillBootloader);
    out.line(kStyleYellow, kReplug);
    out.line(kStyleYellow, base::Messagef(kThenRun, check));
    return withOutput(base::Error(kStillBootloaderErr), out);
  }

  const sayo::FirmwareManifestEntry& entry = run.entry;
  const std::string expected = base::Messagef(kIdentity, entry.ModelCode, entry.Version, entry.Version);
  const std::string got = base::Messagef(kIdentity, reported->ModelCode, reported->Version, reported->Version);
  if (expected == got) {
    out.line(kStyleGreen, base::Messagef(kUpdated, current, entry.Version, entry.Version));
    out.field("Restart", formatSeconds(seen.elapsed));
    return base::ResultOf(out.err());
  }
  out.line(kStyleRed, kDiffers);
  out.field("Expected", expected);
  out.field("Reported", got);
  out.line(kStyleYellow, kStop);
  out.line(kStyleYellow, base::Messagef(kRunCheckDevice, check));
  return withOutput(base::Errorf(kReportsOther, got, expected), out);
}

}  // namespace cli

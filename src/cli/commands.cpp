#include "cli/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/message.h"
#include "cli/card.h"
#include "cli/check.h"
#include "cli/entry.h"
#include "cli/layout.h"
#include "cli/outcome.h"

namespace cli {

namespace {

constexpr std::string_view kNoWrite = "No settings write sent.";
constexpr std::string_view kWrittenBefore = "Reports written before the failure: {}.";
constexpr std::string_view kDryRun = "Dry run: nothing written.";
constexpr std::string_view kNotReadBack =
    "{} at USB path {} cannot read back its settings, so there is no layout to export";
constexpr std::string_view kReplug = "The pad's keys may not work until it is unplugged and plugged in again.";
constexpr std::string_view kReadBackDiffers = "the pad reads back other settings than were written; no retry or rollback";
constexpr std::string_view kHeldNotWritten = "{}: the pad holds {}, not {}";

constexpr const char* kNoFirmwareInfo = "device firmware information is unavailable";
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
constexpr const char* kReplugFirmware = "Unplug and replug the device to start the new firmware.";
constexpr std::string_view kThenRun = "Then run {}.";
constexpr std::string_view kRestartNotConfirmed = "firmware restart not confirmed within {}";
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

// A device step's failure first, then the output's, when both failed.
base::Error withOutput(base::Error err, const human& out) { return *base::Error::Join(std::move(err), out.err()); }

base::Result<> latched(const human& out) { return base::ResultOf(out.err()); }

std::string versionText(std::uint16_t version) { return base::Messagef(kVersion, version, version); }

void firmwareHeader(const human& out, int n, const pad::Card& card, const pad::FirmwareState& state,
                    const pad::Release& release) {
  out.heading(fmt::format("[{}] {}", n, card.Product));
  out.field("USB path", card.PhysicalPath);
  out.field("Model", base::Messagef(kModel, release.Model, state.ModelCode));
  out.field("Current", versionText(state.Version));
  out.field("Latest", versionText(release.Version));
  out.field("Firmware", release.FilePath);
}

// Waits for the flashed pad to restart and checks what it reports; current
// is the version text shown before the update.
base::Result<> confirmFirmware(const human& out, pad::Firmware& firmware, const pad::Device& device,
                               const pad::Release& release, const std::string& current, changeRecord& kept) {
  const std::string check = base::Messagef(kCheckCommand, device.Number);
  out.line("", kWaiting);
  const pad::Restart seen = firmware.WaitForRestart(device);
  if (!seen.Restarted) {
    const std::string waited = formatSeconds(seen.Elapsed);
    out.line(kStyleYellow, base::Messagef(kNoRestart, waited));
    out.field("Last seen", composedText{seen.LastSeen});
    out.line(kStyleYellow, kReplugFirmware);
    out.line(kStyleYellow, base::Messagef(kThenRun, check));
    return withOutput(base::Errorf(kRestartNotConfirmed, waited), out);
  }

  base::Result<pad::VersionReport> reported = firmware.QueryVersion(seen.After);
  if (reported && !reported->Bootloader && reported->Version == 0) reported = base::Error(kVersionZero);
  if (!reported) {
    out.line(kStyleRed, kQueryFailed);
    out.line(kStyleRed, base::Messagef(kRunCheck, check));
    return withOutput(base::Wrap(std::move(reported.error()), kQueryAfterRestart), out);
  }
  if (reported->Bootloader) {
    out.line(kStyleYellow, kStillBootloader);
    out.line(kStyleYellow, kReplugFirmware);
    out.line(kStyleYellow, base::Messagef(kThenRun, check));
    return withOutput(base::Error(kStillBootloaderErr), out);
  }

  const std::string expected = base::Messagef(kIdentity, release.ModelCode, release.Version, release.Version);
  const std::string got = base::Messagef(kIdentity, reported->ModelCode, reported->Version, reported->Version);
  if (expected == got) {
    kept.State = outcome::confirmed;
    out.line(kStyleGreen, base::Messagef(kUpdated, current, release.Version, release.Version));
    out.field("Restart", formatSeconds(seen.Elapsed));
    return latched(out);
  }
  out.line(kStyleRed, kDiffers);
  out.field("Expected", expected);
  out.field("Reported", got);
  out.line(kStyleYellow, kStop);
  out.line(kStyleYellow, base::Messagef(kRunCheckDevice, check));
  return withOutput(base::Errorf(kReportsOther, got, expected), out);
}

base::Result<> updateFirmware(const human& out, pad::Firmware& firmware, const pad::Device& device,
                              const pad::Card& card, const pad::FirmwareState& state, const pad::Release& release,
                              changeRecord& kept, bool dryRun) {
  const int n = device.Number;
  // A pad in its bootloader is flashed whatever version it reports.
  if (!state.Bootloader && state.Version >= release.Version) {
    firmwareHeader(out, n, card, state, release);
    out.line("", kAlreadyUpToDate);
    return latched(out);
  }

  base::Result<std::vector<std::uint8_t>> image = firmware.Download(device, release);
  if (!image) return image.error();

  firmwareHeader(out, n, card, state, release);
  const std::string current =
      state.Bootloader ? base::Messagef(kBootloaderVersion, state.Version, state.Version) : versionText(state.Version);
  kept.Rows = {{kFirmwareSetting, current, base::Messagef(kNewVersion, release.Version, release.Version, release.Model)}};
  out.changes({{kept.Rows.front()}});
  if (out.err()) return *out.err();
  if (dryRun) {
    out.line("", kDryRun);
    return latched(out);
  }

  // On a terminal the bar redraws one line until it is full; a failure
  // before then must end that line before the outcome lines.
  bool barOpen = false;
  auto progress = [&](long long done, long long total) {
    out.progress(kFlashing, done, total);
    barOpen = out.tty && total >= 1 && done < total;
  };
  base::Partial<pad::FlashOutcome> flashed = firmware.Flash(device, state, release, *image, progress);
  if (flashed.err) {
    if (barOpen) out.write("\n");
    if (flashed.value.Changed) {
      kept.State = outcome::uncertain;
      out.line(kStyleRed, base::Messagef(kFlashUncertain, device.PhysicalPath));
      out.line(kStyleRed, base::Messagef(kRecover, n));
    } else {
      out.line("", kStoppedBefore);
    }
    out.line(kStyleYellow, kStop);
    return withOutput(std::move(*flashed.err), out);
  }
  // Written and verified, but the pad holds it only once it has restarted
  // and said so.
  kept.State = outcome::uncertain;
  return confirmFirmware(out, firmware, device, release, current, kept);
}

}  // namespace

std::string formatSeconds(std::chrono::nanoseconds duration) {
  return base::FormatDuration(duration, base::durationStyle::Tenths);
}

base::Result<> runCard(const human& out, pad::Driver& driver, const pad::Device& device) {
  auto probed = driver.Probe(device, std::nullopt);
  if (probed.value) renderCard(out, device.Number, *probed.value);
  return base::ResultOf(std::move(probed.err));
}

namespace {

// The plan's node closed, its error after the run's own.
base::Result<> released(pad::Plan& plan, base::Result<> ran) {
  if (!plan.Node) return ran;
  base::Result<> closed = plan.Node->Close();
  plan.Node.reset();
  return base::ResultOf(base::Error::Join(base::ErrorOf(ran), base::ErrorOf(closed)));
}

// What the read-back found: the sentence, then every setting that differs
// on a line of its own.
base::Error readBackDiffers(const std::vector<pad::Mismatch>& mismatches) {
  std::vector<base::Error> lines{base::Error(std::string(kReadBackDiffers))};
  for (const pad::Mismatch& m : mismatches) {
    lines.push_back(base::Errorf(kHeldNotWritten, m.Setting, shownText(m.Held), shownText(m.Written)));
  }
  return *base::Error::Join(std::move(lines));
}

// The change list, then the write and the line of the pad's state. A layout
// shows only the settings whose final value differs from what the pad
// holds and writes nothing when none does; a single command writes what it
// asked even when the pad holds it already. refused names the changes the
// pad refused. kept keeps the rows and the state the pad was left in.
base::Result<> writeChanges(const human& out, pad::Driver& driver, const pad::Device& device,
                            const std::vector<pad::Change>& changes, pad::Scope scope, bool dryRun,
                            const std::function<base::Error(const std::vector<pad::Refusal>&)>& refused,
                            changeRecord& kept) {
  base::Partial<pad::Prepared> prepared = driver.Prepare(device, changes, scope);
  if (!prepared.value.Refused.empty()) {
    return *base::Error::Join(refused(prepared.value.Refused), std::move(prepared.err));
  }
  if (prepared.value.Shown) renderCard(out, device.Number, *prepared.value.Shown);
  pad::Plan& plan = prepared.value.Plan;
  if (prepared.err) {
    if (!prepared.value.Shown) return released(plan, std::move(*prepared.err));
    if (prepared.value.Stopped) failedWriteLines(out, false);
    return released(plan, withOutput(std::move(*prepared.err), out));
  }
  if (out.err()) return released(plan, *out.err());

  const std::vector<changeLine> lines = changeLines(plan.Rows);
  for (const changeLine& line : lines) kept.Rows.push_back(line.Text);
  out.changes(lines);
  if (out.err()) return released(plan, *out.err());
  if (plan.Rows.empty()) {
    out.line("", kNoWrite);
    return released(plan, latched(out));
  }
  if (dryRun) {
    out.line("", kDryRun);
    return released(plan, latched(out));
  }

  // Rows without a difference still write: the user asked for the pad to
  // hold this, and its settings are rewritten from what it holds now.
  base::Partial<pad::WriteOutcome> applied = driver.Apply(device, plan);
  plan.Node.reset();
  const pad::WriteOutcome& done = applied.value;
  std::optional<base::Error> err = std::move(applied.err);
  if (!done.Mismatches.empty()) err = base::Error::Join(readBackDiffers(done.Mismatches), std::move(err));
  if (done.Saved) {
    kept.State = done.Unverified ? outcome::unverified : outcome::confirmed;
  } else if (err && done.Attempted) {
    kept.State = outcome::uncertain;
  }
  auto savedLines = [&] {
    out.line(kStyleGreen, plan.SavedLine);
    if (done.Unverified) out.line(kStyleYellow, kSavedUnverified);
  };
  if (err && done.Saved) {
    // The readback proved the pad's state; what failed after it (closing the
    // node) is reported on its own.
    savedLines();
    return withOutput(std::move(*err), out);
  }
  if (err) {
    failedWriteLines(out, done.Attempted);
    // A layout's write is long; how far it came tells what the pad may hold.
    if (scope == pad::Scope::layout && done.Attempted && done.Written) {
      kept.Written = done.Written;
      out.line(kStyleYellow, base::Messagef(kWrittenBefore, *done.Written));
    }
    if (done.Detached) out.line(kStyleYellow, kReplug);
    return withOutput(std::move(*err), out);
  }
  if (done.Saved) {
    savedLines();
  } else {
    out.line("", kNoWrite);
  }
  return latched(out);
}

// The place of a change's setting: a later line for the same one wins.
std::string settingKey(const pad::Change& change) {
  switch (change.command) {
    case pad::Command::key:
    case pad::Command::macro:
    case pad::Command::media:
    case pad::Command::mouse:
      return fmt::format("{}/{}", change.Control, change.Layer);
    case pad::Command::trigger:
    case pad::Command::rgb:
    case pad::Command::led:
    case pad::Command::firmware:
      break;
  }
  return std::string(pad::CommandName(change.command));
}

}  // namespace

base::Result<> runWrite(const publicCommand& cmd, const human& out, pad::Driver& driver, const pad::Device& device,
                        changeRecord* record) {
  changeRecord ignored;
  // A command line is one change: its refusal is the command's.
  auto refused = [](const std::vector<pad::Refusal>& refusals) { return refusals.front().Error; };
  return writeChanges(out, driver, device, {changeOf(cmd, driver.LimitsOf(device))}, pad::Scope::command,
                      cmd.dryRun, refused, record ? *record : ignored);
}

base::Result<> runApply(std::string_view name, const std::vector<layoutLine>& lines, bool dryRun, const human& out,
                        pad::Driver& driver, const pad::Device& device, changeRecord* record) {
  const pad::Limits limits = driver.LimitsOf(device);
  std::vector<pad::Change> changes;
  std::vector<std::string> keys;
  std::vector<int> numbers;
  for (const layoutLine& line : lines) {
    pad::Change change = changeOf(line.Command, limits);
    std::string key = settingKey(change);
    // The later line takes the earlier one's place in the file's order.
    auto earlier = std::ranges::find(keys, key);
    if (earlier != keys.end()) {
      const auto at = earlier - keys.begin();
      changes.erase(changes.begin() + at);
      numbers.erase(numbers.begin() + at);
      keys.erase(earlier);
    }
    changes.push_back(std::move(change));
    keys.push_back(std::move(key));
    numbers.push_back(line.Number);
  }
  // What the pad refused once its probe told what it has, line by line, as
  // the lines the layout's own check refuses.
  auto refused = [&](const std::vector<pad::Refusal>& refusals) {
    std::vector<lineRefusal> byLine;
    for (const pad::Refusal& r : refusals) byLine.push_back({numbers.at(r.Change), r.Error.Text()});
    std::ranges::stable_sort(byLine, {}, &lineRefusal::Number);
    return CLIError(refusedLines(name, byLine), kStatusRefused);
  };
  changeRecord ignored;
  return writeChanges(out, driver, device, changes, pad::Scope::layout, dryRun, refused,
                      record ? *record : ignored);
}

base::Result<> runExport(const human& out, pad::Driver& driver, const pad::Device& device) {
  auto probed = driver.Probe(device, std::nullopt);
  if (probed.err) return std::move(*probed.err);
  if (!probed.value || !readsBack(*probed.value)) {
    return base::Errorf(kNotReadBack, escapeHuman(device.Product), device.PhysicalPath);
  }
  out.write(layoutText(*probed.value, driver.LimitsOf(device)));
  return latched(out);
}

base::Result<> runFirmware(const publicCommand& cmd, const human& out, pad::Driver& driver, pad::Firmware& firmware,
                           const pad::Device& device, changeRecord* record) {
  changeRecord ignored;
  changeRecord& kept = record ? *record : ignored;
  const int n = device.Number;
  auto probed = driver.Probe(device, pad::Command::firmware);
  if (probed.err) {
    if (!probed.value) return std::move(*probed.err);
    renderCard(out, n, *probed.value);
    return withOutput(std::move(*probed.err), out);
  }
  const pad::Card& card = *probed.value;
  // Model code 0 is what a pad gives when its info query failed; looking
  // it up could match a manifest entry that names no model code.
  if (!card.Firmware || card.Firmware->ModelCode == 0) return base::Error(kNoFirmwareInfo);
  const pad::FirmwareState& state = *card.Firmware;

  base::Result<pad::Release> release = firmware.Latest(device, state);
  if (!release) return release.error();
  kept.Firmware = firmwareJson(state, *release);
  if (cmd.firmwareAction != "check") {
    return updateFirmware(out, firmware, device, card, state, *release, kept, cmd.dryRun);
  }

  firmwareHeader(out, n, card, state, *release);
  if (state.Bootloader) {
    kept.Firmware["status"] = "bootloader";
    out.field("Status", base::Messagef(kBootloaderStatus, n));
  } else if (state.Version < release->Version) {
    kept.Firmware["status"] = "update-available";
    out.field("Status", base::Messagef(kStatusUpdate, n));
  } else {
    kept.Firmware["status"] = "up-to-date";
    out.field("Status", kStatusUpToDate);
  }
  return latched(out);
}

}  // namespace cli

#include "cli/commands.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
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

// Keeping the pad's layout across an update.
constexpr std::string_view kLayoutSaved = "Layout saved to {}.";
constexpr const char* kNothingToSave = "No layout saved: a pad in bootloader mode has no settings to read.";
constexpr std::string_view kWouldSave =
    "The layout would be saved in {} and written back after the restart where the new firmware changed it.";
constexpr std::string_view kWouldSaveOnly = "The layout would be saved in {}.";
constexpr const char* kWritingBack = "Writing back the layout from before the update...";
constexpr const char* kWriteBackRefused =
    "The new firmware refuses part of the layout from before the update. No settings write sent.";
constexpr const char* kNotWrittenBack = "Layout not written back (--no-restore).";
constexpr std::string_view kApplyCommand = "\"tessapad apply --device {} {}\"";
constexpr std::string_view kWriteBackBy = "To write back the layout from before the update, run {}.";
constexpr std::string_view kWriteBackByError = "the layout from before the update is in {}; {} writes it back";
constexpr const char* kSaveLayout = "save the pad's layout before the update";
constexpr const char* kWriteBack = "write back the layout from before the update";
constexpr const char* kNoStateFiles = "this run has no directory to save the pad's layout in";
constexpr const char* kUnsavable = "the pad's settings do not read back as a layout that tessapad applies";
// How the checks of the saved layout name it before it has a file.
constexpr const char* kPadLayout = "the pad's layout";
constexpr std::string_view kLayoutFile = "{}_{}_{}{}.txt";
constexpr std::string_view kLayoutFileAgain = "-{}";
constexpr const char* kFileTime = "%Y%m%dT%H%M%SZ";
// A product's or a path's part of a file name is cut at this length.
constexpr std::size_t kNamePart = 40;
// Names tried before two updates within one second give up.
constexpr int kNameTries = 99;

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

using refusalReport = std::function<base::Error(const std::vector<pad::Refusal>&)>;

// The change list, then the write and the line of the pad's state. A layout
// shows only the settings whose final value differs from what the pad
// holds and writes nothing when none does; a single command writes what it
// asked even when the pad holds it already. refused names the changes the
// pad refused. kept keeps the rows and the state the pad was left in.
// showCard: the card the plan was read for comes first.
base::Result<> writeChanges(const human& out, pad::Driver& driver, const pad::Device& device,
                            const std::vector<pad::Change>& changes, pad::Scope scope, bool dryRun,
                            const refusalReport& refused, changeRecord& kept, bool showCard = true) {
  base::Partial<pad::Prepared> prepared = driver.Prepare(device, changes, scope);
  if (!prepared.value.Refused.empty()) {
    return *base::Error::Join(refused(prepared.value.Refused), std::move(prepared.err));
  }
  const bool shown = prepared.value.Shown.has_value();
  if (shown && showCard) renderCard(out, device.Number, *prepared.value.Shown);
  pad::Plan& plan = prepared.value.Plan;
  if (prepared.err) {
    if (!shown) return released(plan, std::move(*prepared.err));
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

// The lines of a layout, checked already, written as one change of one
// pad; name is the layout's file as its refusals name it. The apply
// command (asCommand) shows the pad's card before its rows; a layout written
// back after an update does not.
base::Result<> applyLines(std::string_view name, const std::vector<layoutLine>& lines, bool dryRun, const human& out,
                          pad::Driver& driver, const pad::Device& device, changeRecord& kept, bool asCommand,
                          bool* refusedAny = nullptr) {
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
    if (refusedAny) *refusedAny = true;
    std::vector<lineRefusal> byLine;
    for (const pad::Refusal& r : refusals) byLine.push_back({numbers.at(r.Change), r.Error.Text()});
    std::ranges::stable_sort(byLine, {}, &lineRefusal::Number);
    // What the pad lacks is no refused command line: the same line typed as
    // a command fails with status 1, and so does a line the limits refuse
    // before the probe.
    return refusedLines(name, byLine);
  };
  // A command's layout comes after its card; a layout written back after
  // an update comes after the firmware's lines.
  return writeChanges(out, driver, device, changes, pad::Scope::layout, dryRun, refused, kept, asCommand);
}

// Waits for the flashed pad to restart and checks what it reports; current
// is the version text shown before the update. Gives the restarted pad.
base::Result<pad::Device> confirmFirmware(const human& out, pad::Firmware& firmware, const pad::Device& device,
                                          const pad::Release& release, const std::string& current,
                                          changeRecord& kept) {
  const std::string check = base::Messagef(kCheckCommand, device.Number);
  out.line("", kWaiting);
  pad::Restart seen = firmware.WaitForRestart(device);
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
    if (out.err()) return *out.err();
    return std::move(seen.After);
  }
  out.line(kStyleRed, kDiffers);
  out.field("Expected", expected);
  out.field("Reported", got);
  out.line(kStyleYellow, kStop);
  out.line(kStyleYellow, base::Messagef(kRunCheckDevice, check));
  return withOutput(base::Errorf(kReportsOther, got, expected), out);
}

// The layout a firmware update saves before it flashes and writes back
// after the restart.
struct savedLayout {
  std::string Text;
  std::vector<layoutLine> Lines;
  std::string Directory;
  std::string Path;  // once it is saved
};

// What the pad holds, as export writes it, read as apply reads a file and
// checked as apply checks one, so that what is saved is a layout that the
// write-back, or the user, can apply; and the directory it goes into.
base::Result<savedLayout> layoutToSave(const pad::Card& card, const pad::Limits& limits, base::StateFiles* files) {
  savedLayout out;
  out.Text = layoutText(card, limits);
  base::Result<std::vector<layoutLine>> lines = parseLayout(out.Text, kPadLayout);
  if (!lines) return base::Wrap(std::move(lines.error()), kUnsavable);
  if (auto fits = checkLayout(kPadLayout, *lines, limits); !fits) return base::Wrap(std::move(fits.error()), kUnsavable);
  out.Lines = std::move(*lines);
  if (!files) return base::Error(kNoStateFiles);
  base::Result<std::string> directory = files->Directory();
  if (!directory) return directory.error();
  out.Directory = std::move(*directory);
  return out;
}

// A part of a file name from any text: ASCII letters, digits and dots, any
// run of other bytes one dash, no dot or dash at either end, never empty.
std::string fileNamePart(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kNamePart) break;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (kept) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  while (!out.empty() && (out.front() == '-' || out.front() == '.')) out.erase(0, 1);
  return out.empty() ? "pad" : out;
}

// The time in a file name, in UTC so that it sorts whatever the zone.
std::string fileTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&seconds, &utc) == nullptr || std::strftime(text, sizeof text, kFileTime, &utc) == 0) return "time";
  return text;
}

// The layout in a file of its own, named by the pad's product, its USB
// path and the time; a name taken already gets a number.
base::Result<std::string> saveLayout(base::StateFiles& files, const pad::Card& card, std::string_view text) {
  const std::string product = fileNamePart(card.Product);
  const std::string path = fileNamePart(card.PhysicalPath);
  const std::string time = fileTime(files.Now());
  for (int n = 1;; ++n) {
    const std::string again = n == 1 ? "" : base::Messagef(kLayoutFileAgain, n);
    base::Result<std::string> made = files.Create(base::Messagef(kLayoutFile, product, path, time, again), text);
    if (made || made.error().SysCode() != EEXIST || n == kNameTries) return made;
  }
}

// A word the shell takes as it is: quoted where it holds more than letters,
// digits and the punctuation of paths.
std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:@%,=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The last line of an update that ended without the saved layout written
// back: the command that writes it back, with --device naming the pad by
// its USB path, which cannot come to mean another pad.
std::string writeBackCommand(const human& out, const pad::Device& device, const savedLayout& layout) {
  const std::string command =
      base::Messagef(kApplyCommand, escapeHuman(device.PhysicalPath), shellWord(escapeHuman(layout.Path)));
  out.line(kStyleYellow, composedText{base::Messagef(kWriteBackBy, command)});
  return command;
}

// The same after a failure; err holds the output's failure so far. A run
// whose output has failed says in its error where the layout is.
base::Error notWrittenBack(base::Error err, const human& out, const pad::Device& device, const savedLayout& layout) {
  const bool failedBefore = out.err().has_value();
  const std::string command = writeBackCommand(out, device, layout);
  std::vector<base::Error> parts{std::move(err)};
  if (!failedBefore && out.err()) parts.push_back(*out.err());
  if (out.err()) parts.push_back(base::Errorf(kWriteBackByError, escapeHuman(layout.Path), command));
  return *base::Error::Join(std::move(parts));
}

// After the restart: the layout read again and, where it differs from the
// saved one, written back in one write that is read back, as apply writes
// a file.
base::Result<> writeBack(const human& out, pad::Driver& driver, const pad::Device& restarted,
                         const savedLayout& layout, changeRecord& kept) {
  out.line("", kWritingBack);
  changeRecord restored;
  bool refusedAny = false;
  base::Result<> ran =
      applyLines(layout.Path, layout.Lines, false, out, driver, restarted, restored, false, &refusedAny);
  if (kept.Firmware) kept.Firmware->Restore = restoreRecord{restored.Rows, restored.State};
  if (ran) return ran;
  base::Error err = base::Wrap(std::move(ran.error()), kWriteBack);
  // Read back whole: only what failed after it (closing the node) is left.
  if (restored.State == outcome::confirmed || restored.State == outcome::unverified) return err;
  if (refusedAny) out.line(kStyleYellow, kWriteBackRefused);
  return notWrittenBack(std::move(err), out, restarted, layout);
}

base::Result<> updateFirmware(const human& out, pad::Driver& driver, pad::Firmware& firmware,
                              const pad::Device& device, const pad::Card& card, const pad::FirmwareState& state,
                              const pad::Release& release, changeRecord& kept, const publicCommand& cmd,
                              base::StateFiles* files) {
  const int n = device.Number;
  if (kept.Firmware) kept.Firmware->Update = true;
  // A pad in its bootloader is flashed whatever version it reports.
  if (!state.Bootloader && state.Version >= release.Version) {
    firmwareHeader(out, n, card, state, release);
    out.line("", kAlreadyUpToDate);
    return latched(out);
  }

  // New firmware may reset the pad's settings: a pad in its application
  // keeps its layout, which must read as a layout and have a directory to
  // go into before anything is fetched.
  std::optional<savedLayout> layout;
  if (!state.Bootloader) {
    base::Result<savedLayout> toSave = layoutToSave(card, driver.LimitsOf(device), files);
    if (!toSave) return base::Wrap(std::move(toSave.error()), kSaveLayout);
    layout = std::move(*toSave);
  }

  base::Result<std::vector<std::uint8_t>> image = firmware.Download(device, release);
  if (!image) return image.error();
  if (layout && !cmd.dryRun) {
    base::Result<std::string> saved = saveLayout(*files, card, layout->Text);
    if (!saved) return base::Wrap(std::move(saved.error()), kSaveLayout);
    layout->Path = *saved;
    if (kept.Firmware) kept.Firmware->LayoutFile = *saved;
  }

  firmwareHeader(out, n, card, state, release);
  const std::string current =
      state.Bootloader ? base::Messagef(kBootloaderVersion, state.Version, state.Version) : versionText(state.Version);
  kept.Rows = {{kFirmwareSetting, current, base::Messagef(kNewVersion, release.Version, release.Version, release.Model)}};
  out.changes({{kept.Rows.front()}});
  if (out.err()) return *out.err();
  // What happens to the settings is told after the last check of the
  // output, as the flash's progress is: a reader that leaves once it has
  // read the change does not stop a flash, and the error then says where
  // the layout is.
  if (!layout) out.line("", kNothingToSave);
  if (cmd.dryRun) {
    if (layout) {
      out.line("", cmd.noRestore ? base::Messagef(kWouldSaveOnly, layout->Directory)
                                 : base::Messagef(kWouldSave, layout->Directory));
    }
    out.line("", kDryRun);
    return latched(out);
  }
  if (layout) out.line("", base::Messagef(kLayoutSaved, layout->Path));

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
    if (!flashed.value.Changed) {
      out.line("", kStoppedBefore);
      out.line(kStyleYellow, kStop);
      return withOutput(std::move(*flashed.err), out);
    }
    kept.State = outcome::uncertain;
    out.line(kStyleRed, base::Messagef(kFlashUncertain, device.PhysicalPath));
    out.line(kStyleRed, base::Messagef(kRecover, n));
    out.line(kStyleYellow, kStop);
    base::Error err = withOutput(std::move(*flashed.err), out);
    return layout ? notWrittenBack(std::move(err), out, device, *layout) : err;
  }
  // Written and verified, but the pad holds it only once it has restarted
  // and said so.
  kept.State = outcome::uncertain;
  base::Result<pad::Device> restarted = confirmFirmware(out, firmware, device, release, current, kept);
  if (!layout) return base::ResultOf(base::ErrorOf(restarted));
  if (!restarted) return notWrittenBack(std::move(restarted.error()), out, device, *layout);
  if (cmd.noRestore) {
    out.line(kStyleYellow, kNotWrittenBack);
    writeBackCommand(out, *restarted, *layout);
    return latched(out);
  }
  return writeBack(out, driver, *restarted, *layout, kept);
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
  changeRecord ignored;
  return applyLines(name, lines, dryRun, out, driver, device, record ? *record : ignored, true);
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
                           const pad::Device& device, changeRecord* record, base::StateFiles* files) {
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
  kept.Firmware = firmwareRecord{state, *release, std::nullopt, false, std::nullopt, std::nullopt};
  if (cmd.firmwareAction != "check") {
    return updateFirmware(out, driver, firmware, device, card, state, *release, kept, cmd, files);
  }

  firmwareHeader(out, n, card, state, *release);
  if (state.Bootloader) {
    kept.Firmware->Status = firmwareStatus::bootloader;
    out.field("Status", base::Messagef(kBootloaderStatus, n));
  } else if (state.Version < release->Version) {
    kept.Firmware->Status = firmwareStatus::updateAvailable;
    out.field("Status", base::Messagef(kStatusUpdate, n));
  } else {
    kept.Firmware->Status = firmwareStatus::upToDate;
    out.field("Status", kStatusUpToDate);
  }
  return latched(out);
}

}  // namespace cli

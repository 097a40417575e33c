/*
 * Turns a parsed command for a CH57x pad into a card, a change list and reports. runCH57Write is
 * the write path: it prepares the reports, shows the changes, then calls applyCH57 once. An 8890
 * command is encoded against a fixed profile before the pad is probed, while a K884x pad is probed
 * first, because its layout decides which controls exist and which profile fits. runCH57Selected
 * only probes and shows. Output errors are checked between the steps, so a terminal that stops
 * taking text ends the run before anything is written.
 */
#include "cli/ch57_commands.h"
#include "cli/outcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "ch57/device_messages.h"
#include "ch57/match.h"
#include "cli/grammar.h"
#include "cli/descriptions.h"

namespace cli {

namespace {

using words::kBasicKeys;
using words::kInvalidMedia;
using words::kInvalidMouse;
using words::kMediaAction;
using words::kNoMacroOptions;
using words::kNone;
using words::kNoSuchControl;
using words::kNoTrigger;
using words::kWriteOnly;

constexpr std::string_view kLayers = "{} supports layers 1..15 only";
constexpr std::string_view kNoRGB = "{} does not support rgb; use \"tessapad led\" instead";
constexpr std::string_view kMacroStrokes = "{} supports up to 5 strokes per macro";
constexpr std::string_view kUnsupportedCommand = "unsupported CH57 command {}";

constexpr std::string_view kProductName = "CH57x Macropad ({:04x}:{:04x})";
constexpr std::string_view kSupports = "key, mouse, media, macro, led";
constexpr std::string_view kWriteOnlySettings = "Write-only (not readable over USB)";
constexpr std::string_view kSaved = "Settings saved to CH57x Macropad.";
constexpr std::string_view kReplug = "The pad's keys may not work until it is unplugged and plugged in again.";

// LayoutInfo is filled for K884x pads only, so checkCH57CapabilitiesFor measures an 8890's
// controls against these fixed counts.
constexpr int k8890Keys = 12;
constexpr int k8890Knobs = 3;
constexpr int kMaxMacroStrokes = 5;

// Goes through ch57VIDPID, so a candidate without ids is judged as an 8890 here just as it is in
// the product name.
bool isK884x(const ch57::DiscoveredCandidate& candidate) {
  ch57Identity id = ch57VIDPID(candidate);
  return ch57::IsK884xFamily(id.VID, id.PID);
}

// Layer 1 goes unmentioned: key3 on layer 1 is labelled "key3", on layer 2 "key3 (layer 2)". A
// layer of 0, which a Profile takes as layer 1, also gets the bare name.
std::string bindingLabel(const publicCommand& cmd) {
  if (cmd.layer >= 2) return fmt::format("{} (layer {})", cmd.control, cmd.layer);
  return cmd.control;
}

std::string bindingOf(const ch57::LayoutInfo& layout, int slot) {
  // The map is keyed by a byte, so the slot must lie in 0..255; a larger number would wrap round
  // and find another slot's binding.
  auto it = layout.Bindings.find(static_cast<std::uint8_t>(slot));
  if (it == layout.Bindings.end()) return std::string(kNone);
  return formatCH57SlotBinding(it->second);
}

std::optional<base::Error> joined(std::optional<base::Error> first, const std::optional<base::Error>& second) {
  return base::Error::Join(std::move(first), second);
}

}  // namespace

ch57Identity ch57VIDPID(const ch57::DiscoveredCandidate& candidate) {
  // Only a candidate with both ids zero is taken for the 8890. If just one is zero, the pair is
  // returned as it stands.
  if (candidate.VID == 0 && candidate.PID == 0) return {ch57::kVIDWinChipHead, ch57::kPID8890};
  return {candidate.VID, candidate.PID};
}

std::string ch57ProductName(const ch57::DiscoveredCandidate& candidate) {
  ch57Identity id = ch57VIDPID(candidate);
  return base::Messagef(kProductName, id.VID, id.PID);
}

base::Result<ch57::MouseEvent> ch57MouseEventFor(std::string_view product, int buttons, int x, int y, int wheel) {
  auto kind = mouseEventKind(product, buttons, x, y, wheel);
  if (!kind) return kind.error();
  // The values are matched to MouseEvent's fields by position: action, buttons, DX, DY, wheel,
  // modifier. Reordering the struct would mix up the integers without a compile error. The
  // modifier is always 0 here.
  return ch57::MouseEvent{std::string(*kind), buttons, x, y, wheel, 0};
}

base::Result<ch57::MouseEvent> ch57MouseEvent(const base::MouseAction& action) {
  return ch57MouseEventFor(ch57ProductName({}), action.Buttons, action.X, action.Y, action.Wheel);
}

// Refuses what can be ruled out without talking to the pad. A K884x pad's key and knob counts are
// not known yet, so for it the control name is only parsed here, and prepare514CWrite checks it
// against the layout after the probe. The layer test applies to control commands alone; an LED
// command passes whatever its layer.
base::Result<> checkCH57CapabilitiesFor(const publicCommand& cmd, const ch57::DiscoveredCandidate& candidate) {
  const std::string product = ch57ProductName(candidate);
  ch57Identity id = ch57VIDPID(candidate);
  if (isControlCommand(cmd.command)) {
    if (!parseControlName(cmd.control)) return base::Errorf(kNoSuchControl, product, base::Quote(cmd.control));
    if (ch57::IsK8890Family(id.VID, id.PID)) {
      if (auto fits = validateCH57Control(product, k8890Keys, k8890Knobs, cmd.control); !fits) return fits;
    }
    if (cmd.layer < 1 || cmd.layer > ch57::kMaxLayer) return base::Errorf(kLayers, product);
  }

  if (cmd.command == commandWord::key) {
    auto key = cmd.settingChanges.find(std::string(base::kSettingKey));
    if (key == cmd.settingChanges.end() || !base::isBasicKey(key->second)) return base::Errorf(kBasicKeys, product);
  } else if (cmd.command == commandWord::rgb) {
    return base::Errorf(kNoRGB, product);
  } else if (cmd.command == commandWord::trigger) {
    return base::Errorf(kNoTrigger, product);
  } else if (cmd.command == commandWord::firmware) {
    return base::Errorf(kNoFirmwareUpdates, product);
  } else if (cmd.command == commandWord::macro) {
    if (cmd.macroOptionsGiven) return base::Errorf(kNoMacroOptions, product);
    // Either count can be the larger one, and both have to stay within the limit. A
    // macroStrokeCount of 6 is refused even if strokes is empty, and so are six strokes with a
    // count of 0.
    if (std::max(cmd.macroStrokeCount, static_cast<int>(cmd.strokes.size())) > kMaxMacroStrokes) {
      return base::Errorf(kMacroStrokes, product);
    }
    if (cmd.macroBeyondBasicKeys) return base::Errorf(kBasicKeys, product);
  } else if (cmd.command == commandWord::media) {
    const auto* media = cmd.action ? std::get_if<base::MediaAction>(&*cmd.action) : nullptr;
    // A command without a media action passes this check; encodeCH57ReportsWithProfile answers it
    // with the invalid-media error.
    if (media && !ch57::IsSupportedMediaUsage(media->Usage)) return base::Errorf(kMediaAction, product);
  } else if (cmd.command == commandWord::mouse) {
    const auto* mouse = cmd.action ? std::get_if<base::MouseAction>(&*cmd.action) : nullptr;
    if (mouse) {
      // The event itself is dropped. It is built only to learn whether the combination of buttons,
      // movement and wheel has a kind, and it is built again when the reports are encoded.
      auto event = ch57MouseEventFor(product, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel);
      if (!event) return event.error();
    }
  }
  return {};
}

std::string formatCH57SlotBinding(const ch57::SlotBinding& binding) {
  // Types 1 and 5 both carry strokes and read alike. Empty strokes, media usage 0 and any type not
  // listed fall through to "none", while a type 3 binding is always described.
  switch (binding.ActionType) {
    case 1:
    case 5: {
      if (binding.Strokes.empty()) break;
      return base::keySequence(binding.Strokes);
    }
    case 2:
      if (binding.MediaUsage == 0) break;
      return actionDescription(base::Action(base::MediaAction{binding.MediaUsage}));
    case 3: {
      const ch57::MouseEvent& m = binding.Mouse;
      return actionDescription(base::Action(base::MouseAction{m.Buttons, m.DX, m.DY, m.Wheel}));
    }
    default:
      break;
  }
  return std::string(kNone);
}

// Builds the reports and the matching change row without touching the pad. The profile must
// already carry the pad's real VID and PID, since the LED branch picks its mode numbering by them.
// The before text is used for control commands only; an LED row always starts from "write-only".
base::Result<ch57Write> encodeCH57ReportsWithProfile(const publicCommand& cmd, const ch57::Profile& profile,
                                                     const std::string& before) {
  const std::string label = bindingLabel(cmd);
  ch57Write write;
  // Starts out as the error, so the commands that have no encoding here leave the switch with it
  // and are returned as unsupported below.
  base::Result<ch57::Reports> reports =
      base::Errorf(kUnsupportedCommand, base::Quote(commandName(cmd.command)));
  std::string after;
  switch (cmd.command) {
    case commandWord::key: {
      auto setting = [&cmd](std::string_view name) {
        auto it = cmd.settingChanges.find(std::string(name));
        // A setting that was not given counts as 0, so a key command without modifiers yields a
        // stroke with none.
        return it == cmd.settingChanges.end() ? 0 : it->second;
      };
      base::Stroke stroke{setting(base::kSettingModifiers), setting(base::kSettingKey)};
      reports = ch57::EncodeKeyboard(profile, cmd.control, {stroke});
      after = base::keyCombination(stroke.Modifiers, stroke.Usage);
      break;
    }
    case commandWord::macro:
      reports = ch57::EncodeKeyboard(profile, cmd.control, cmd.strokes);
      after = base::keySequence(cmd.strokes);
      break;
    case commandWord::media: {
      const auto* media = cmd.action ? std::get_if<base::MediaAction>(&*cmd.action) : nullptr;
      if (!media) return base::Error(std::string(kInvalidMedia));
      reports = ch57::EncodeMedia(profile, cmd.control, media->Usage);
      after = actionDescription(*cmd.action);
      break;
    }
    case commandWord::mouse: {
      const auto* mouse = cmd.action ? std::get_if<base::MouseAction>(&*cmd.action) : nullptr;
      if (!mouse) return base::Error(std::string(kInvalidMouse));
      auto event = ch57MouseEvent(*mouse);
      if (!event) return event.error();
      reports = ch57::EncodeMouse(profile, cmd.control, *event);
      after = actionDescription(*cmd.action);
      break;
    }
    case commandWord::led: {
      // K884x firmware numbers its LED modes differently from the 8890's.
      int mode = ch57::IsK884xFamily(profile.VID, profile.PID) ? ch57::k884xLEDModeByte(cmd.ledMode) : cmd.ledMode;
      reports = ch57::EncodeLED(profile, mode);
      // The row names the mode the user asked for, not the converted byte. Adding it here also
      // keeps the general row after the switch from being added.
      write.Changes.push_back({"led", std::string(kWriteOnly), std::string(base::ledModeName(cmd.ledMode))});
      break;
    }
    case commandWord::none:
    case commandWord::trigger:
    case commandWord::rgb:
    case commandWord::firmware:
      break;
  }
  if (!reports) return reports.error();
  write.Reports = std::move(*reports);
  if (write.Changes.empty()) write.Changes.push_back({label, before, after});
  return write;
}

void renderCH57CardHeading(const publicCommand&, int n, const human& out,
                           const ch57::DiscoveredCandidate& candidate) {
  out.heading(fmt::format("[{}] {}", n, ch57ProductName(candidate)));
  out.field("USB path", candidate.PhysicalPath);
  // A K884x pad's features depend on what its probe reports.
  if (!isK884x(candidate)) out.field("Supports", kSupports);
}

// Has three endings. A layout gives the settings or a write-only line, a raw report alone gives
// the write-only line, and any other status is printed with whatever bytes the probe left behind.
// It also runs after a failed probe, so result may be only partly filled.
void renderCH57ProbeOutcome(const human& out, const ch57::ProbeResult& result) {
  if (const ch57::LayoutInfo* layout = result.Layout.get()) {
    out.field("Layout", formatLayoutSummary(layout->Keys, layout->Knobs));
    out.field("Supports", kSupports);
    // A probe that failed after the layout was read (its node's close, say)
    // still says so on the card.
    if (result.Status != ch57::status::kRawReportOnly) out.field("Status", result.Status);
    // Without this exit every control would read "none", which would claim that the pad is
    // unassigned when its settings are in fact unknown.
    if (layout->Bindings.empty()) {
      out.field("Settings", kWriteOnlySettings);
      return;
    }
    // On a K884x pad the key number is the slot number, so key n is looked up directly; knobs need
    // K884xKnobSlots because their slots do not follow knob order.
    for (int key = 1; key <= layout->Keys; ++key) out.field(fmt::format("key{}", key), bindingOf(*layout, key));
    for (int knob = 1; knob <= layout->Knobs; ++knob) {
      auto slots = ch57::K884xKnobSlots(knob);
      if (!slots) continue;
      out.field(fmt::format("knob{}", knob),
                fmt::format("left: {}, press: {}, right: {}", bindingOf(*layout, (*slots)[0]),
                            bindingOf(*layout, (*slots)[1]), bindingOf(*layout, (*slots)[2])));
    }
    return;
  }
  if (result.Status == ch57::status::kRawReportOnly) {
    out.field("Settings", kWriteOnlySettings);
    // A lone 0xAA is the pad's idle answer and says nothing.
    if (!(result.Input.size() == 1 && result.Input[0] == 0xAA)) out.field("Input hex", base::HexEncode(result.Input));
    return;
  }
  out.field("Status", result.Status);
  if (!result.Descriptor.empty() || result.DescriptorLength != 0) {
    out.field("Descriptor bytes", std::to_string(result.DescriptorLength));
    out.field("Descriptor hex", base::HexEncode(result.Descriptor));
  }
  if (!result.Input.empty() || result.InputLength != 0 || result.Status == ch57::status::kGetReportFailed) {
    out.field("Input bytes", std::to_string(result.InputLength));
    out.field("Input hex", base::HexEncode(result.Input));
  }
}

base::Result<> runCH57Selected(const publicCommand& cmd, int n, const human& out,
                               const ch57::DiscoveredCandidate& candidate, deviceAccess& access) {
  renderCH57CardHeading(cmd, n, out, candidate);
  // Stops before the probe, so a pad is not opened for a card that can no longer be shown.
  if (out.err()) return *out.err();
  ch57::ProbeResult result;
  result.Candidate = candidate;
  base::Result<> probed = access.probeCH57(kUSBSysfsRoot, kUSBFSRoot, result);
  // With a layout the outcome names the features itself.
  if (!probed && isK884x(candidate) && !result.Layout) out.field("Supports", kSupports);
  renderCH57ProbeOutcome(out, result);
  // The outcome is drawn before the probe's error is returned, so a failed probe still leaves a
  // card. An output error that arose meanwhile is joined to it rather than lost.
  return base::ResultOf(joined(base::ErrorOf(probed), out.err()));
}

// Probes, checks, encodes and only then prints the card, so a control the pad does not have, or a
// command that cannot be encoded, is refused without one. A failed probe is the exception: its
// card is printed to show the status and bytes, and nothing is encoded.
base::Result<ch57Write> prepare514CWrite(const publicCommand& cmd, const std::string& sysfsRoot,
                                         const std::string& usbfsRoot, int n, const human& out,
                                         const ch57::DiscoveredCandidate& candidate, deviceAccess& access) {
  ch57::ProbeResult result;
  result.Candidate = candidate;
  if (base::Result<> probed = access.probeCH57(sysfsRoot, usbfsRoot, result); !probed) {
    renderCH57CardHeading(cmd, n, out, candidate);
    renderCH57ProbeOutcome(out, result);
    return *joined(probed.error(), out.err());
  }

  ch57Identity id = ch57VIDPID(candidate);
  const ch57::LayoutInfo layout = result.Layout ? *result.Layout : ch57::default514CLayout(id.PID);
  if (isControlCommand(cmd.command)) {
    if (auto fits = validateCH57Control(ch57ProductName(candidate), layout.Keys, layout.Knobs, cmd.control); !fits) {
      return fits.error();
    }
  }

  // Only layer 1 is read back, so any other layer's before is unknown.
  // The before is what the card shows for the slot.
  std::string before(kWriteOnly);
  if (result.Layout && !layout.Bindings.empty() && cmd.layer == 1 && cmd.command != commandWord::led) {
    // A control with no known slot keeps "write-only", whereas a known slot missing from the
    // bindings reads "none".
    if (auto slot = ch57::K884xSlot(cmd.control)) before = bindingOf(layout, *slot);
  }

  ch57::Profile profile = ch57::K884xProfile(id.PID, layout.Kind, cmd.layer);
  profile.VID = id.VID;
  auto write = encodeCH57ReportsWithProfile(cmd, profile, before);
  if (!write) return write.error();

  renderCH57CardHeading(cmd, n, out, candidate);
  renderCH57ProbeOutcome(out, result);
  if (out.err()) return *out.err();
  return write;
}

// The lambda yields either a complete write or an error, and on an error nothing is shown as a
// change or sent. Both families then share the steps after it.
base::Result<> runCH57Write(const publicCommand& cmd, int n, const human& out,
                            const ch57::DiscoveredCandidate& candidate, deviceAccess& access) {
  auto prepare = [&]() -> base::Result<ch57Write> {
    if (isK884x(candidate)) return prepare514CWrite(cmd, kUSBSysfsRoot, kUSBFSRoot, n, out, candidate, access);
    ch57Identity id = ch57VIDPID(candidate);
    ch57::Profile profile = ch57::TwelveKeyThreeKnob(cmd.layer);
    // The profile gets the ids of this very pad, because the encoder tells the families apart by
    // them.
    profile.VID = id.VID;
    profile.PID = id.PID;
    auto write = encodeCH57ReportsWithProfile(cmd, profile, std::string(kWriteOnly));
    // Encoding comes before the probe, so a command that cannot be expressed returns without the
    // pad being opened.
    if (!write) return write.error();
    // The card's probe also proves that the pad is the 8890 it claims to be.
    if (auto shown = runCH57Selected(cmd, n, out, candidate, access); !shown) return shown.error();
    return write;
  };
  base::Result<ch57Write> prepared = prepare();
  if (!prepared) return prepared.error();

  out.changes(prepared->Changes);
  // If the change list could not be shown, the write does not go ahead.
  if (out.err()) return *out.err();

  auto applied = access.applyCH57(kUSBSysfsRoot, kUSBFSRoot, prepared->Reports, candidate);
  // The count in value is valid beside the error. Attempted tells failedWriteLines whether a write
  // was started, and DriverDetached adds the hint to replug.
  if (applied.err) {
    failedWriteLines(out, applied.value.Attempted);
    if (applied.value.DriverDetached) out.line(kStyleYellow, kReplug);
    return std::move(*applied.err);
  }
  out.line(kStyleGreen, kSaved);
  // An output error at this point is returned although the write itself succeeded, so a failure
  // from here does not mean the pad is unchanged.
  return base::ResultOf(out.err());
}

}  // namespace cli

/*
 * Checks, shows and writes the settings of SayoDevice pads. A write goes through runSayoWrite,
 * which has prepareSayoWrite probe the pad and encode the command into a request with before and
 * after rows, then prints the rows and applies the request. Showing a pad goes through
 * runSayoSelected, which prints the heading, probes and prints what came back. Both paths rest on
 * the probe result, whose layout may be null; a write then falls back to default counts and gives
 * kWriteOnly as the current value.
 */
#include "cli/sayo_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "cli/descriptions.h"
#include "cli/grammar.h"
#include "cli/outcome.h"
#include "sayo/identity.h"
#include "sayo/match.h"
#include "sayo/packets.h"
#include "sayo/records.h"
#include "sayo/restart.h"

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
using words::kNoLed;

constexpr std::string_view kLayers = "{} supports layers 1..5 only";
constexpr std::string_view kRGBMode = "{} does not support RGB mode {}";
constexpr std::string_view kMacroStrokes = "{} supports up to 3 strokes per macro";
constexpr std::string_view kMacroModifiers = "{} does not support modifiers on strokes 2..3 of a 3-stroke macro";
constexpr std::string_view kInBootloader = "{} is in bootloader mode, run \"tessapad firmware update --device {}\" to recover";
constexpr std::string_view kUnsupportedCommand = "unsupported SayoDevice command {}";
constexpr std::string_view kNoBootloaderAnswer = "SayoDevice at USB path {} did not answer in bootloader mode";

constexpr std::string_view kProductName = "{} ({:04x}:{:04x})";
constexpr const char* kProduct2x3P = "SayoDevice 2x3P";
constexpr const char* kProductPlain = "SayoDevice";
constexpr const char* kSupports = "key, mouse, media, macro, rgb, firmware";
constexpr const char* kSupportsFirmware = "firmware";
constexpr const char* kBootloaderLayout = "Bootloader recovery mode";
// The firmware version fills two places, once in decimal and once in hex, so it is passed twice.
constexpr std::string_view kBootloaderModel = "0x{:04x}, version {} (0x{:04x}), CHECK_FW reply {}";
constexpr std::string_view kKnobBindings = "left: {}, press: {}, right: {}";
using words::kColourLine;
constexpr const char* kRestarting = "Device is restarting. Wait a few seconds and run tessapad again.";
constexpr std::string_view kStaysInBootloader =
    "If it stays in bootloader mode, run tessapad firmware update --device {} to recover.";
constexpr std::string_view kSaved = "Settings saved to {}.";
// Stands in as the current colour when the layout reports no RGB mode.
constexpr const char* kUnknownColour = "#404040";
constexpr const char* kOff = "off";

constexpr int kMaxMacroStrokes = 3;
// What a pad is taken to have when its probe gave no layout.
constexpr int kDefaultKeys = 6;

// An absent setting gives nullopt, which callers can tell from a setting of 0.
std::optional<int> setting(const publicCommand& cmd, std::string_view name) {
  auto it = cmd.settingChanges.find(std::string(name));
  if (it == cmd.settingChanges.end()) return std::nullopt;
  return it->second;
}

// Null both when the command has no action and when it holds another kind, so one test covers
// both. The pointer leads into cmd and must not outlive it.
template <class T>
const T* actionAs(const publicCommand& cmd) {
  return cmd.action ? std::get_if<T>(&*cmd.action) : nullptr;
}

// The joined value is dereferenced unchecked, which relies on Join giving an error whenever its
// first argument is one.
base::Error joined(base::Error first, const std::optional<base::Error>& second) {
  return *base::Error::Join(std::move(first), second);
}

// One sign of three is enough: the candidate's flag, its product ID, or the descriptor that the
// probe read.
bool countsAsBootloader(const sayo::DiscoveredCandidate& candidate, const sayo::ProbeResult& result) {
  sayoIdentity id = sayoVIDPID(candidate);
  return candidate.Bootloader || sayo::IsBootloaderPID(id.VID, id.PID) ||
         sayo::IsBootloaderReportDescriptor(result.Descriptor);
}

// The card shows layer 1 alone; a control without a binding there reads as kNone.
std::string layerOneBinding(const sayo::DeviceLayout& layout, const std::string& control) {
  auto binding = layout.Binding(control, 1);
  return binding ? formatSayoSlotBinding(*binding) : std::string(kNone);
}

// Writes two upper-case hex digits per channel, so 255, 128, 0 gives #FF8000. encodeSayoRGBWrite
// compares this text with the layout's colour, so a change of spelling here would make equal
// colours look different.
std::string colourText(int red, int green, int blue) { return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue); }

}  // namespace

// Two zero IDs together are taken for a 2x3P. A candidate with only one of them zero keeps both as
// they are.
sayoIdentity sayoVIDPID(const sayo::DiscoveredCandidate& candidate) {
  if (candidate.VID == 0 && candidate.PID == 0) return {sayo::kVendorID, sayo::kPID2x3P};
  return {candidate.VID, candidate.PID};
}

std::string sayoBaseProductName(const sayo::DiscoveredCandidate& candidate) {
  // The pad chooses this text; it stays as the pad gave it, and whatever
  // shows it escapes it once.
  if (!candidate.ProductName.empty()) return candidate.ProductName;
  // A zero PID means a 2x3P only when the VID is zero too, the same rule as in sayoVIDPID, so the
  // name and the IDs printed beside it agree.
  if (candidate.PID == sayo::kPID2x3P || (candidate.VID == 0 && candidate.PID == 0)) return kProduct2x3P;
  return kProductPlain;
}

// The result is still unescaped; callers that put it into a refusal pass it through escapeHuman
// first.
std::string sayoProductName(const sayo::DiscoveredCandidate& candidate) {
  sayoIdentity id = sayoVIDPID(candidate);
  return base::Messagef(kProductName, sayoBaseProductName(candidate), id.VID, id.PID);
}

// Judges the command from its own values and the candidate, without a probe. Whether the control
// exists on a pad of this size is therefore left to prepareSayoWrite.
base::Result<> checkSayoCapabilitiesFor(const publicCommand& cmd, const sayo::DiscoveredCandidate& candidate) {
  // Refusals are composed text, so the pad's own name goes in escaped.
  const std::string product = escapeHuman(sayoProductName(candidate));
  if (isControlCommand(cmd.command)) {
    if (!parseControlName(cmd.control)) return base::Errorf(kNoSuchControl, product, base::Quote(cmd.control));
    // The refusal text spells out 1..5, so it has to be kept in step with sayo::kLayers.
    if (cmd.layer < 1 || cmd.layer > sayo::kLayers) return base::Errorf(kLayers, product);
  }

  switch (cmd.command) {
    case commandWord::key: {
      auto key = setting(cmd, base::kSettingKey);
      // A command without a key is refused with the same message as a key outside the basic set.
      if (!key || !base::isBasicKey(*key)) return base::Errorf(kBasicKeys, product);
      break;
    }
    case commandWord::led:
      return base::Errorf(kNoLed, product);
    case commandWord::rgb: {
      auto mode = setting(cmd, base::kSettingRgbMode);
      std::string_view name = mode ? base::rgbModeName(*mode) : "";
      // A command without a mode has an empty name here and passes.
      if (name == "toggle") return base::Errorf(kRGBMode, product, base::Quote(name));
      break;
    }
    case commandWord::macro: {
      if (cmd.macroOptionsGiven) return base::Errorf(kNoMacroOptions, product);
      // The larger count decides, so a macroStrokeCount of 4 is refused even when the list holds
      // fewer strokes.
      const int strokes = std::max(cmd.macroStrokeCount, static_cast<int>(cmd.strokes.size()));
      if (strokes > kMaxMacroStrokes) return base::Errorf(kMacroStrokes, product);
      // Only a macro of exactly three strokes is limited this way; one of two strokes may carry
      // modifiers on both. Longer lists were refused above.
      if (cmd.strokes.size() == 3 && (cmd.strokes[1].Modifiers != 0 || cmd.strokes[2].Modifiers != 0)) {
        return base::Errorf(kMacroModifiers, product);
      }
      if (cmd.macroBeyondBasicKeys) return base::Errorf(kBasicKeys, product);
      break;
    }
    case commandWord::media: {
      const auto* media = actionAs<base::MediaAction>(cmd);
      // A command without a media action passes here and is refused by encodeSayoActionWrite.
      if (media && !sayo::MediaCode(static_cast<sayo::MediaUsage>(media->Usage))) {
        return base::Errorf(kMediaAction, product);
      }
      break;
    }
    case commandWord::mouse:
      if (const auto* mouse = actionAs<base::MouseAction>(cmd)) {
        // Only the success of this call matters here; encodeSayoActionWrite calls it again to get
        // the name for the request.
        auto kind = mouseEventKind(product, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel);
        if (!kind) return kind.error();
      }
      break;
    case commandWord::trigger:
      return base::Errorf(kNoTrigger, product);
    case commandWord::none:
    case commandWord::firmware:
      break;
  }
  return {};
}

// A keystroke or sequence without strokes and a media usage of 0 break out of the switch, and so
// end in the same kNone text as an action type that has no case.
std::string formatSayoSlotBinding(const sayo::SlotBinding& binding) {
  switch (binding.ActionType) {
    case sayo::kActionKeystroke:
    case sayo::kActionSequence:
      if (binding.Strokes.empty()) break;
      return base::keySequence(binding.Strokes);
    case sayo::kActionMedia:
      if (binding.MediaUsage == 0) break;
      return actionDescription(base::Action(base::MediaAction{binding.MediaUsage}));
    case sayo::kActionMouse: {
      const sayo::MouseEvent& m = binding.Mouse;
      return actionDescription(base::Action(base::MouseAction{m.Buttons, m.DX, m.DY, m.Wheel}));
    }
    default:
      break;
  }
  return std::string(kNone);
}

// Gives the "before" text of a change row. A missing layout, a missing binding and an action of
// type none all read as kWriteOnly, while the card shows an empty slot as kNone.
std::string sayoBeforeBinding(const sayo::DeviceLayout* layout, const std::string& control, int layer) {
  if (!layout) return std::string(kWriteOnly);
  auto binding = layout->Binding(control, layer);
  if (!binding || binding->ActionType == sayo::kActionNone) return std::string(kWriteOnly);
  return formatSayoSlotBinding(*binding);
}

// n is also the number that the recovery hints put after --device, so the card shows the user what
// to type.
void renderSayoCardHeading(int n, const human& out, const sayo::DiscoveredCandidate& candidate) {
  out.heading(fmt::format("[{}] {}", n, sayoProductName(candidate)));
  out.field("USB path", candidate.PhysicalPath);
}

// Prints one of three cards: status and raw bytes without a layout, a recovery card in bootloader
// mode, or the layer 1 bindings and the lighting. Output errors are not returned from here;
// callers ask out.err() afterwards.
void renderSayoProbeOutcome(int n, const human& out, const sayo::ProbeResult& result) {
  const sayo::DeviceLayout* layout = result.Layout.get();
  if (!layout) {
    out.field("Status", result.Status);
    // A length alone is enough to print both fields, so a descriptor known only by its length
    // still shows up.
    if (!result.Descriptor.empty() || result.DescriptorLength != 0) {
      out.field("Descriptor bytes", std::to_string(result.DescriptorLength));
      out.field("Descriptor hex", base::HexEncode(result.Descriptor));
    }
    // After a failed get-report the input fields are printed even when nothing arrived, so the
    // card says 0 bytes outright.
    if (!result.Input.empty() || result.InputLength != 0 || result.Status == sayo::status::kGetReportFailed) {
      out.field("Input bytes", std::to_string(result.InputLength));
      out.field("Input hex", base::HexEncode(result.Input));
    }
    return;
  }
  if (layout->Bootloader) {
    out.field("Layout", kBootloaderLayout);
    out.field("Model", base::Messagef(kBootloaderModel, layout->ModelCode, layout->FirmwareVersion,
                                   layout->FirmwareVersion, sayo::ReplyPrefixHex(result.Input)));
    out.field("Supports", kSupportsFirmware);
    out.field("Settings", base::Messagef(kSayoBootloaderStatus, n));
  } else {
    out.field("Layout", formatLayoutSummary(layout->Keys, layout->Knobs));
    out.field("Supports", kSupports);
    for (int key = 1; key <= layout->Keys; ++key) {
      const std::string name = fmt::format("key{}", key);
      out.field(name, layerOneBinding(*layout, name));
    }
    // Each knob gathers three controls on one line: knob1 shows knob1-left, knob1-press and
    // knob1-right.
    for (int knob = 1; knob <= layout->Knobs; ++knob) {
      auto part = [&](const char* side) { return layerOneBinding(*layout, fmt::format("knob{}-{}", knob, side)); };
      out.field(fmt::format("knob{}", knob), base::Messagef(kKnobBindings, part("left"), part("press"), part("right")));
    }
    // An empty mode means there is no lighting to show; encodeSayoRGBWrite reads it the same way.
    if (!layout->RGBMode.empty()) {
      out.field("Mode", layout->RGBMode);
      out.write(base::Messagef(kColourLine, "Colour", out.rgb(layout->RGBColour)));
    }
  }
  // The pad was read, but the probe still ended badly (its node did not
  // close): say so rather than show a card that looks whole.
  if (result.Status != sayo::status::kRawReportOnly) out.field("Status", result.Status);
}

base::Result<> runSayoSelected(const publicCommand&, int n, const human& out,
                               const sayo::DiscoveredCandidate& candidate, deviceAccess& access) {
  renderSayoCardHeading(n, out, candidate);
  // If the heading could not be written, the run ends before the pad is probed.
  if (out.err()) return *out.err();
  auto probed = access.probeSayo(kUSBSysfsRoot, kUSBFSRoot, candidate);
  const sayo::ProbeResult& result = probed.value;
  if (!probed.err) {
    renderSayoProbeOutcome(n, out, result);
    return base::ResultOf(out.err());
  }
  const base::Error& err = *probed.err;
  // A layout that was read carries its own "Supports" field.
  const bool bootloader = countsAsBootloader(candidate, result);
  if (!result.Layout) out.field("Supports", bootloader ? kSupportsFirmware : kSupports);
  renderSayoProbeOutcome(n, out, result);
  // Only in bootloader mode is this error explained as a restart under way; on other pads it is
  // returned as it came.
  if (bootloader && sayo::IsDeviceRestartErr(err)) {
    out.field("Detail", composedText{err.Text()});
    out.line(kStyleYellow, kRestarting);
    out.line(kStyleYellow, base::Messagef(kStaysInBootloader, n));
    // The probe's own error has been printed as Detail, so the returned one only names the USB
    // path that gave no answer.
    return joined(base::Errorf(kNoBootloaderAnswer, candidate.PhysicalPath), out.err());
  }
  return joined(err, out.err());
}

// Builds the request for one control together with its single change row. The product has to
// arrive escaped, because mouseEventKind is given it for its refusals.
base::Result<sayoWrite> encodeSayoActionWrite(const publicCommand& cmd, const std::string& product,
                                              const std::string& control, std::uint8_t index,
                                              const std::string& before) {
  // Layer 1 goes unmentioned: key2 stays "key2" there, but becomes "key2 (layer 3)" on layer 3.
  const std::string label = cmd.layer >= 2 ? fmt::format("{} (layer {})", control, cmd.layer) : control;
  // Whether the user typed a layer cannot be seen from cmd.layer, which holds a number either way.
  const bool defaulted = !cmd.layerGiven;
  // Starts out as a refusal. Commands whose case prepares nothing, such as trigger or led, leave
  // the switch with this error still in place.
  base::Result<sayo::WriteRequest> request = base::Errorf(kUnsupportedCommand, base::Quote(commandName(cmd.command)));
  std::string after;
  switch (cmd.command) {
    case commandWord::key: {
      // Missing settings silently become 0. A command without a key is turned down by
      // checkSayoCapabilitiesFor, so that check has to come before this one.
      const sayo::Stroke stroke{setting(cmd, base::kSettingModifiers).value_or(0),
                                setting(cmd, base::kSettingKey).value_or(0)};
      request = sayo::PrepareKeyboardWrite(control, index, cmd.layer, defaulted, {stroke});
      after = base::keyCombination(stroke.Modifiers, stroke.Usage);
      break;
    }
    case commandWord::macro:
      request = sayo::PrepareKeyboardWrite(control, index, cmd.layer, defaulted, cmd.strokes);
      after = base::keySequence(cmd.strokes);
      break;
    case commandWord::media: {
      const auto* media = actionAs<base::MediaAction>(cmd);
      if (!media) return base::Error(std::string(kInvalidMedia));
      request = sayo::PrepareMediaWrite(control, index, cmd.layer, defaulted,
                                        static_cast<sayo::MediaUsage>(media->Usage));
      after = actionDescription(*cmd.action);
      break;
    }
    case commandWord::mouse: {
      const auto* mouse = actionAs<base::MouseAction>(cmd);
      if (!mouse) return base::Error(std::string(kInvalidMouse));
      auto kind = mouseEventKind(product, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel);
      if (!kind) return kind.error();
      request = sayo::PrepareMouseWrite(control, index, cmd.layer, defaulted,
                                        {std::string(*kind), mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel});
      after = actionDescription(*cmd.action);
      break;
    }
    case commandWord::none:
    case commandWord::trigger:
    case commandWord::rgb:
    case commandWord::led:
    case commandWord::firmware:
      break;
  }
  // Refusals from the Prepare functions and the unsupported-command error both leave here.
  if (!request) return request.error();
  return sayoWrite{{{label, before, after}}, std::move(*request)};
}

// Builds the lighting request and one or two change rows, for the mode and for the colour. The
// current values come from the layout and serve only the rows; the request is made from the
// command and the record count.
base::Result<sayoWrite> encodeSayoRGBWrite(const publicCommand& cmd, int recordCount,
                                           const sayo::DeviceLayout* layout) {
  const bool known = layout && !layout->RGBMode.empty();
  const std::string currentMode = known ? layout->RGBMode : std::string(kWriteOnly);
  const std::string currentColour = known ? layout->RGBColour : kUnknownColour;

  auto code = setting(cmd, base::kSettingRgbMode);
  const std::string mode(code ? base::rgbModeName(*code) : "");
  // Red speaks for the whole colour: when it is set, a missing green or blue counts as 0, and when
  // it is not, all three channels are 0.
  const bool colourGiven = setting(cmd, base::kSettingRed).has_value();
  auto channel = [&](std::string_view name) {
    return colourGiven ? static_cast<std::uint8_t>(setting(cmd, name).value_or(0)) : std::uint8_t{0};
  };
  const std::uint8_t red = channel(base::kSettingRed), green = channel(base::kSettingGreen),
                     blue = channel(base::kSettingBlue);
  auto request = sayo::PrepareRGBWrite(recordCount, mode, red, green, blue, colourGiven);
  if (!request) return request.error();

  std::string colour = currentColour;
  // Off is tested first, so the row shows black whatever channels were given.
  if (mode == kOff) {
    colour = "#000000";
  } else if (colourGiven) {
    colour = colourText(red, green, blue);
  }
  sayoWrite write{{}, std::move(*request)};
  // At least one row always results. Without a colour the lighting row is added even if the mode
  // stays the same. With a colour, an unchanged mode adds nothing here, and the empty list then
  // forces the colour row below: asking for #FF8000 in the mode and colour the pad already has
  // gives a row from #FF8000 to #FF8000.
  if (mode != currentMode || !colourGiven) write.Changes.push_back({"lighting", currentMode, mode});
  if ((colourGiven || mode == kOff) && (colour != currentColour || write.Changes.empty())) {
    write.Changes.push_back({"colour", currentColour, colour});
  }
  return write;
}

// Probes, encodes and only then prints the card, so a refused command shows its refusal without a
// card. A failed probe is the exception: its card is printed, because it shows what the pad
// answered.
base::Result<sayoWrite> prepareSayoWrite(const publicCommand& cmd, const std::string& sysfsRoot,
                                         const std::string& usbfsRoot, int n, const human& out,
                                         const sayo::DiscoveredCandidate& candidate, deviceAccess& access) {
  auto probed = access.probeSayo(sysfsRoot, usbfsRoot, candidate);
  const sayo::ProbeResult& result = probed.value;
  if (probed.err) {
    renderSayoCardHeading(n, out, candidate);
    renderSayoProbeOutcome(n, out, result);
    return joined(*probed.err, out.err());
  }
  // Refusals are composed text, so the pad's own name goes in escaped.
  const std::string product = escapeHuman(sayoProductName(candidate));
  const sayo::DeviceLayout* layout = result.Layout.get();
  // Leaves before any settings request is built; the message gives the firmware update command
  // with this pad's number.
  if (layout && layout->Bootloader) return base::Errorf(kInBootloader, product, n);

  const int keys = layout ? layout->Keys : kDefaultKeys;
  const int knobs = layout ? layout->Knobs : 0;
  int count = layout ? layout->SlotCount : 0;
  // Without a usable slot count, one record is assumed per key and three per knob, for left, press
  // and right: 6 keys and 1 knob give 9.
  if (count < 1) count = keys + 3 * knobs;

  auto prepare = [&]() -> base::Result<sayoWrite> {
    // Lighting belongs to no control, so it skips the size check and the slot lookup.
    if (cmd.command == commandWord::rgb) return encodeSayoRGBWrite(cmd, count, layout);
    if (auto fits = validateCH57Control(product, keys, knobs, cmd.control); !fits) return fits.error();
    // Without a layout, a default-constructed one answers, so the slot then depends on nothing
    // read from the pad.
    auto index = layout ? layout->SlotIndex(cmd.control) : sayo::DeviceLayout{}.SlotIndex(cmd.control);
    if (!index) return base::Errorf(kNoSuchControl, product, base::Quote(cmd.control));
    return encodeSayoActionWrite(cmd, product, cmd.control, *index, sayoBeforeBinding(layout, cmd.control, cmd.layer));
  };
  base::Result<sayoWrite> write = prepare();
  if (!write) return write.error();

  renderSayoCardHeading(n, out, candidate);
  renderSayoProbeOutcome(n, out, result);
  // An output error while printing the card is returned in place of the write, which keeps
  // runSayoWrite from applying it.
  if (out.err()) return *out.err();
  return write;
}

base::Result<> runSayoWrite(const publicCommand& cmd, int n, const human& out,
                            const sayo::DiscoveredCandidate& candidate, deviceAccess& access) {
  auto prepared = prepareSayoWrite(cmd, kUSBSysfsRoot, kUSBFSRoot, n, out, candidate, access);
  if (!prepared) return prepared.error();

  out.changes(prepared->Changes);
  // The last stop before the pad is changed: if the rows could not be printed, nothing is applied.
  if (out.err()) return *out.err();

  // Rows without a difference still write: the user asked for the pad to
  // hold this, and the records are rewritten from what it holds now.
  auto applied = access.applySayo(kUSBSysfsRoot, kUSBFSRoot, candidate, prepared->Request);
  if (applied.err) {
    // Attempted is read from the result even though applying failed, and picks between the
    // uncertain and the stopped line.
    failedWriteLines(out, applied.value.Attempted);
    return std::move(*applied.err);
  }
  out.line(kStyleGreen, base::Messagef(kSaved, sayoBaseProductName(candidate)));
  // The settings are saved by now, yet the command still fails if its output did.
  return base::ResultOf(out.err());
}

}  // namespace cli

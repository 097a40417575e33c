/*
 * Carries one command through against a single-key pad. runXFKEYSelected queries the pad, checks
 * the identity and path it reports and hands the report to runObserved, which decodes the stored
 * settings image. A read-only command ends with the printed card; a changing one goes on to plan
 * the next image, print the differences and have it written. The image read at the start and the
 * planned one are kept until the write, where a callback compares them again, so what was shown is
 * what gets sent. Errors travel back as base::Result, and printing errors are collected from the
 * output object at the points where they matter.
 */
#include "cli/xfkey_commands.h"
#include "cli/outcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "cli/descriptions.h"
#include "xfkey/apply.h"

namespace cli {

namespace {

// Capability refusals; the product name comes first in each.
constexpr std::string_view kNoLayer = "{} does not support --layer";
// The second placeholder takes the control as the user typed it: "key2" gives "XFKEY One Key Max
// (0112) has a single key and does not support key2".
constexpr std::string_view kSingleKey = "{} has a single key and does not support {}";
using words::kNoLed;
constexpr std::string_view kNoMacroModifiers =
    "{} does not support modifiers in macro sequences; use base key names only";

constexpr std::string_view kIdentityOrPath = "unsupported or changed device identity/path";
constexpr std::string_view kMalformedIdentity =
    "the pad reported identifier {} and version {}; expected 8 and 4 hexadecimal digits";
constexpr std::string_view kSettingsMissing = "device settings are missing";
constexpr std::string_view kActionLayout = "unsupported current action layout";
constexpr std::string_view kTriggerNeedsKey =
    "trigger requires a configured keyboard key; set one with \"tessapad key\" first";
constexpr std::string_view kChangedAfterPreview = "settings changed after preview; no settings write sent";

// The card.
constexpr std::string_view kHeading = "[{}] {}";
constexpr std::string_view kSupports = "key, trigger, mouse, media, macro, rgb";
constexpr std::string_view kUnknownLayout = "Unknown (unsupported configuration)";
// Two digits with a leading zero, so a first byte of 5 prints as "0x05 (byte 0)".
constexpr std::string_view kRawType = "0x{:02x} (byte 0)";
constexpr std::string_view kBlocked = "Fields are not decoded. Changes are blocked.";
using words::kColourLine;

// Closing lines.
constexpr std::string_view kSaved = "Settings saved. All 128 readback bytes match.";
constexpr std::string_view kNoWrite = "No settings write sent.";

constexpr std::string_view kSingleControl = "key1";

// Turns a printing error held by the output object into the command's result, so a command whose
// text could not be printed does not end as a success.
base::Result<> latched(const human& out) {
  if (out.err()) return *out.err();
  return {};
}

// An absent setting gives nullopt rather than 0, so a caller can tell "not given" from a given
// zero and apply its own default.
std::optional<int> settingOf(const base::Changes& changes, std::string_view name) {
  auto it = changes.find(std::string(name));
  if (it == changes.end()) return std::nullopt;
  return it->second;
}

// A decoding error is dropped here: the image then counts as having no action, and
// actionDescription supplies the words for that.
std::string describeStored(const base::Bytes& image) {
  auto action = xfkey::decodeAction(image);
  return actionDescription(action ? std::optional<base::Action>(*action) : std::nullopt);
}

}  // namespace

// Looks at the command alone. The first match decides the message, so a command with both a layer
// and a wrong control is refused for the layer.
base::Result<> checkXFKEYCapabilities(const publicCommand& cmd) {
  if (cmd.layerGiven) return base::Errorf(kNoLayer, kXFKEYProduct);
  // Naming the pad's one control outright is accepted; any other name is refused.
  if (cmd.controlGiven && cmd.control != kSingleControl) {
    return base::Errorf(kSingleKey, kXFKEYProduct, cmd.control);
  }
  if (cmd.command == commandWord::led) return base::Errorf(kNoLed, kXFKEYProduct);
  if (cmd.command == commandWord::macro && cmd.macroHasModifiers) {
    return base::Errorf(kNoMacroModifiers, kXFKEYProduct);
  }
  if (cmd.command == commandWord::firmware) return base::Errorf(kNoFirmwareUpdates, kXFKEYProduct);
  return {};
}

// The action is decoded first and its error gets the layout message in front; a lighting error is
// passed on as it is. Both the card and the changing commands use this as their gate.
base::Result<> supportedConfiguration(std::span<const std::uint8_t> image) {
  if (auto action = xfkey::decodeAction(image); !action) return base::Wrap(action.error(), kActionLayout);
  return xfkey::supportedLighting(image);
}

std::unique_ptr<xfkey::configurationChanges> configurationChanges(const publicCommand& cmd,
                                                                  std::span<const std::uint8_t> image) {
  // An action given by the command replaces the stored one whatever its kind, and no separate
  // settings go with it.
  if (cmd.action) return std::make_unique<xfkey::ActionChanges>(cmd.action, base::Changes{});
  // Byte 0 is zero for a keyboard action. The emptiness test comes first so that an empty image is
  // never indexed.
  const bool keyboard = !image.empty() && image[0] == 0;
  if (keyboard) return std::make_unique<xfkey::Changes>(cmd.settingChanges);
  if (cmd.command == commandWord::key) {
    // Replacing another action: the new key fires on press unless asked.
    const base::Changes& s = cmd.settingChanges;
    // With only a key value of 4 given, a pad holding a media action gets trigger press, modifiers
    // 0 and key 4. Nothing is taken over from the action being replaced.
    base::KeyboardAction key{settingOf(s, base::kSettingTrigger).value_or(*base::triggerValue("press")),
                             settingOf(s, base::kSettingModifiers).value_or(0),
                             settingOf(s, base::kSettingKey).value_or(0)};
    return std::make_unique<xfkey::ActionChanges>(key, base::Changes{});
  }
  // No new action here, only the settings. A trigger command does not get this far through
  // runObserved, which refuses it when the stored action is not a keyboard one.
  return std::make_unique<xfkey::ActionChanges>(std::nullopt, cmd.settingChanges);
}

// Both sides of the action row are worded again from the whole images; the other rows stay as they
// came. runObserved takes an empty result to mean that there is nothing to write.
std::vector<base::changeView> publicActionViews(const base::Bytes& current, const base::Bytes& next) {
  std::vector<base::changeView> rows = actionSettingViews(current, next);
  for (base::changeView& row : rows) {
    if (row.Setting != "action") continue;
    row.Before = describeStored(current);
    row.After = describeStored(next);
  }
  return rows;
}

// The command selects the parts: rgb prints the lighting only, no command prints action and
// lighting, and the others print the action only.
void showCurrentSettings(int n, const human& out, const publicCommand& cmd, std::span<const std::uint8_t> image,
                         const xfkey::Candidate& candidate) {
  out.heading(fmt::format(kHeading, n, kXFKEYProduct));
  out.field("USB path", candidate.PhysicalPath);
  out.field("Supports", kSupports);
  // An image that fails the gate is shown as raw bytes and nothing in it is interpreted.
  if (!supportedConfiguration(image)) {
    out.field("Layout", kUnknownLayout);
    out.field("Raw type", fmt::format(kRawType, image.empty() ? 0 : image[0]));
    // first() must not be asked for more than the span holds, so an image of 10 bytes prints 10
    // and one of 128 prints 16.
    out.field("Raw 0-15", base::HexEncode(image.first(std::min<std::size_t>(16, image.size()))));
    out.line(kStyleYellow, kBlocked);
    return;
  }
  if (cmd.command != commandWord::rgb) {
    auto action = xfkey::decodeAction(image);
    // The pointer looks into action, which has to outlive it. It is null both for a failed decode
    // and for an action of another kind, and either goes to the general description.
    if (const auto* key = action ? std::get_if<base::KeyboardAction>(&*action) : nullptr) {
      out.field("Key", base::keyCombination(key->Modifiers, key->Key));
      out.field("On", base::triggerName(key->Trigger));
    } else {
      out.field("Action", actionDescription(action ? std::optional<base::Action>(*action) : std::nullopt));
    }
  }
  if (cmd.command == commandWord::rgb || cmd.command == commandWord::none) {
    out.field("Mode", xfkey::lightingName(image));
    // Written whole so that the swatch and the value stay on one line at
    // every width.
    out.write(fmt::format(kColourLine, "Colour", out.rgb(xfkey::colourText(image))));
  }
}

base::Result<> runXFKEYSelected(const publicCommand& cmd, int n, const human& out,
                                const xfkey::Candidate& candidate, deviceAccess& access) {
  auto queried = access.queryXFKEY(candidate);
  if (queried.err) return *queried.err;
  const xfkey::QueryReport& report = queried.value;

  const std::string identifier = report.Identity.Identifier;
  // Padded to four digits, the length the identity check asks for: 0x112 becomes "0112".
  const std::string version = fmt::format("{:04x}", report.Identity.Version);
  const xfkey::ApplyTarget target{identifier, version};
  // Checked before the comparison below, so a malformed identity is reported with the values the
  // pad gave.
  if (auto valid = xfkey::validate(target); !valid) {
    return base::Errorf(kMalformedIdentity, base::Quote(identifier), base::Quote(version));
  }
  // The path must still be that of the chosen candidate; an answer from another port is refused
  // before its settings are looked at.
  if (!xfkey::matches(target, report.Identity) || report.PhysicalPath != candidate.PhysicalPath) {
    return base::Error(std::string(kIdentityOrPath));
  }
  if (!report.Readback) return base::Error(std::string(kSettingsMissing));
  return runObserved(n, identifier, version, cmd, report, candidate, out, access);
}

base::Result<> runObserved(int n, const std::string& expectIdentifier, const std::string& expectVersion,
                           const publicCommand& cmd, const xfkey::QueryReport& report,
                           const xfkey::Candidate& candidate, const human& out, deviceAccess& access) {
  if (!report.Readback) return base::Error(std::string(kSettingsMissing));
  auto decoded = base::HexDecode(report.Readback->Configuration);
  if (!decoded) return decoded.error();
  const base::Bytes current = std::move(*decoded);
  // Must come before anything reads the image by position, such as current[0] in the trigger
  // check.
  if (auto sized = xfkey::requireConfigurationSize(current); !sized) return sized.error();

  // Read-only commands leave before the support check, so a pad with an unknown layout still gets
  // its raw card. Changing commands have to pass that check first.
  if (cmd.isReadOnly()) {
    showCurrentSettings(n, out, cmd, current, candidate);
    return latched(out);
  }
  if (auto supported = supportedConfiguration(current); !supported) return supported.error();
  if (cmd.command == commandWord::trigger && current[0] != 0) return base::Error(std::string(kTriggerNeedsKey));

  showCurrentSettings(n, out, cmd, current, candidate);
  // If the card could not be printed, the command stops before anything is planned or written.
  if (out.err()) return *out.err();

  std::unique_ptr<xfkey::configurationChanges> changes = configurationChanges(cmd, current);
  auto computed = changes->configuration(current);
  if (!computed) return computed.error();
  const base::Bytes next = std::move(*computed);

  const std::vector<base::changeView> rows = publicActionViews(current, next);
  out.changes(rows);
  if (out.err()) return *out.err();
  // No visible difference means no write at all; the command still succeeds.
  if (rows.empty()) {
    out.line("", kNoWrite);
    return latched(out);
  }

  // The write goes out only while the pad still holds exactly the image that
  // the change list was made from.
  xfkey::confirmApply confirm = [&current, &next](const base::Bytes& fresh,
                                                  const base::Bytes& planned) -> base::Result<bool> {
    // The first comparison catches a pad that changed since it was read, the second a plan that
    // differs from the one shown. The lambda holds references to locals, so it must not be kept
    // beyond this call.
    if (fresh != current || planned != next) return base::Error(std::string(kChangedAfterPreview));
    return true;
  };
  auto applied = access.applyXFKEY(expectIdentifier, expectVersion, *changes, confirm, candidate);
  if (applied.err && applied.value.ReadbackVerified) {
    // The readback proved the pad's state; what failed after it (closing the
    // node) is reported on its own.
    out.line(kStyleGreen, kSaved);
    return *applied.err;
  }
  // WriteAttempted is passed on so that the closing lines can tell a failure before the write from
  // one after it.
  if (applied.err) {
    failedWriteLines(out, applied.value.WriteAttempted);
    return *applied.err;
  }
  if (applied.value.ReadbackVerified) {
    out.line(kStyleGreen, kSaved);
  } else {
    out.line("", kNoWrite);
  }
  return latched(out);
}

}  // namespace cli

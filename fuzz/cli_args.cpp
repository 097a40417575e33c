// The command line: any argument vector is either refused with one readable
// line or parsed into a command; the same vector always gives the same
// answer, a refusal shown to the user holds nothing a terminal acts on (a
// refusal may add one line that suggests a value: put in place of one of
// the arguments, that value is accepted, or is a command word that the
// grammar then knows), and
// every value of an accepted command lies in the range its help text gives:
// layers 1..15, the named controls, keys and modifiers, colours of a byte
// each for the modes that take one, mouse deltas of -127..127, raw media
// usages 0x0001..0x023c, macros of 1..115 strokes with an interval of
// 1..65535 ms and a repeat count of 1..255.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "base/names.h"
#include "cli/command.h"
#include "cli/human.h"
#include "fuzz.h"

namespace {

// ctrl, shift, alt and super: the only modifiers a user can type.
constexpr int kTypedModifiers = 0x0F;
// left, right and middle.
constexpr int kMouseButtons = 0x07;

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// Only the row's Value is compared, by a linear scan over the table, so a number passes as soon as
// one row carries it, whatever that row is called.
bool named(std::span<const base::NamedValue> table, int value) {
  return std::ranges::any_of(table, [&](const base::NamedValue& row) { return row.Value == value; });
}

// Rebuilds the accepted spellings and compares whole strings: key1 to key12, then for each side
// the form without a number, such as knob-left, and the numbered ones, knob1-left to knob4-left.
// That makes 12 + 3 * 5 = 27 names; key13, key01 or an empty control matches none of them.
bool documentedControl(const std::string& control) {
  for (int k = 1; k <= 12; ++k) {
    if (control == fmt::format("key{}", k)) return true;
  }
  for (const char* side : {"left", "press", "right"}) {
    if (control == fmt::format("knob-{}", side)) return true;
    for (int n = 1; n <= 4; ++n) {
      if (control == fmt::format("knob{}-{}", n, side)) return true;
    }
  }
  return false;
}

// An absent setting comes back as nullopt rather than 0, so a caller can tell "not given" from a
// given zero. Callers test the optional before they dereference it.
std::optional<int> settingOf(const cli::publicCommand& cmd, std::string_view name) {
  auto it = cmd.settingChanges.find(std::string(name));
  if (it == cmd.settingChanges.end()) return std::nullopt;
  return it->second;
}

// A cleared key must carry no settings at all; otherwise key and modifiers must both be there. The
// size test comes last: once both are found, a size of 2 proves that nothing else came along.
void checkKey(const cli::publicCommand& cmd) {
  if (cmd.clear) {
    fuzz::require(cmd.settingChanges.empty(), "a cleared key with settings");
    return;
  }
  auto key = settingOf(cmd, base::kSettingKey);
  auto modifiers = settingOf(cmd, base::kSettingModifiers);
  fuzz::require(key && named(base::KeyTable(), *key), "key without a named key");
  // The mask keeps only the bits outside the low four: 0x05 & ~0x0F is 0 and passes, while 0x12
  // leaves 0x10 and fails. Zero, meaning no modifiers, passes too.
  fuzz::require(modifiers && (*modifiers & ~kTypedModifiers) == 0, "key with modifiers that cannot be typed");
  fuzz::require(cmd.settingChanges.size() == 2, "key with other settings");
}

void checkRgb(const cli::publicCommand& cmd) {
  auto mode = settingOf(cmd, base::kSettingRgbMode);
  fuzz::require(mode && named(base::RgbModeTable(), *mode), "rgb without a named mode");
  const std::string_view name = base::rgbModeName(*mode);
  auto red = settingOf(cmd, base::kSettingRed), green = settingOf(cmd, base::kSettingGreen),
       blue = settingOf(cmd, base::kSettingBlue);
  // The two equalities together mean all three channels are present or all are absent, which is
  // why testing red alone is enough below and green and blue can then be dereferenced.
  fuzz::require(red.has_value() == green.has_value() && green.has_value() == blue.has_value(),
                "rgb with part of a colour");
  if (!red) return;
  fuzz::require(name != "cycle-slow" && name != "cycle-fast" && name != "off", "a colour for a mode that takes none",
                name);
  fuzz::require(inRange(*red, 0, 255) && inRange(*green, 0, 255) && inRange(*blue, 0, 255),
                "a colour channel beyond a byte");
}

// Checks every stroke first and works out from them whether the macro uses modifiers. Only a macro
// without any goes on to the second half, where the action must hold the same keys as a plain
// list.
void checkMacro(const cli::publicCommand& cmd) {
  fuzz::require(inRange(static_cast<int>(cmd.strokes.size()), 1, 115), "macro stroke count out of range");
  fuzz::require(cmd.macroStrokeCount == static_cast<int>(cmd.strokes.size()), "macro stroke count differs");
  bool modified = false;
  for (const base::Stroke& s : cmd.strokes) {
    fuzz::require((s.Modifiers & ~kTypedModifiers) == 0, "a macro stroke with modifiers that cannot be typed");
    // A stroke with usage 0 stands for modifiers pressed alone, so it needs at least one modifier
    // bit; with neither it would press nothing.
    if (s.Usage == 0) {
      fuzz::require(s.Modifiers != 0, "an empty macro stroke");
    } else {
      fuzz::require(named(base::KeyTable(), s.Usage), "a macro stroke without a named key");
    }
    // One such stroke marks the whole macro: strokes with modifiers 0, 1, 0 give false, true,
    // true, and the flag must then be true.
    modified = modified || s.Modifiers != 0 || s.Usage == 0;
  }
  fuzz::require(cmd.macroHasModifiers == modified, "macro modifiers flag");
  // With modifiers in play no key list is demanded, so the interval and repeat checks below do not
  // apply to such a macro.
  if (modified) return;
  // The pointer is null both when there is no action and when the action is of another kind; the
  // require that follows aborts on either, before anything is read through it.
  const auto* multi = cmd.action ? std::get_if<base::MultiAction>(&*cmd.action) : nullptr;
  fuzz::require(multi != nullptr, "a plain macro without its key list");
  fuzz::require(inRange(multi->Interval, 1, 65535), "macro interval out of range");
  fuzz::require(inRange(multi->Repeat, 1, 255), "macro repeat out of range");
  // The sizes must agree before the loop, which indexes strokes by positions in Keys.
  fuzz::require(multi->Keys.size() == cmd.strokes.size(), "macro key list differs from its strokes");
  for (std::size_t i = 0; i < multi->Keys.size(); ++i) {
    fuzz::require(multi->Keys[i] == cmd.strokes[i].Usage, "macro key list differs from its strokes");
  }
}

// No button at all is accepted, as the mask only rejects bits above the third. The deltas are
// symmetric, so -128 fails although it fits a signed byte.
void checkMouse(const cli::publicCommand& cmd) {
  const auto* mouse = cmd.action ? std::get_if<base::MouseAction>(&*cmd.action) : nullptr;
  fuzz::require(mouse != nullptr, "mouse without a mouse action");
  fuzz::require((mouse->Buttons & ~kMouseButtons) == 0, "mouse buttons out of range");
  fuzz::require(inRange(mouse->X, -127, 127) && inRange(mouse->Y, -127, 127) && inRange(mouse->Wheel, -127, 127),
                "mouse delta out of range");
}

void checkMedia(const cli::publicCommand& cmd) {
  const auto* media = cmd.action ? std::get_if<base::MediaAction>(&*cmd.action) : nullptr;
  fuzz::require(media != nullptr, "media without a media action");
  fuzz::require(inRange(media->Usage, 0x0001, 0x023C), "media usage out of range");
}

void checkValues(const cli::publicCommand& cmd) {
  fuzz::require(cmd.layer >= 1 && cmd.layer <= 15, "layer out of range");
  fuzz::require(cmd.device >= 0, "negative device");
  // A path excludes a device number: "1-4" passes with device 0 and fails with device 2. A path
  // without a dash fails in either case.
  fuzz::require(cmd.devicePath.empty() || (cmd.device == 0 && cmd.devicePath.find('-') != std::string::npos),
                "a device given both ways, or a path without a bus");
  // Holds for help requests too, while the demand for the update action comes after the help
  // return, since a help request may lack that action.
  fuzz::require(!cmd.noRestore || cmd.command == cli::commandWord::firmware, "--no-restore beside another command");
  if (cmd.help) return;  // help is shown before any value is used
  fuzz::require(!cmd.noRestore || cmd.firmwareAction == "update", "--no-restore without an update");
  if (cli::isControlCommand(cmd.command)) fuzz::require(documentedControl(cmd.control), "undocumented control");
  switch (cmd.command) {
    case cli::commandWord::none:
      fuzz::require(cmd.isReadOnly(), "inspection that writes");
      break;
    case cli::commandWord::key:
      checkKey(cmd);
      break;
    case cli::commandWord::trigger: {
      auto trigger = settingOf(cmd, base::kSettingTrigger);
      fuzz::require(trigger && named(base::TriggerTable(), *trigger) && cmd.settingChanges.size() == 1,
                    "trigger out of range");
      break;
    }
    case cli::commandWord::macro:
      checkMacro(cmd);
      break;
    case cli::commandWord::mouse:
      checkMouse(cmd);
      break;
    case cli::commandWord::media:
      checkMedia(cmd);
      break;
    case cli::commandWord::rgb:
      checkRgb(cmd);
      break;
    // The mode sits in its own field rather than in settingChanges, so the flag has to confirm
    // that it was given.
    case cli::commandWord::led:
      fuzz::require(cmd.ledModeGiven && named(base::LedModeTable(), cmd.ledMode), "led mode out of range");
      break;
    case cli::commandWord::firmware:
      fuzz::require(cmd.firmwareAction == "check" || cmd.firmwareAction == "update", "firmware action",
                    cmd.firmwareAction);
      break;
    case cli::commandWord::exportLayout:
      fuzz::require(cmd.layoutFile.empty() && !cmd.dryRun, "export with a file or a dry run");
      break;
    case cli::commandWord::apply:
      fuzz::require(!cmd.layoutFile.empty(), "apply without a file");
      break;
    case cli::commandWord::doctor:
      fuzz::require(cmd.layoutFile.empty() && !cmd.dryRun && !cmd.layerGiven && !cmd.action &&
                        cmd.settingChanges.empty(),
                    "doctor with a file, a dry run, a layer or a change");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Splitting stops at 24 arguments and drops what follows. Empty input gives one empty argument,
  // not an empty vector.
  const std::vector<std::string> args = fuzz::split(fuzz::text(data, size), 24);
  auto first = cli::parsePublic(args);
  auto again = cli::parsePublic(args);
  // Must come before the error texts are compared: it ensures that again holds an error whenever
  // first does.
  fuzz::require(first.has_value() == again.has_value(), "parse is not repeatable");
  if (!first) {
    const std::string message = first.error().Text();
    fuzz::require(!message.empty(), "empty refusal");
    fuzz::require(message == again.error().Text(), "refusal is not repeatable", message);
    // The escaped text is tested, where even a newline would fail; the search below needs the raw
    // message, in which the newline still separates the hint.
    fuzz::requireInert(cli::escapeHuman(message), "refusal shows a terminal control");
    const std::size_t newline = message.find('\n');
    if (newline != std::string::npos) {
      const std::string hint = message.substr(newline + 1);
      const std::string open = "Did you mean \"", close = "\"?";
      // The strict size test rejects an empty suggestion and keeps the subtraction below from
      // wrapping. For key1 the hint has 20 characters, and 20 - 14 - 2 leaves the 4 of the word.
      fuzz::require(hint.starts_with(open) && hint.ends_with(close) && hint.size() > open.size() + close.size(),
                    "a second line that is no suggestion", message);
      const std::string meant = hint.substr(open.size(), hint.size() - open.size() - close.size());
      // A command word may still lack its value; it is enough that the word
      // is then known.
      bool accepted = false;
      // The refusal does not say which argument the suggestion replaces, so each position is tried
      // on a fresh copy until one is accepted.
      for (std::size_t i = 0; i < args.size() && !accepted; ++i) {
        std::vector<std::string> fixed = args;
        fixed[i] = meant;
        auto mended = cli::parsePublic(fixed);
        // The error is read only if the parse failed. A known word put in the wrong position does
        // not count while the parser still answers "unknown command".
        accepted = mended.has_value() || (cli::commandFromName(meant).has_value() &&
                                          !mended.error().Text().starts_with("unknown command"));
      }
      fuzz::require(accepted, "a suggestion that would be refused too", message);
    }
    return 0;
  }
  checkValues(*first);
  return 0;
}

/*
 * Checks the command-line grammar with tables of argument lists, where a row holds either the
 * exact refusal text or the fields that an accepted command should have. parsePublic() turns the
 * arguments into a publicCommand or an error, and runCases() compares the outcome with the row.
 * Accepted commands are compared as text through describe(), so a field counts only if it is
 * printed there. The later tests call the smaller helpers directly, and check that the published
 * word lists agree with what the parser accepts. The tests here share nothing but constant
 * strings, so rows and tests can be added in any order.
 */
#include "cli/grammar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {
namespace {

// Turns the optional variant into one short text by visiting whichever alternative it holds. For
// Left+Right with X 5 and Y -3 the result is "mouse{3 5 -3 0}".
std::string describeAction(const std::optional<base::Action>& action) {
  // An absent action needs a text of its own, or it could not be told from one that is present
  // with all fields zero, which prints as "mouse{0 0 0 0}".
  if (!action) return "none";
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        // The alternatives are told apart at compile time, as each has different fields. The last
        // branch takes whatever is left, so a new alternative without Interval, Repeat and Keys
        // stops the build there until it gets its own branch.
        if constexpr (std::is_same_v<T, base::KeyboardAction>) {
          // In a fmt string a doubled brace prints one brace, so the three opening braces are a
          // literal brace followed by the start of the first field.
          return fmt::format("keyboard{{{} {} {}}}", a.Trigger, a.Modifiers, a.Key);
        } else if constexpr (std::is_same_v<T, base::MouseAction>) {
          return fmt::format("mouse{{{} {} {} {}}}", a.Buttons, a.X, a.Y, a.Wheel);
        } else if constexpr (std::is_same_v<T, base::MediaAction>) {
          // The width of 6 counts the "0x" prefix, which leaves four digits: 0xE9 prints as
          // 0x00e9, the same form that the media command takes as an argument.
          return fmt::format("media{{{:#06x}}}", a.Usage);
        } else {
          // The "02x" applies to each joined element, not to the list as a whole. The macro a,b,c
          // with default timing prints as "multi{50 1 [04 05 06]}".
          return fmt::format("multi{{{} {} [{:02x}]}}", a.Interval, a.Repeat, fmt::join(a.Keys, " "));
        }
      },
      *action);
}

// Every field on one line each, so a failing case shows exactly what differs.
std::string describe(const publicCommand& c) {
  // All changes go on a single line as name=value pairs. For the key a that gives "key=4
  // modifiers=0 ", with the values in decimal although the tables write them in hex.
  std::string changes;
  for (const auto& [name, value] : c.settingChanges) changes += fmt::format("{}={} ", name, value);
  std::string strokes;
  // Prints the modifier bits in decimal and the usage in hex, so ctrl+c becomes "1+0x06 ". The two
  // numbers stay apart, which keeps a stroke of modifiers alone, "2+0x00 ", readable.
  for (const base::Stroke& s : c.strokes) strokes += fmt::format("{}+{:#04x} ", s.Modifiers, s.Usage);
  // This text is what runCases() compares, so a new field of publicCommand must be added here or a
  // wrong value in it goes unnoticed. The arguments follow the placeholders in order. Several
  // neighbours are of the same type, so swapping two of them would still compile and merely
  // mislabel the output.
  return fmt::format(
      "command={}\ncontrol={} given={}\nlayer={} given={}\nchanges={} clear={}\naction={}\ndevice={} path={}\n"
      "led={} given={}\nfirmware={}\nmacro options={} modifiers={} beyond={} count={}\nstrokes={}\nhelp={}\n"
      "version={} json={}\nlayout={} dry run={} no restore={}\n",
      commandName(c.command), c.control, c.controlGiven, c.layer, c.layerGiven, changes, c.clear,
      describeAction(c.action), c.device,
      c.devicePath, c.ledMode, c.ledModeGiven, c.firmwareAction, c.macroOptionsGiven, c.macroHasModifiers,
      c.macroBeyondBasicKeys, c.macroStrokeCount, strokes, c.help, c.version, c.json, c.layoutFile, c.dryRun,
      c.noRestore);
}

// Builds the argument list for a macro of count equal strokes, with a comma before every stroke
// but the first: repeated("a", 3) gives {"macro", "a,a,a"}. It serves to reach the stroke limit
// from both sides without writing out the long text.
std::vector<std::string> repeated(const std::string& stroke, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + stroke;
  return {"macro", list};
}

// One row of a table. A row with a refusal is done once the text matches, so its set is not called
// and can be nullptr. In an accepted row nullptr means that every printed field keeps its default.
struct ParseCase {
  std::vector<std::string> args;
  std::string refusal;                     // "" when the arguments are accepted
  std::function<void(publicCommand&)> set;  // the fields that differ from the defaults
};

// Expected both from parsing a bare "key" and from missingCommandValueError(), so the two ways to
// this message are held to one wording.
const std::string kKeyMissing =
    "key requires a key combination, for example \"tessapad key f13\"; run \"tessapad key --help\" for supported "
    "keys";
// The placeholder takes the refused word with its quotes already on, because a long word has text
// after the closing quote. Callers pass the string through fmt::runtime(), since it is a run-time
// std::string and not a constant that fmt can check while compiling.
const std::string kUnknownCommand =
    "unknown command {}; use key, trigger, macro, mouse, media, rgb, led, firmware, export, apply or doctor";
// The whole refusal for a bad device value. Where a correction can be offered, a "Did you mean"
// line follows this text, which itself stays the same.
const std::string kDeviceValue = "--device needs a positive device number or a USB path as the card shows it (1-3.2)";
// Used for --layer with a command that has no layers and also for --layer with no command at all.
const std::string kLayerOnly = "--layer is supported on key, macro, mouse and media only";

// Runs each row through parsePublic() and checks the refusal or the resulting command. It returns
// void because the ASSERT macros leave the function with a plain return. A row with the wrong
// outcome therefore ends this table, while a mere difference in text is reported and the next row
// still runs.
void runCases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    // Adds the row's arguments to any failure message. Without it a failure would point at the
    // lines below, which all rows share.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::Result<publicCommand> got = parsePublic(c.args);
    if (!c.refusal.empty()) {
      // error() may be read only after this check. The streamed text is evaluated only when the
      // assertion fails, that is when got holds a command, so the dereference in it is valid.
      ASSERT_FALSE(got) << describe(*got);
      EXPECT_EQ(got.error().Text(), c.refusal);
      continue;
    }
    // Leaves before *got is read below if the parser refused the arguments, and shows the refusal
    // as the reason.
    ASSERT_TRUE(got) << got.error().Text();
    // Starts from the defaults and lets the row change only what it names. A field that the parser
    // sets without cause then shows up as a difference too.
    publicCommand want;
    // Calling an empty std::function throws std::bad_function_call, so rows that pass nullptr have
    // to skip this.
    if (c.set) c.set(want);
    EXPECT_EQ(describe(*got), describe(want));
  }
}

// Covers what is decided before a command looks at its own value: command words, help, version,
// and the --device and --layer options. Command words are matched in their exact case, so "Key" is
// refused and only suggested as "key". Layers run from 1 to 15 without leading zeros, so both "16"
// and "02" are refused. An option given twice is refused even when both values are equal.
TEST(ParsePublic, CommandWordsHelpAndDeviceOptions) {
  // No arguments at all is a valid call that leaves every field at its default. In the row with a
  // tab inside the word, the refusal is expected to show it as the two characters \t, not as a raw
  // tab.
  runCases({
      {{}, "", nullptr},
      {{"--help"}, "", [](publicCommand& c) { c.help = true; }},
      {{"-h"}, "", [](publicCommand& c) { c.help = true; }},
      // Help asks for the command's text, before the command as after it.
      {{"--help", "key"}, "", [](publicCommand& c) { c.command = commandWord::key; c.help = true; }},
      {{"--help", "bogus"}, fmt::format(fmt::runtime(kUnknownCommand), "\"bogus\""), nullptr},
      // Without a command every pad is inspected, so there is none to choose.
      {{"--device", "2"}, "--device needs a command; without one, tessapad inspects every pad", nullptr},
      {{"-h", "--device", "1-3"}, "--device needs a command; without one, tessapad inspects every pad", nullptr},
      {{"Key", "f13"}, fmt::format(fmt::runtime(kUnknownCommand), "\"Key\"") + "\nDid you mean \"key\"?", nullptr},
      {{"k\ty"}, fmt::format(fmt::runtime(kUnknownCommand), "\"k\\ty\"") + "\nDid you mean \"key\"?", nullptr},
      {{"--version"}, "", [](publicCommand& c) { c.version = true; }},
      {{"-V"}, "", [](publicCommand& c) { c.version = true; }},
      {{"--version", "--help"}, "version accepts no other arguments", nullptr},
      {{"key", "a", "--version"}, "unknown option \"--version\"", nullptr},
      {{"--layer=2", "trigger", "press"}, kLayerOnly, nullptr},
      {{"--layer", "2"}, kLayerOnly, nullptr},
      {{"--dry-run"}, "--dry-run is supported on commands that change a pad only", nullptr},
      {{"--version", "--json", "--verbose"}, "",
       [](publicCommand& c) {
         // --json and --verbose may stand beside --version, while --help and --dry-run may not. Of
         // the two only json has a field in describe(), so --verbose adds nothing to the expected
         // command.
         c.version = true;
         c.json = true;
       }},
      {{"--dry-run", "--version"}, "version accepts no other arguments", nullptr},
      {{"trigger", "press", "--layer", "2"}, kLayerOnly, nullptr},
      {{"key", "a", "--layer", "2", "--layer=3"}, "--layer is accepted once", nullptr},
      {{"key", "a", "--layer"}, "--layer needs 1..15", nullptr},
      {{"key", "a", "--layer="}, "--layer needs 1..15", nullptr},
      {{"key", "a", "--layer", "16"}, "--layer needs 1..15", nullptr},
      {{"key", "a", "--layer", "02"}, "--layer needs 1..15", nullptr},
      {{"key", "a", "--layer=15", "--device=12"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.layer = 15;
         // Kept apart from the number, so that a layer the user asked for can be told from the
         // default even if the two are equal.
         c.layerGiven = true;
         // A plain number goes to device and leaves devicePath alone. A value with a dash, as in
         // the rows below, does the reverse.
         c.device = 12;
         // A key without modifiers still carries an explicit modifiers entry of 0, so the change
         // always states both parts of the combination.
         c.settingChanges = {{"key", 0x04}, {"modifiers", 0}};
       }},
      {{"key", "a", "--device", "0"}, kDeviceValue, nullptr},
      {{"key", "a", "--device"}, kDeviceValue, nullptr},
      {{"key", "a", "--device", "99999999999"}, kDeviceValue, nullptr},
      {{"key", "a", "--device", "1", "--device", "1"}, "--device is accepted once", nullptr},
      // A USB path as the card shows it: bus, dash, ports joined by dots.
      {{"key", "a", "--device", "1-3.2"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.devicePath = "1-3.2";
         c.settingChanges = {{"key", 0x04}, {"modifiers", 0}};
       }},
      {{"firmware", "update", "--device=12-1"}, "",
       [](publicCommand& c) {
         c.command = commandWord::firmware;
         c.firmwareAction = "update";
         // The joined form with "=" takes a path just as the separate form does, and the bus
         // number may have more than one digit.
         c.devicePath = "12-1";
       }},
      {{"key", "a", "--device", "1-3", "--device", "2"}, "--device is accepted once", nullptr},
      {{"key", "a", "--device", "2", "--device", "1-3"}, "--device is accepted once", nullptr},
      {{"key", "--help", "--device", "1-3"}, "--device requires a command value", nullptr},
      {{"firmware", "--help", "--device", "1-3"}, "--device requires a command value", nullptr},
      // The value is taken whatever it looks like, so "--help" here is a bad number.
      {{"key", "a", "--device", "--help"}, kDeviceValue, nullptr},
      {{"key", "a", "--devices=2"}, "unknown option \"--devices=2\"\nDid you mean \"--device=2\"?", nullptr},
      {{"key", "a", "-"}, "unknown option \"-\"", nullptr},
      {{"key", "--help", "--device", "2"}, "--device requires a command value", nullptr},
      {{"key", "--layer", "2"}, "--layer requires a command value", nullptr},
      {{"key", "--help"}, "", [](publicCommand& c) { c.command = commandWord::key; c.help = true; }},
      {{"key", "f13", "--help"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.help = true;
         // Help does not discard the value: f13 is still parsed to 0x68 and kept next to the help
         // flag. This is also why a bad key under --help is refused in the next row.
         c.settingChanges = {{"key", 0x68}, {"modifiers", 0}};
       }},
      // Values are still parsed under --help.
      {{"key", "zz", "--help"},
       "unsupported key \"zz\"; use tessapad key --help for supported names\nDid you mean \"z\"?", nullptr},
  });
}

// The first word is taken as a control only if it is a full control name; otherwise it counts as
// the combination. That is why "key key1" lacks a value, while "key key13 a" has one word too
// many. In a combination the parts before the last "+" are modifiers and the last part is the key,
// so "a+b" fails on its modifier and "ctrl+shift" on its key.
TEST(ParsePublic, KeyCombinationsAndControls) {
  runCases({
      {{"key"}, kKeyMissing, nullptr},
      {{"key", "key1"}, kKeyMissing, nullptr},
      {{"key", "KEY2", "CTRL+F13"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         // Controls are matched in any case and stored in lower case, so KEY2 is expected as
         // "key2".
         c.control = "key2";
         c.controlGiven = true;
         // Modifiers are a sum of bits in which ctrl is 1. Ctrl with f13 thus gives the usage 0x68
         // and modifiers 1, and the case of the words plays no part.
         c.settingChanges = {{"key", 0x68}, {"modifiers", 1}};
       }},
      {{"key", "Knob4-Right", "super+alt+shift+ctrl+Escape"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.control = "knob4-right";
         c.controlGiven = true;
         // All four modifiers together fill the four low bits: ctrl is 1 and shift is 2, which
         // leaves 12 for alt and super. The order in which they are written does not matter.
         c.settingChanges = {{"key", 0x29}, {"modifiers", 15}};
       }},
      {{"key", "pgdn"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.settingChanges = {{"key", 0x4E}, {"modifiers", 0}};
       }},
      // The last part is always the key.
      {{"key", "ctrl+shift"}, "unsupported key \"shift\"; use tessapad key --help for supported names", nullptr},
      {{"key", "ctrl+"}, "unsupported key \"\"; use tessapad key --help for supported names", nullptr},
      {{"key", "a+b"}, "invalid modifier \"a\"", nullptr},
      {{"key", "ctrl++a"}, "invalid modifier \"\"", nullptr},
      {{"key", "rctrl+a"}, "invalid modifier \"rctrl\"\nDid you mean \"ctrl+a\"?", nullptr},
      {{"key", "ctrl+ctrl+a"},
       "invalid key value: invalid modifiers \"ctrl,ctrl\"; accepted values: none or comma-separated "
       "ctrl,shift,alt,super",
       nullptr},
      {{"key", "0x68"}, "unsupported key \"0x68\"; use tessapad key --help for supported names", nullptr},
      // Not control names, so they are taken as the combination and then refused.
      {{"key", "key13", "a"}, "key accepts one complete combination", nullptr},
      {{"key", "knob1", "a"}, "key accepts one complete combination", nullptr},
      {{"key", "a", "b"}, "key accepts one complete combination", nullptr},
      {{"key", ""}, "unsupported key \"\"; use tessapad key --help for supported names", nullptr},
      // none alone leaves the control doing nothing; it is no key name.
      {{"key", "key3", "None", "--layer", "2"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.control = "key3";
         c.controlGiven = true;
         c.layer = 2;
         c.layerGiven = true;
         // Clearing is a flag of its own and comes with no setting changes, so code that reads the
         // command has to look at clear and not for a key of 0.
         c.clear = true;
       }},
      {{"key", "none"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         // Without a control name, controlGiven and control stay at their defaults; none is read
         // as the value and not as a control.
         c.clear = true;
       }},
      {{"key", "ctrl+none"},
       "unsupported key \"none\"; use tessapad key --help for supported names", nullptr},
      {{"key", "none", "a"}, "key accepts one complete combination", nullptr},
  });
}

// A refused word is quoted as far as one line of an error should hold it,
// whatever its length (a layout line or an argument of a megabyte).
TEST(ParsePublic, RefusedWordsAreQuotedInPart) {
  const std::string word(1000, 'x');
  // The first 200 bytes stand inside the quotes, and the dots and the full length follow outside
  // them. The quoted part therefore holds nothing that was not in the argument.
  const std::string shown = "\"" + std::string(200, 'x') + "\"... (1000 bytes)";
  // In the second row the length is that of the refused modifier, 1000 bytes, and not of the whole
  // argument, which is 1002 bytes with its "+a". None of these words is near an accepted one, so
  // no suggestion follows.
  runCases({
      {{"key", word}, "unsupported key " + shown + "; use tessapad key --help for supported names", nullptr},
      {{"key", word + "+a"}, "invalid modifier " + shown, nullptr},
      {{"media", word}, "unsupported media action " + shown + "; use tessapad media --help", nullptr},
      {{word}, fmt::format(fmt::runtime(kUnknownCommand), shown), nullptr},
  });
}

// Values are accepted in any case, yet a refused led, rgb or firmware word is quoted as it was
// typed, for example "Blink". Key and media words are quoted in lower case instead. Changing where
// a word is lowered would change these texts.
TEST(ParsePublic, TriggerLedRgbAndFirmwareValues) {
  // The colour can be refused in two ways. "00ff0" has too few digits and gets the plain rule
  // about six digits, while "#00ff0" and "00gg00" get the message that quotes the value.
  runCases({
      {{"trigger", "Release"}, "", [](publicCommand& c) { c.command = commandWord::trigger; c.settingChanges = {{"trigger", 2}}; }},
      {{"trigger", "hold"}, "trigger needs press, release or both", nullptr},
      {{"trigger", "key1", "press"}, "trigger requires exactly one value: press, release or both", nullptr},
      {{"led", "REACTIVE"}, "",
       [](publicCommand& c) {
         c.command = commandWord::led;
         c.ledMode = 1;
         c.ledModeGiven = true;
       }},
      {{"led", "off"}, "",
       [](publicCommand& c) {
         c.command = commandWord::led;
         // ledMode is not set here because off equals its default value. Only ledModeGiven shows
         // that a mode was asked for.
         c.ledModeGiven = true;
       }},
      {{"led", "Blink"}, "invalid led mode \"Blink\"; use off, reactive or cycle", nullptr},
      {{"led", "static", "ff0000"},
       "led accepts one mode argument, not RGB colours; use \"tessapad rgb\" on RGB devices", nullptr},
      {{"rgb", "static", "0000FF"}, "",
       [](publicCommand& c) {
         c.command = commandWord::rgb;
         // Static is mode 1, and 0000FF is split into one change per channel: red 0, green 0, blue
         // 255. A mode without a colour, like Cycle-Fast in the next row, yields the rgb-mode
         // entry alone.
         c.settingChanges = {{"rgb-mode", 1}, {"red", 0}, {"green", 0}, {"blue", 255}};
       }},
      {{"rgb", "Cycle-Fast"}, "", [](publicCommand& c) { c.command = commandWord::rgb; c.settingChanges = {{"rgb-mode", 4}}; }},
      {{"rgb", "off", "000000"}, "RGB mode \"off\" does not use a colour; omit RGB", nullptr},
      {{"rgb", "Rainbow"}, "unknown RGB mode \"Rainbow\"", nullptr},
      {{"rgb", "static", "00ff0"}, "RGB needs exactly six hexadecimal digits", nullptr},
      {{"rgb", "static", "#00ff0"},
       "invalid rgb value: invalid colour \"#00ff0\"; accepted value: RRGGBB or #RRGGBB", nullptr},
      {{"rgb", "static", "00gg00"},
       "invalid rgb value: invalid colour \"00gg00\"; accepted value: RRGGBB or #RRGGBB", nullptr},
      {{"rgb", "static", "ff0000", "x"}, "rgb accepts a mode and optional six-digit colour", nullptr},
      {{"rgb", "static", "--layer", "2"}, kLayerOnly, nullptr},
      {{"firmware"}, "", [](publicCommand& c) { c.command = commandWord::firmware; c.firmwareAction = "check"; }},
      {{"firmware", "UPDATE", "--device", "3"}, "",
       [](publicCommand& c) {
         c.command = commandWord::firmware;
         c.firmwareAction = "update";
         c.device = 3;
       }},
      {{"firmware", "check", "update"}, "firmware accepts at most one action: check or update", nullptr},
      {{"firmware", "Flash"}, "invalid firmware action \"Flash\"; use check or update", nullptr},
      {{"firmware", "--help"}, "",
       [](publicCommand& c) {
         c.command = commandWord::firmware;
         // The default action is filled in even when only help was asked for, so firmwareAction is
         // not empty after a firmware command.
         c.firmwareAction = "check";
         c.help = true;
       }},
      {{"firmware", "--help", "--device", "1"}, "--device requires a command value", nullptr},
      // Only an update has a layout to keep from being written back.
      {{"firmware", "update", "--no-restore", "--dry-run"}, "",
       [](publicCommand& c) {
         c.command = commandWord::firmware;
         c.firmwareAction = "update";
         c.noRestore = true;
         c.dryRun = true;
       }},
      {{"--no-restore", "firmware", "update"}, "",
       [](publicCommand& c) {
         c.command = commandWord::firmware;
         c.firmwareAction = "update";
         // The option comes before both the command and the action, so it can be judged only once
         // both are known. With "check" or no action it gets a refusal of its own; with another
         // command it is simply an unknown option.
         c.noRestore = true;
       }},
      {{"firmware", "--no-restore"}, "--no-restore is supported on firmware update only", nullptr},
      {{"firmware", "check", "--no-restore"}, "--no-restore is supported on firmware update only", nullptr},
      {{"firmware", "update", "--no-restore", "--no-restore"}, "--no-restore is accepted once", nullptr},
      {{"key", "a", "--no-restore"}, "unknown option \"--no-restore\"", nullptr},
      {{"--no-restore", "apply", "-"}, "unknown option \"--no-restore\"", nullptr},
  });
}

// Movement and wheel values run from -127 to 127, so -128 is refused although a signed byte could
// hold it. A numeric media usage needs exactly four hex digits after the prefix: 0x00e9 is
// accepted, but 0xe9 is looked up as a name and refused. Its range is 0x0001 to 0x023c, tested at
// the upper end and one step past both ends.
TEST(ParsePublic, MouseAndMediaActions) {
  // Wheelup with --wheel is refused because both would set the same wheel value. A button may
  // appear once, and none cannot be joined to another button.
  runCases({
      {{"mouse", "knob-press", "Left+Right", "--x=5", "--y", "-3", "--layer", "4"}, "",
       [](publicCommand& c) {
         c.command = commandWord::mouse;
         c.control = "knob-press";
         c.controlGiven = true;
         c.layer = 4;
         c.layerGiven = true;
         // The fields are buttons, x, y and wheel. Left is 1 and right is 2, which makes 3. The
         // "-3" after --y is taken as its value although it starts with a dash like an option.
         c.action = base::MouseAction{3, 5, -3, 0};
       }},
      {{"mouse", "left", "--x", "-127", "--wheel=+127"}, "",
       [](publicCommand& c) {
         c.command = commandWord::mouse;
         // A leading plus is accepted here, unlike in parseBoundedInt(). The y value was not given
         // and stays 0.
         c.action = base::MouseAction{1, -127, 0, 127};
       }},
      {{"mouse", "wheeldown"}, "",
       [](publicCommand& c) {
         c.command = commandWord::mouse;
         // A wheel word presses no button and stands for a single step, so wheeldown is a wheel
         // value of -1.
         c.action = base::MouseAction{0, 0, 0, -1};
       }},
      {{"mouse", "none", "--wheel", "-2"}, "",
       [](publicCommand& c) {
         c.command = commandWord::mouse;
         // With none the wheel moves without a button, and --wheel can give more than the one step
         // of the wheel words.
         c.action = base::MouseAction{0, 0, 0, -2};
       }},
      {{"mouse", "left", "--x=5", "--x", "6"}, "--x is accepted once", nullptr},
      {{"mouse", "left", "--x"}, "--x needs an integer from -127 to 127", nullptr},
      {{"mouse", "left", "--x="}, "--x needs an integer from -127 to 127", nullptr},
      {{"mouse", "left", "--y", "-128"}, "--y needs an integer from -127 to 127", nullptr},
      {{"mouse", "left", "--y", "1.5"}, "--y needs an integer from -127 to 127", nullptr},
      {{"mouse", "left", "--interval", "5"}, "unknown option \"--interval\"", nullptr},
      {{"mouse", "wheelup", "--wheel", "3"}, "wheelup cannot be combined with --wheel", nullptr},
      {{"mouse", "left+left"}, "invalid or repeated mouse button \"left\"; use left, right, middle or none", nullptr},
      {{"mouse", "left+none"}, "invalid or repeated mouse button \"none\"; use left, right, middle or none", nullptr},
      {{"mouse", "left", "right"}, "mouse accepts one action", nullptr},
      {{"mouse", "--x", "5"}, "mouse options require an action", nullptr},
      {{"media", "Previous"}, "", [](publicCommand& c) { c.command = commandWord::media; c.action = base::MediaAction{0xB6}; }},
      {{"media", "0x00e9"}, "", [](publicCommand& c) { c.command = commandWord::media; c.action = base::MediaAction{0xE9}; }},
      {{"media", "0X023C"}, "", [](publicCommand& c) { c.command = commandWord::media; c.action = base::MediaAction{0x23C}; }},
      {{"media", "0x0000"}, "media usage must be 0x0001..0x023c", nullptr},
      {{"media", "0x023d"}, "media usage must be 0x0001..0x023c", nullptr},
      {{"media", "0xe9"}, "unsupported media action \"0xe9\"; use tessapad media --help", nullptr},
      {{"media", "0x00g9"}, "unsupported media action \"0x00g9\"; use tessapad media --help", nullptr},
      // The key table's f13 is not a media name.
      {{"media", "F13"}, "unsupported media action \"f13\"; use tessapad media --help", nullptr},
      {{"media", "key3", "--x", "1"}, "unknown option \"--x\"", nullptr},
  });
}

// A macro is kept in two forms. The strokes are always filled in, while the action is built only
// if no stroke has a modifier, since its key list holds bare usages. The limits are 1 to 115
// strokes, an interval of 1 to 65535 and a repeat of 1 to 255.
TEST(ParsePublic, Macros) {
  // Lives in the test body because one row's lambda captures it by reference. runCases() calls
  // that lambda before the vector goes out of scope.
  std::vector<std::uint8_t> keys115(115, 0x04);
  runCases({
      {{"macro", "a,b,c"}, "",
       [](publicCommand& c) {
         c.command = commandWord::macro;
         c.macroStrokeCount = 3;
         c.strokes = {{0, 0x04}, {0, 0x05}, {0, 0x06}};
         // 50 and 1 are the interval and repeat used when no option is given. The keys are the
         // usages of a, b and c in the order typed.
         c.action = base::MultiAction{50, 1, {0x04, 0x05, 0x06}};
       }},
      {{"macro", "ctrl+c,ctrl+v"}, "",
       [](publicCommand& c) {
         c.command = commandWord::macro;
         c.macroHasModifiers = true;
         c.macroStrokeCount = 2;
         // Both strokes carry ctrl, so no action is expected and the strokes are the only record
         // of the keys.
         c.strokes = {{1, 0x06}, {1, 0x19}};
       }},
      // A stroke of modifiers only is a modified stroke; execute lies just beyond the basic keys.
      {{"macro", "key12", "Execute,SHIFT", "--interval=65535", "--repeat", "255"}, "",
       [](publicCommand& c) {
         c.command = commandWord::macro;
         c.control = "key12";
         c.controlGiven = true;
         c.macroOptionsGiven = true;
         c.macroHasModifiers = true;
         c.macroBeyondBasicKeys = true;
         c.macroStrokeCount = 2;
         // Shift alone is stored as modifiers 2 with usage 0. With no action in this row, the
         // interval and repeat values are not compared; the row shows that both upper limits are
         // accepted and that macroOptionsGiven is set.
         c.strokes = {{0, 0x74}, {2, 0}};
       }},
      {{"macro", "lang2,escape", "--repeat=3"}, "",
       [](publicCommand& c) {
         c.command = commandWord::macro;
         c.macroOptionsGiven = true;
         c.macroBeyondBasicKeys = true;
         c.macroStrokeCount = 2;
         c.strokes = {{0, 0x91}, {0, 0x29}};
         // Keys beyond the basic ones do not prevent an action; only modifiers do. The interval
         // was not given and stays 50 next to the repeat of 3.
         c.action = base::MultiAction{50, 3, {0x91, 0x29}};
       }},
      {repeated("a", 115), "",
       [&](publicCommand& c) {
         c.command = commandWord::macro;
         c.macroStrokeCount = 115;
         // 115 strokes is the longest macro accepted, and the row after this one shows that 116
         // are refused.
         c.strokes.assign(115, base::Stroke{0, 0x04});
         c.action = base::MultiAction{50, 1, keys115};
       }},
      {repeated("a", 116), "macro accepts 1..115 comma-separated keys", nullptr},
      {{"macro", "a,b", "--interval", "0"}, "--interval needs an integer from 1 to 65535", nullptr},
      {{"macro", "a", "--repeat", "256"}, "--repeat needs an integer from 1 to 255", nullptr},
      {{"macro", "--repeat", "2"}, "macro options require an action", nullptr},
      {{"macro", "a,,b"}, "unsupported macro key \"\"; use tessapad key --help", nullptr},
      {{"macro", "a,ctrl+zz"}, "unsupported macro key \"ctrl+zz\"; use tessapad key --help\nDid you mean \"a,ctrl+z\"?",
       nullptr},
      {{"macro", "ctrl+"}, "unsupported macro key \"ctrl+\"; use tessapad key --help", nullptr},
      {{"macro", "a+ctrl"}, "invalid modifier \"a\"", nullptr},
      {{"macro", "ctrl+shift+ctrl+a"}, "invalid modifier \"ctrl\"", nullptr},
      {{"macro", "a", "b"}, "macro accepts one action", nullptr},
      {{"macro", "a", "--x=1"}, "unknown option \"--x=1\"", nullptr},
  });
}

// Export reads a pad and so refuses --dry-run, whereas apply and the commands that set something
// accept it. A lone "-" is a file name for apply, but an unknown option for key.
TEST(ParsePublic, LayoutsAndDryRuns) {
  runCases({
      {{"export"}, "", [](publicCommand& c) { c.command = commandWord::exportLayout; }},
      {{"export", "--device", "1-3"}, "",
       [](publicCommand& c) {
         c.command = commandWord::exportLayout;
         c.devicePath = "1-3";
       }},
      {{"export", "layout.txt"}, "export accepts no value; it prints the whole layout of one pad", nullptr},
      {{"export", "--dry-run"}, "--dry-run is supported on commands that change a pad only", nullptr},
      {{"apply", "-", "--dry-run", "--device", "2"}, "",
       [](publicCommand& c) {
         c.command = commandWord::apply;
         // The dash is passed on as it stands, so the code that opens the layout has to recognise
         // it as standard input.
         c.layoutFile = "-";
         c.dryRun = true;
         c.device = 2;
       }},
      {{"apply"},
       "apply requires a layout file, for example \"tessapad apply layout.txt\" or \"tessapad apply -\" for "
       "standard input; run \"tessapad apply --help\" for its format",
       nullptr},
      {{"apply", "a.txt", "b.txt"}, "apply accepts one layout file", nullptr},
      // An empty name names no file.
      {{"apply", ""},
       "apply requires a layout file, for example \"tessapad apply layout.txt\" or \"tessapad apply -\" for "
       "standard input; run \"tessapad apply --help\" for its format",
       nullptr},
      {{"apply", "a.txt", "--layer", "2"}, kLayerOnly, nullptr},
      {{"key", "-"}, "unknown option \"-\"", nullptr},
      {{"key", "b", "--dry-run", "--dry-run"}, "--dry-run is accepted once", nullptr},
      {{"rgb", "static", "#0000FF", "--dry-run"}, "",
       [](publicCommand& c) {
         c.command = commandWord::rgb;
         // The leading # is dropped: the channels are the same as for 0000FF without it.
         c.settingChanges = {{"rgb-mode", 1}, {"red", 0}, {"green", 0}, {"blue", 255}};
         c.dryRun = true;
       }},
  });
}

// Every option stands before the command word as well as after it, with the
// same meaning and the same refusals.
TEST(ParsePublic, OptionsBeforeTheCommandWord) {
  // Options on both sides of the command word count together, so one --device before it and
  // another after it are a repeat. Whether an option such as --x fits the command is decided
  // later, which is why "--x 5 trigger press" is refused as an unknown option.
  runCases({
      {{"--device", "1", "export"}, "",
       [](publicCommand& c) {
         c.command = commandWord::exportLayout;
         c.device = 1;
       }},
      {{"--layer", "2", "key", "a"}, "",
       [](publicCommand& c) {
         c.command = commandWord::key;
         c.layer = 2;
         c.layerGiven = true;
         c.settingChanges = {{"key", 0x04}, {"modifiers", 0}};
       }},
      {{"--device=1-3", "--dry-run", "--x", "-5", "mouse", "knob1-press", "left"}, "",
       [](publicCommand& c) {
         c.command = commandWord::mouse;
         c.devicePath = "1-3";
         c.dryRun = true;
         c.control = "knob1-press";
         c.controlGiven = true;
         // The "-5" was taken as the value of --x before the word mouse was seen. The parser must
         // therefore know which options take a value without knowing the command.
         c.action = base::MouseAction{1, -5, 0, 0};
       }},
      {{"--json", "--verbose", "apply", "-"}, "",
       [](publicCommand& c) {
         c.command = commandWord::apply;
         c.layoutFile = "-";
         c.json = true;
       }},
      {{"--device", "2", "key", "a", "--device", "3"}, "--device is accepted once", nullptr},
      {{"--x", "5", "trigger", "press"}, "unknown option \"--x\"", nullptr},
      {{"--dry-run", "export"}, "--dry-run is supported on commands that change a pad only", nullptr},
      {{"--layer", "2", "led", "off"}, kLayerOnly, nullptr},
      // A value that --device or --layer never takes is refused where it
      // stands, rather than the next word being taken for the command.
      {{"--device", "key", "f13"}, kDeviceValue, nullptr},
      {{"--layer", "key", "a"}, "--layer needs 1..15", nullptr},
      {{"--bogus", "key", "a"}, "unknown option \"--bogus\"", nullptr},
      {{"-", "apply"}, fmt::format(fmt::runtime(kUnknownCommand), "\"-\""), nullptr},
  });
}

// Every value here is refused with the same text. A second line follows only if the value can be
// reduced to one valid number or path.
TEST(ParsePublic, DeviceValuesThatAreNeitherNumberNorUSBPath) {
  struct Case {
    std::vector<std::string> args;
    std::string meant;  // "" when nothing is suggested
  };
  // The first rows carry something extra that can be dropped: a trailing slash or space, an
  // interface suffix like ":1.0", the directory in front, or a leading zero. The later rows could
  // be completed in more than one way or not at all, so nothing is offered for them.
  const Case cases[] = {
      {{"key", "a", "--device", "1-3/"}, "1-3"},
      {{"key", "a", "--device", "1-3:1.0"}, "1-3"},
      {{"key", "a", "--device=1-3:1.0"}, "--device=1-3"},
      {{"key", "a", "--device", "/sys/bus/usb/devices/1-3.2/"}, "1-3.2"},
      {{"key", "a", "--device", "1-05"}, "1-5"},
      {{"key", "a", "--device", "1-5 "}, "1-5"},
      {{"--device", "02", "key", "a"}, "2"},
      {{"key", "a", "--device", "0-1"}, ""},
      {{"key", "a", "--device", "1-"}, ""},
      {{"key", "a", "--device", "-3"}, ""},
      {{"key", "a", "--device", "1-3."}, ""},
      {{"key", "a", "--device", "1-3..2"}, ""},
      {{"key", "a", "--device", "1-3.x"}, ""},
      {{"key", "a", "--device", "1.3"}, ""},
      {{"key", "a", "--device", "1-3-2"}, ""},
      {{"key", "a", "--device", "usb1"}, ""},
      {{"key", "a", "--device", "0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::Result<publicCommand> got = parsePublic(c.args);
    ASSERT_FALSE(got);
    // The suggestion replaces the whole argument. With a separate value it is just "1-3", but in
    // the joined form it repeats the option as "--device=1-3", so that it can be pasted in place.
    EXPECT_EQ(got.error().Text(), c.meant.empty() ? kDeviceValue : kDeviceValue + "\nDid you mean \"" + c.meant + "\"?");
  }
}

// A mistyped name gets a second line with the whole value as it would have
// been accepted; the refusal itself is unchanged.
TEST(ParsePublic, MistypedNamesSuggestTheNearestAcceptedValue) {
  // Unlike ParseCase, a row here keeps the refusal and the suggestion apart, which shows that the
  // first line stays the same whether or not a second one follows.
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
    std::string meant;  // "" when nothing is suggested
  };
  const std::string& unknownCommand = kUnknownCommand;
  const std::string keyValue = "key accepts one complete combination";
  const std::string mediaValue = "media accepts one action";
  // A suggestion has to be accepted as a whole. "crtl+shift+pgdwn" has two errors, and although
  // the refusal names only the key, the suggestion corrects both. Where a corrected word would
  // still leave a refused command, as with a five-digit colour or --devcie with the value x,
  // nothing is offered.
  const Case cases[] = {
      {{"kye", "f13"}, fmt::format(fmt::runtime(unknownCommand), "\"kye\""), "key"},
      {{"FIRMWARE"}, fmt::format(fmt::runtime(unknownCommand), "\"FIRMWARE\""), "firmware"},
      {{"inspect"}, fmt::format(fmt::runtime(unknownCommand), "\"inspect\""), ""},
      {{"key", "Ctrl-A"}, "unsupported key \"ctrl-a\"; use tessapad key --help for supported names", "ctrl+a"},
      {{"key", "ctrl+f133"}, "unsupported key \"f133\"; use tessapad key --help for supported names", "ctrl+f13"},
      {{"key", "key2", "crtl+shift+pgdwn"}, "unsupported key \"pgdwn\"; use tessapad key --help for supported names",
       "ctrl+shift+pgdn"},
      // The nearest names would still be refused: a repeated modifier.
      {{"key", "ctrl+ctrl+aa"}, "unsupported key \"aa\"; use tessapad key --help for supported names", ""},
      {{"key", "?"}, "unsupported key \"?\"; use tessapad key --help for supported names", ""},
      {{"macro", "ctrl-c,ctrl-v"}, "unsupported macro key \"ctrl-c\"; use tessapad key --help", "ctrl+c,ctrl+v"},
      {{"macro", "a,sift,b"}, "unsupported macro key \"sift\"; use tessapad key --help", "a,shift,b"},
      {{"mouse", "lfet"}, "invalid or repeated mouse button \"lfet\"; use left, right, middle or none", "left"},
      {{"mouse", "left-rigth"}, "invalid or repeated mouse button \"left-rigth\"; use left, right, middle or none",
       "left+right"},
      {{"mouse", "wheelupp"}, "invalid or repeated mouse button \"wheelupp\"; use left, right, middle or none",
       "wheelup"},
      {{"media", "knob-right", "volumup"}, "unsupported media action \"volumup\"; use tessapad media --help",
       "volumeup"},
      {{"media", "0x00zz"}, "unsupported media action \"0x00zz\"; use tessapad media --help", ""},
      {{"rgb", "statc", "0000ff"}, "unknown RGB mode \"statc\"", "static"},
      {{"rgb", "cycle_slow"}, "unknown RGB mode \"cycle_slow\"", "cycle-slow"},
      // The colour is refused too, so no mode is offered.
      {{"rgb", "statc", "0000f"}, "unknown RGB mode \"statc\"", ""},
      {{"led", "reactiv"}, "invalid led mode \"reactiv\"; use off, reactive or cycle", "reactive"},
      // Two edits in a word of four letters leave too little of it.
      {{"frob"}, fmt::format(fmt::runtime(unknownCommand), "\"frob\""), ""},
      {{"media", "nope"}, "unsupported media action \"nope\"; use tessapad media --help", ""},
      {{"exprot"}, fmt::format(fmt::runtime(unknownCommand), "\"exprot\""), "export"},
      {{"--layer", "2", "kye", "a"}, fmt::format(fmt::runtime(unknownCommand), "\"kye\""), "key"},
      // A mistyped control before the value.
      {{"key", "kye1", "a"}, keyValue, "key1"},
      {{"media", "knob1-rigth", "mute"}, mediaValue, "knob1-right"},
      {{"key", "key13", "a"}, keyValue, ""},
      {{"media", "knob5-left", "mute"}, mediaValue, ""},
      // Mistyped options, after the command or before it, with their value kept.
      {{"led", "off", "--dryrun"}, "unknown option \"--dryrun\"", "--dry-run"},
      {{"key", "a", "--devcie", "2"}, "unknown option \"--devcie\"", "--device"},
      {{"--devcie=1-3", "export"}, "unknown option \"--devcie=1-3\"", "--device=1-3"},
      {{"export", "--jsno"}, "unknown option \"--jsno\"", "--json"},
      {{"--verbos"}, "unknown option \"--verbos\"", "--verbose"},
      {{"macro", "a", "--interval=5", "--repaet", "2"}, "unknown option \"--repaet\"", "--repeat"},
      // Only what this command takes, and only what would then be accepted.
      {{"trigger", "press", "--lyer", "2"}, "unknown option \"--lyer\"", ""},
      {{"key", "a", "--devcie", "x"}, "unknown option \"--devcie\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::Result<publicCommand> got = parsePublic(c.args);
    ASSERT_FALSE(got);
    // Compares the full text, so a row without a suggestion also fails if the parser adds a second
    // line.
    EXPECT_EQ(got.error().Text(), c.meant.empty() ? c.refusal : c.refusal + "\nDid you mean \"" + c.meant + "\"?");
  }
}

// isReadOnly() is true only for the call without arguments. Even "firmware check" is expected to
// be false, so code that relies on this must not take it to mean that a command changes nothing.
TEST(IsReadOnly, OnlyTheInspectionOfAllDevices) {
  struct Case {
    std::vector<std::string> args;
    bool readOnly;
  };
  const Case cases[] = {
      {{}, true},
      {{"firmware", "check"}, false},
      {{"key", "a"}, false},
      {{"led", "off"}, false},
      {{"macro", "ctrl+a"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::Result<publicCommand> got = parsePublic(c.args);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->isReadOnly(), c.readOnly);
  }
}

TEST(GrammarHelpers, NumbersAndControlNames) {
  struct IntCase {
    std::string_view text;
    std::optional<int> want;
  };
  // The whole text must be a plain decimal number within the limits. Signs, blanks, leading zeros
  // and trailing letters are refused, and the last entry has more digits than an int can hold and
  // must give no value instead of a wrapped one.
  const IntCase bounded[] = {{"1", 1},  {"15", 15}, {"0", std::nullopt}, {"16", std::nullopt},
                             {"+1", std::nullopt}, {"01", std::nullopt}, {" 1", std::nullopt},
                             {"", std::nullopt},   {"1x", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const IntCase& c : bounded) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseBoundedInt(c.text, 1, 15), c.want);
  }
  // Zero is refused above only because the lower limit is 1; a single "0" does not count as a
  // leading zero. An empty optional would not compare equal to 0, so this also proves that a value
  // came back.
  EXPECT_EQ(parseBoundedInt("0", 0, 3), 0);

  // 2147483647 is the largest value of a 32-bit int. The list below has the number one above it,
  // which must be refused and not wrap round.
  EXPECT_EQ(parseDeviceNumber("2147483647").value(), 2147483647);
  for (std::string_view bad : {"0", "07", "-1", "2147483648", "", "1 "}) {
    SCOPED_TRACE(bad);
    base::Result<int> got = parseDeviceNumber(bad);
    ASSERT_FALSE(got);
    // "07" gives the bare refusal here, while parsePublic() suggests "2" for "02". The suggestion
    // is therefore added outside this helper.
    EXPECT_EQ(got.error().Text(), kDeviceValue);
  }

  struct ControlCase {
    std::string_view text;
    std::optional<std::string> want;
  };
  // Keys run from 1 to 12 and numbered knobs from 1 to 4. A knob without a number is valid too,
  // but any knob needs left, right or press after the dash. Accepted names come back in lower
  // case, so "KEY12" gives "key12".
  const ControlCase controls[] = {
      {"key1", "key1"},           {"KEY12", "key12"},         {"knob-left", "knob-left"},
      {"Knob-Press", "knob-press"}, {"knob1-right", "knob1-right"}, {"knob4-left", "knob4-left"},
      {"key0", std::nullopt},     {"key13", std::nullopt},    {"key01", std::nullopt},
      {"knob5-left", std::nullopt}, {"knob1", std::nullopt},  {"knob0-left", std::nullopt},
      {"knob12-left", std::nullopt}, {"knob-up", std::nullopt}, {"key", std::nullopt},
  };
  for (const ControlCase& c : controls) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseControlName(c.text), c.want);
  }
}

// The lists that the manual page and the completions are generated from
// hold exactly what the parser accepts.
TEST(GrammarWords, ListsAreWhatTheParserAccepts) {
  std::vector<std::string> controls = ControlNames();
  EXPECT_EQ(controls.size(), 27u);  // key1..key12, then knob and knob1..knob4 with three suffixes each
  // First and last names are fixed as well as the count, so the order of the list is part of what
  // is tested.
  EXPECT_EQ(controls.front(), "key1");
  EXPECT_EQ(controls.back(), "knob4-right");
  // Each listed name must come back unchanged, which means that the list holds names in the
  // lower-case form that the parser stores.
  for (const std::string& name : controls) EXPECT_EQ(parseControlName(name), name);

  std::vector<std::string> words;
  for (commandWord word : CommandWords()) {
    words.emplace_back(commandName(word));
    // The name and the word must convert into each other both ways, so a command added to only one
    // of the two conversions fails here.
    EXPECT_EQ(commandFromName(commandName(word)), word);
  }
  // Vectors compare element by element, so a new command has to be added at its proper place in
  // this list as well.
  EXPECT_EQ(words, (std::vector<std::string>{"key", "trigger", "macro", "mouse", "media", "rgb", "led", "firmware", "export", "apply", "doctor"}));
  // The refusal of an unknown word names every word there is.
  const std::string unknown = parsePublic({"bogus"}).error().Text();
  // The space in front makes the match begin at the start of a word, so a name hidden inside a
  // longer one does not count.
  for (const std::string& word : words) EXPECT_NE(unknown.find(" " + word), std::string::npos) << word;

  for (std::string_view action : FirmwareActions()) {
    SCOPED_TRACE(action);
    auto cmd = parsePublic({"firmware", std::string(action)});
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->firmwareAction, action);
  }
  // The first entry of the list is also the action used when none is given. Reordering
  // FirmwareActions() without changing that default would fail here.
  EXPECT_EQ(parsePublic({"firmware"})->firmwareAction, FirmwareActions().front());
  for (std::string_view word : MouseWords()) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(parsePublic({"mouse", std::string(word)}));
  }
  // Takes each option's upper limit from its rule and tries that value and the one above it. For
  // --interval, with its limit of 65535, 65536 must be refused, so the published limit and the
  // parser cannot drift apart.
  for (const optionRule& rule : ActionOptions()) {
    SCOPED_TRACE(rule.name);
    std::string value = std::to_string(rule.max);
    // The action has to be one that the command accepts together with the option. For mouse that
    // is a button, because a word like wheelup would clash with --wheel.
    std::string action = rule.command == commandWord::mouse ? "left" : "a";
    EXPECT_TRUE(parsePublic({std::string(commandName(rule.command)), action, std::string(rule.name), value}));
    EXPECT_FALSE(parsePublic({std::string(commandName(rule.command)), action, std::string(rule.name),
                              std::to_string(rule.max + 1)}));
  }
}

// Unlike the key command, this takes five separate texts, and its modifiers are joined by commas
// instead of plus signs. Refusals name the matching option and quote the text in its original
// case, as in "Zz".
TEST(ParseSettings, BuildsEachFieldAndRefusesWithItsOwnText) {
  struct Case {
    // The loop below reads positions 0 to 4 without a bounds check, so every row must have exactly
    // five entries, including those it leaves blank.
    std::vector<std::string_view> texts;  // key, trigger, modifiers, lighting, colour
    base::Changes want;
    std::string refusal;
  };
  // The first row sets every field: Shift,CTRL is 2 + 1 = 3, and #A0b1C2 is split into A0, B1 and
  // C2. A field left blank adds no entry, while NONE adds modifiers with 0, so leaving modifiers
  // alone and setting them to none remain different.
  const Case cases[] = {
      {{"PgUp", "Both", "Shift,CTRL", "Breathe", "#A0b1C2"},
       {{"key", 0x4B}, {"trigger", 3}, {"modifiers", 3}, {"rgb-mode", 2}, {"red", 0xA0}, {"green", 0xB1},
        {"blue", 0xC2}},
       ""},
      {{"", "", "NONE", "", ""}, {{"modifiers", 0}}, ""},
      {{"", "", "", "", ""}, {}, "at least one explicit settings field is required"},
      {{"Zz", "", "", "", ""}, {}, "invalid --key \"Zz\"; use tessapad key --help for supported names"},
      {{"", "hold", "", "", ""}, {}, "invalid --trigger \"hold\"; accepted values: press, release, both"},
      {{"", "", "Ctrl,", "", ""}, {},
       "invalid --modifiers \"Ctrl,\"; accepted values: none or comma-separated ctrl,shift,alt,super"},
      {{"", "", "none,ctrl", "", ""}, {},
       "invalid --modifiers \"none,ctrl\"; accepted values: none or comma-separated ctrl,shift,alt,super"},
      {{"", "", "", "rainbow", ""}, {},
       "invalid --lighting \"rainbow\"; accepted values: static, breathe, cycle-slow, cycle-fast, flash, held, "
       "toggle, off"},
      {{"", "", "", "", "##00ff00"}, {}, "invalid --colour \"##00ff00\"; accepted value: RRGGBB or #RRGGBB"},
      {{"", "", "", "", "00ff00ff"}, {}, "invalid --colour \"00ff00ff\"; accepted value: RRGGBB or #RRGGBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.texts));
    base::Result<base::Changes> got = parseSettings(c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4]);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // Compares the changes themselves and not a printed form, so an entry too many or too few
      // fails as well.
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.refusal);
    }
  }
}

// Checks the missing-value texts in two ways: two of them in full by direct call, and those of
// five more commands by parsing the bare command word.
TEST(MissingCommandValue, NamesTheCommandAndAnExample) {
  EXPECT_EQ(missingCommandValueError(commandWord::key).Text(), kKeyMissing);
  EXPECT_EQ(missingCommandValueError(commandWord::rgb).Text(),
            "rgb requires a lighting mode, for example \"tessapad rgb static 0000ff\" or \"tessapad rgb off\"; run "
            "\"tessapad rgb --help\" for modes");
  // Every command that takes a value has its own example.
  for (std::string_view command : {"led", "macro", "media", "mouse", "trigger"}) {
    SCOPED_TRACE(command);
    base::Result<publicCommand> got = parsePublic({std::string(command)});
    ASSERT_FALSE(got);
    // Only the start of the text and the help command are fixed for these, so the example in
    // between can be reworded without changing the test.
    EXPECT_TRUE(got.error().Text().starts_with(std::string(command) + " requires "));
    EXPECT_NE(got.error().Text().find("tessapad " + std::string(command) + " --help"), std::string::npos);
  }
}

}  // namespace
}  // namespace cli

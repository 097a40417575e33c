// The command-line grammar. Parsing touches nothing outside the argument
// list: every refusal happens before a device, file or network is opened.
#include "cli/grammar.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <expected>
#include <initializer_list>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/suggest.h"

namespace cli {

namespace {

// Turns an argument list into a publicCommand, or into a refusal that may carry a suggestion.
// parsePublic calls parseArgs, which settles version first, then locates the command word, then
// walks the remaining arguments into options and values and hands the values to the parser of that
// command. A refusal may name one argument and its likely replacement; except for a command word,
// parsePublic parses the mended list again before offering it. The command and option tables serve
// both the parsing and the suggestions, so the two cannot drift apart.
constexpr std::string_view kVersionAlone = "version accepts no other arguments";
constexpr std::string_view kDidYouMean = "Did you mean {}?";
// The list of command words comes from the grammar's own table.
constexpr std::string_view kUnknownCommand = "unknown command {}; use {}";
constexpr std::string_view kLayerCommands = "--layer is supported on key, macro, mouse and media only";
constexpr std::string_view kLayerOnce = "--layer is accepted once";
constexpr std::string_view kLayerRange = "--layer needs 1..15";
constexpr std::string_view kDeviceOnce = "--device is accepted once";
constexpr std::string_view kJsonOption = "--json";
constexpr std::string_view kVerboseOption = "--verbose";
constexpr std::string_view kDeviceNumber =
    "--device needs a positive device number or a USB path as the card shows it (1-3.2)";
constexpr std::string_view kDeviceNeedsCommand = "--device needs a command; without one, tessapad inspects every pad";
constexpr std::string_view kUnknownOption = "unknown option {}";
constexpr std::string_view kOptionOnce = "{} is accepted once";
constexpr std::string_view kOptionRange = "{} needs an integer from {} to {}";
constexpr std::string_view kDeviceNeedsValue = "--device requires a command value";
constexpr std::string_view kLayerNeedsValue = "--layer requires a command value";
constexpr std::string_view kOptionsNeedAction = "{} options require an action";

constexpr std::string_view kDryRunCommands = "--dry-run is supported on commands that change a pad only";
constexpr std::string_view kDryRunOnce = "--dry-run is accepted once";
constexpr std::string_view kNoRestoreOption = "--no-restore";
constexpr std::string_view kNoRestoreUpdate = "--no-restore is supported on firmware update only";
constexpr std::string_view kExportNoValue = "export accepts no value; it prints the whole layout of one pad";
constexpr std::string_view kApplyOneFile = "apply accepts one layout file";
constexpr std::string_view kDoctorNoValue =
    "doctor accepts no value; it looks at every device, or at the one --device names";
constexpr std::string_view kFirmwareAction = "invalid firmware action {}; use check or update";
constexpr std::string_view kFirmwareOneAction = "firmware accepts at most one action: check or update";

constexpr std::string_view kKeyOneValue = "key accepts one complete combination";
constexpr std::string_view kUnsupportedKey = "unsupported key {}; use tessapad key --help for supported names";
constexpr std::string_view kInvalidModifier = "invalid modifier {}";
constexpr std::string_view kLedOneValue =
    "led accepts one mode argument, not RGB colours; use \"tessapad rgb\" on RGB devices";
constexpr std::string_view kLedMode = "invalid led mode {}; use off, reactive or cycle";
constexpr std::string_view kTriggerOneValue = "trigger requires exactly one value: press, release or both";
constexpr std::string_view kTriggerValue = "trigger needs press, release or both";
constexpr std::string_view kRgbValues = "rgb accepts a mode and optional six-digit colour";
constexpr std::string_view kRgbMode = "unknown RGB mode {}";
constexpr std::string_view kRgbNoColour = "RGB mode {} does not use a colour; omit RGB";
constexpr std::string_view kRgbColourLength = "RGB needs exactly six hexadecimal digits";
constexpr std::string_view kInvalidValue = "invalid {} value: {}";

// parseSettings returns these texts with the option names in them. When the value came from a
// command such as key or rgb, builderRefusal strips the dashes, so a change of wording here shows
// up in those messages too.
constexpr std::string_view kBuilderKey = "invalid --key {}; use tessapad key --help for supported names";
constexpr std::string_view kBuilderTrigger = "invalid --trigger {}; accepted values: press, release, both";
constexpr std::string_view kBuilderModifiers =
    "invalid --modifiers {}; accepted values: none or comma-separated ctrl,shift,alt,super";
constexpr std::string_view kBuilderLighting =
    "invalid --lighting {}; accepted values: static, breathe, cycle-slow, cycle-fast, flash, held, toggle, off";
constexpr std::string_view kBuilderColour = "invalid --colour {}; accepted value: RRGGBB or #RRGGBB";

constexpr std::string_view kOneAction = "{} accepts one action";
// The 115 in this text repeats kMaxMacroStrokes by hand; the two have to change together.
constexpr std::string_view kMacroLength = "macro accepts 1..115 comma-separated keys";
constexpr std::string_view kMacroKey = "unsupported macro key {}; use tessapad key --help";
constexpr std::string_view kMediaAction = "unsupported media action {}; use tessapad media --help";
constexpr std::string_view kWheelTwice = "{} cannot be combined with --wheel";
constexpr std::string_view kMouseButton = "invalid or repeated mouse button {}; use left, right, middle or none";

struct missingValue {
  commandWord command;
  std::string_view message;
};

// Rows exist for the commands that parsePositionals can find without a value. firmware, export and
// doctor have returned before that point and so have no row. A new command that needs a value but
// has no row would be reported as unknown by missingCommandValueError.
constexpr missingValue kMissingValues[] = {
    {commandWord::key,
     "key requires a key combination, for example \"tessapad key f13\"; run \"tessapad key --help\" for "
     "supported keys"},
    {commandWord::led,
     "led requires a mode, for example \"tessapad led reactive\" or \"tessapad led off\"; run \"tessapad led "
     "--help\" for modes"},
    {commandWord::macro,
     "macro requires a comma-separated key list, for example \"tessapad macro ctrl+c,ctrl+v\" or \"tessapad "
     "macro a,b,c\"; run \"tessapad macro --help\" for options"},
    {commandWord::media,
     "media requires a media action, for example \"tessapad media volumeup\"; run \"tessapad media --help\" "
     "for actions"},
    {commandWord::mouse,
     "mouse requires buttons or wheel direction, for example \"tessapad mouse left\"; run \"tessapad mouse "
     "--help\" for options"},
    {commandWord::trigger,
     "trigger requires press, release or both, for example \"tessapad trigger release\"; run \"tessapad "
     "trigger --help\" for values"},
    {commandWord::apply,
     "apply requires a layout file, for example \"tessapad apply layout.txt\" or \"tessapad apply -\" for standard "
     "input; run \"tessapad apply --help\" for its format"},
    {commandWord::rgb,
     "rgb requires a lighting mode, for example \"tessapad rgb static 0000ff\" or \"tessapad rgb off\"; run "
     "\"tessapad rgb --help\" for modes"},
};

// commandFromName searches only this list, so a word missing from it cannot be typed even if
// commandName knows it. The order is also the order in which the unknown command message lists the
// words.
constexpr commandWord kCommandWords[] = {commandWord::key,   commandWord::trigger, commandWord::macro,
                                         commandWord::mouse, commandWord::media,   commandWord::rgb,
                                         commandWord::led,   commandWord::firmware, commandWord::exportLayout,
                                         commandWord::apply, commandWord::doctor};
// The positions matter beyond the default: parseArgs compares with the second entry to decide
// whether --no-restore is allowed, so a new action belongs after these two.
constexpr std::string_view kFirmwareActions[] = {"check", "update"};  // the default first

constexpr int kKeyControls = 12;
// parseControlName compares a single character with '0' + kKnobs, so this has to stay at 9 or
// below. Beyond that, ControlNames would list two-digit knobs that the parser does not read.
constexpr int kKnobs = 4;
constexpr std::string_view kKnobSuffixes[] = {"-left", "-press", "-right"};

constexpr std::string_view kMouseNone = "none";
constexpr std::string_view kWheelUp = "wheelup";
constexpr std::string_view kWheelDown = "wheeldown";
// These words stand for a whole mouse value and are not joined to buttons with "+"; correctButtons
// relies on that when it decides whether to suggest them.
constexpr std::string_view kMouseWords[] = {kMouseNone, kWheelUp, kWheelDown};
constexpr std::string_view kKeyWords[] = {kNoAction};

// "key, trigger, ... or apply".
std::string commandList() {
  std::string out;
  for (std::size_t i = 0; i < std::size(kCommandWords); ++i) {
    if (i > 0) out += i + 1 == std::size(kCommandWords) ? " or " : ", ";
    out += commandName(kCommandWords[i]);
  }
  return out;
}

base::Error unknownCommand(std::string_view word) {
  return base::Errorf(kUnknownCommand, base::QuoteExcerpt(word), commandList());
}

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// The returned views own nothing, so the names in the tables have to outlive the result.
std::vector<std::string_view> namesOf(std::initializer_list<std::span<const base::NamedValue>> tables) {
  std::vector<std::string_view> names;
  for (std::span<const base::NamedValue> table : tables) {
    for (const base::NamedValue& row : table) names.push_back(row.Name);
  }
  return names;
}

// Both bounds are inclusive. parseActionOption, takesValue and optionNames all read this table, so
// a new row is parsed, stepped over before the command word and suggested without more code. The
// value still has no effect until an action parser fetches it with storedOr.
constexpr optionRule kOptionRules[] = {
    {commandWord::mouse, "--x", -127, 127},
    {commandWord::mouse, "--y", -127, 127},
    {commandWord::mouse, "--wheel", -127, 127},
    {commandWord::macro, "--interval", 1, 65535},
    {commandWord::macro, "--repeat", 1, 255},
};

constexpr int kDefaultInterval = 50;
constexpr int kDefaultRepeat = 1;
constexpr std::size_t kMaxMacroStrokes = 115;

// Option name to value, while the arguments are walked.
using optionStore = std::map<std::string, int, std::less<>>;


bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a non-empty run of ASCII digits. Saturates far beyond any
// range the grammar checks, so a huge number is merely out of range.
std::optional<long long> digitsValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    // Digits stop being added once the value reaches 2^40, but the rest of the text is still
    // checked for being digits. The last step taken starts below 2^40 and so ends near 1.1e13 at
    // most, which long long holds with ease.
    if (value < (1LL << 40)) value = value * 10 + (c - '0');
  }
  return value;
}

// One sign is allowed and digits must follow: "+5" gives 5 and "-127" gives -127, while "-" leaves
// an empty text and "--5" leaves "-5", both of which digitsValue turns down.
std::optional<long long> signedValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<long long> value = digitsValue(text);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// Exactly 2 * count hexadecimal digits, as bytes.
std::optional<base::Bytes> hexBytes(std::string_view digits, std::size_t count) {
  if (digits.size() != 2 * count) return std::nullopt;
  base::Result<base::Bytes> bytes = base::HexDecode(digits);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Empty pieces are kept, so "a++b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which callers use when they take back(). The
// pieces are views into text and must not outlive it.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The needle must not be empty, because the search would then find it at the same place again and
// never advance. Removed text is not scanned again: taking "--" out of "----x" leaves "x", but a
// pair formed by joining the remains would stay.
std::string removeAll(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, start)) {
    out.append(text.substr(start, at - start));
    start = at + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

// The builder speaks of option names ("invalid --colour ..."); on the command
// line those names do not exist, so the dashes go.
base::Error builderRefusal(std::string_view command, const base::Error& err) {
  // Repeated modifiers show the path: "ctrl+ctrl+c" fails in parseSettings with a text about
  // "--modifiers", and comes out as an "invalid key value:" message that speaks of plain
  // "modifiers".
  return base::Errorf(kInvalidValue, command, removeAll(err.Text(), "--"));
}

// "--name" or "--name=value".
bool isOption(std::string_view arg, std::string_view name) {
  // The character after the name has to be "=", so "--layers" is not taken for --layer and ends up
  // among the unknown options.
  return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// The value of --layer or --device: after "=", or the next argument.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i,
                                       std::string_view name) {
  const std::string& arg = args[i];
  // The caller has checked the argument with isOption, so anything longer than the name has "="
  // next. "--layer=" yields an empty value here, not a missing one, and the caller's range check
  // turns it down.
  if (arg.size() > name.size()) return arg.substr(name.size() + 1);
  // Advancing i makes the caller's loop step over the value. The next argument is taken whatever
  // it looks like, even if it starts with a dash.
  if (i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

base::Result<> parseActionOption(commandWord command, const std::vector<std::string>& args,
                                 std::size_t& i, optionStore& options) {
  const std::string& arg = args[i];
  std::size_t eq = arg.find('=');
  std::string_view name = std::string_view(arg).substr(0, eq);
  const optionRule* rule = nullptr;
  for (const optionRule& r : kOptionRules) {
    // Both command and name have to match, so "--x" under macro is an unknown option even though
    // mouse has it.
    if (r.command == command && r.name == name) rule = &r;
  }
  if (rule == nullptr) return base::Errorf(kUnknownOption, base::QuoteExcerpt(arg));
  // The repeat is refused before its value is read, so i has not moved and the first value stays
  // as stored.
  if (options.contains(name)) return base::Errorf(kOptionOnce, name);
  std::string value;
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else if (i + 1 < args.size()) {
    // A leading dash does not end the option here, which lets "--x -5" work as well as "--x=-5".
    // With no argument left, value stays empty and signedValue yields nothing, so a missing value
    // gets the same range message as a wrong one.
    value = args[++i];
  }
  std::optional<long long> number = signedValue(value);
  if (!number || *number < rule->min || *number > rule->max) {
    return base::Errorf(kOptionRange, name, rule->min, rule->max);
  }
  options.emplace(std::string(name), static_cast<int>(*number));
  return {};
}

int storedOr(const optionStore& options, std::string_view name, int fallback) {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

base::Result<> parseFirmware(publicCommand& cmd, const std::vector<std::string>& values) {
  if (values.empty()) {
    // Without an action the command means check, but --help together with --device and no action
    // is refused, as parsePositionals does for the commands that need a value.
    if (cmd.help && cmd.deviceGiven()) return base::Errorf(kDeviceNeedsValue);
    cmd.firmwareAction = kFirmwareActions[0];
    return {};
  }
  if (values.size() > 1) return base::Errorf(kFirmwareOneAction);
  std::string action = base::ToLowerASCII(values[0]);
  if (!listed(kFirmwareActions, action)) return base::Errorf(kFirmwareAction, base::QuoteExcerpt(values[0]));
  cmd.firmwareAction = action;
  return {};
}

// Splits the combination and rebuilds it in the form parseSettings takes: "Ctrl+Shift+F13" is
// lower-cased, its last part becomes the key "f13", and the rest becomes the modifiers
// "ctrl,shift". The order of the modifiers does not matter, but the key has to come last.
base::Result<> parseKeyValue(publicCommand& cmd, const std::vector<std::string>& values) {
  if (values.size() != 1) return base::Errorf(kKeyOneValue);
  std::string combination = base::ToLowerASCII(values[0]);
  if (combination == kNoAction) {
    // The no-action word sets only this flag and leaves settingChanges empty, so code that runs a
    // key command has to look at clear as well as at the changes.
    cmd.clear = true;
    return {};
  }
  std::vector<std::string_view> parts = splitAll(combination, '+');
  // The last part is always the key, so "ctrl+shift" asks for a key named shift.
  std::string key = base::canonicalKeyName(parts.back());
  if (!base::keyUsage(key)) return base::Errorf(kUnsupportedKey, base::QuoteExcerpt(key));
  parts.pop_back();
  std::string modifiers;
  for (std::string_view part : parts) {
    // Each modifier is checked here so that the message can name the one part that is wrong.
    // Repeats are not caught here; parseSettings refuses them when it gathers the bits.
    if (!base::modifierBit(part)) return base::Errorf(kInvalidModifier, base::QuoteExcerpt(part));
    if (!modifiers.empty()) modifiers += ',';
    modifiers += part;
  }
  // parseSettings leaves out a setting whose text is empty. Passing "none" makes a bare "f13"
  // carry modifiers 0 explicitly, where an empty text would leave the modifiers out of the
  // changes.
  if (modifiers.empty()) modifiers = "none";
  base::Result<base::Changes> changes = parseSettings(key, "", modifiers, "", "");
  if (!changes) return builderRefusal(commandName(cmd.command), changes.error());
  cmd.settingChanges = std::move(*changes);
  return {};
}

base::Result<> parseLedValue(publicCommand& cmd, const std::vector<std::string>& values) {
  if (values.size() != 1) return base::Errorf(kLedOneValue);
  std::optional<int> mode = base::ledModeValue(base::ToLowerASCII(values[0]));
  if (!mode) return base::Errorf(kLedMode, base::QuoteExcerpt(values[0]));
  cmd.ledMode = *mode;
  // isReadOnly tests this flag and not the mode number, so the two have to be set together.
  cmd.ledModeGiven = true;
  return {};
}

base::Result<> parseTriggerValue(publicCommand& cmd, const std::vector<std::string>& values) {
  if (values.size() != 1) return base::Errorf(kTriggerOneValue);
  std::optional<int> trigger = base::triggerValue(base::ToLowerASCII(values[0]));
  if (!trigger) return base::Errorf(kTriggerValue);
  cmd.settingChanges = {{std::string(base::kSettingTrigger), *trigger}};
  return {};
}

// Needs at least one value, since it reads values[0] at once; parsePositionals has already dealt
// with the empty list.
base::Result<> parseRgbValue(publicCommand& cmd, const std::vector<std::string>& values) {
  if (values.size() > 2) return base::Errorf(kRgbValues);
  std::string mode = base::ToLowerASCII(values[0]);
  std::optional<int> code = base::rgbModeCode(mode);
  if (!code) return base::Errorf(kRgbMode, base::QuoteExcerpt(values[0]));
  std::string_view colour;
  if (values.size() == 2) {
    if (!base::rgbModeTakesColour(*code)) return base::Errorf(kRgbNoColour, base::QuoteExcerpt(mode));
    // The length is tested before parseSettings sees the colour, because parseSettings takes an
    // empty text to mean that no colour was given and would accept an empty argument silently. Six
    // wrong characters such as "00zz00" pass the length test and are refused there instead.
    colour = values[1];
    // "#0000ff" is how the card shows a colour.
    if (colour.size() != 6 && !(colour.size() == 7 && colour.starts_with('#'))) return base::Errorf(kRgbColourLength);
  }
  base::Result<base::Changes> changes = parseSettings("", "", "", values[0], colour);
  if (!changes) return builderRefusal(commandName(cmd.command), changes.error());
  cmd.settingChanges = std::move(*changes);
  return {};
}

// Reads modifiers and at most one key, with the key in last place. "ctrl+c" gives one modifier bit
// and a usage, while "ctrl+shift" gives two bits and no key, which a key command would refuse. In
// "c+ctrl" the c is not last, so it is reported as an invalid modifier.
base::Result<base::Stroke> parseMacroStroke(std::string_view stroke) {
  // An empty stroke comes from a doubled or trailing comma: "a,,b" and "a," both reach this line
  // and refuse the whole macro.
  if (stroke.empty()) return base::Errorf(kMacroKey, base::QuoteExcerpt(stroke));
  std::vector<std::string_view> pieces = splitAll(stroke, '+');
  base::Stroke out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (std::optional<int> bit = base::modifierBit(piece)) {
      // A bit that is already set means the same modifier was written twice, as in "ctrl+ctrl+c".
      if (out.Modifiers & *bit) return base::Errorf(kInvalidModifier, base::QuoteExcerpt(piece));
      out.Modifiers |= *bit;
      continue;
    }
    if (i + 1 != pieces.size()) return base::Errorf(kInvalidModifier, base::QuoteExcerpt(piece));
    std::optional<int> usage = base::keyUsage(base::canonicalKeyName(piece));
    if (!usage) return base::Errorf(kMacroKey, base::QuoteExcerpt(stroke));
    out.Usage = *usage;
  }
  return out;
}

// Fills cmd in two forms. The strokes are stored for any macro that parses, while cmd.action is
// set only when no stroke carries modifiers, because a MultiAction holds bare key codes. Code that
// uses the result has to check macroHasModifiers before it relies on action.
base::Result<> parseMacroAction(publicCommand& cmd, std::string_view value, const optionStore& options) {
  int interval = storedOr(options, "--interval", kDefaultInterval);
  int repeat = storedOr(options, "--repeat", kDefaultRepeat);
  // Records that an option was typed, not that it differs from the default: "--repeat 1" sets the
  // flag although 1 is what storedOr would have returned anyway.
  cmd.macroOptionsGiven = !options.empty();
  std::vector<std::string_view> parts = splitAll(value, ',');
  // Strokes are counted before they are parsed, so an overlong list is refused for its length even
  // if it also holds an unknown key.
  if (parts.size() > kMaxMacroStrokes) return base::Errorf(kMacroLength);
  cmd.macroStrokeCount = static_cast<int>(parts.size());
  for (std::string_view part : parts) {
    base::Result<base::Stroke> stroke = parseMacroStroke(part);
    if (!stroke) return stroke.error();
    cmd.strokes.push_back(*stroke);
  }
  std::vector<std::uint8_t> keys;
  for (const base::Stroke& stroke : cmd.strokes) {
    // A modifiers-only stroke counts as modified: a plain key list cannot hold it.
    if (stroke.Modifiers != 0 || stroke.Usage == 0) cmd.macroHasModifiers = true;
    // A usage of 0 belongs to a stroke of modifiers alone and is not a key outside the basic
    // range, so it is excluded from this test.
    if (stroke.Usage != 0 && (stroke.Usage < base::kFirstKeyUsage || stroke.Usage > base::kLastBasicKeyUsage)) {
      cmd.macroBeyondBasicKeys = true;
    }
    keys.push_back(static_cast<std::uint8_t>(stroke.Usage));
  }
  // With modifiers present the macro lives in cmd.strokes only. The interval and repeat values are
  // not kept on this path; macroOptionsGiven is the one trace that they were typed.
  if (cmd.macroHasModifiers) return {};
  base::MultiAction action{interval, repeat, std::move(keys)};
  if (base::Result<> ok = base::checkMultiAction(action); !ok) return ok.error();
  cmd.action = std::move(action);
  return {};
}

// Tries the name first and then a raw usage written as 0x and exactly four hexadecimal digits. The
// caller has lower-cased the value, so "0X00E9" is accepted as well.
base::Result<> parseMediaAction(publicCommand& cmd, std::string_view value) {
  std::optional<int> usage = base::mediaUsage(value);
  if (!usage && value.starts_with("0x")) {
    // The two bytes are joined with the high one first: "0x00e9" gives 0x00 and 0xe9, so the usage
    // is 233. "0xe9" has two digits where four are needed and is refused as an unsupported action.
    if (std::optional<base::Bytes> raw = hexBytes(value.substr(2), 2)) usage = (*raw)[0] << 8 | (*raw)[1];
  }
  if (!usage) return base::Errorf(kMediaAction, base::QuoteExcerpt(value));
  base::MediaAction action{*usage};
  if (base::Result<> ok = base::checkMediaAction(action); !ok) return ok.error();
  cmd.action = action;
  return {};
}

// Buttons, movement and wheel end up in one action. The word "none" leaves the buttons at 0 so
// that the options alone describe the action, as in "mouse none --x 10". Whether the combination
// is allowed is left to checkMouseAction at the end.
base::Result<> parseMouseAction(publicCommand& cmd, std::string_view value, const optionStore& options) {
  base::MouseAction action{0, storedOr(options, "--x", 0), storedOr(options, "--y", 0),
                           storedOr(options, "--wheel", 0)};
  if (value == kWheelUp || value == kWheelDown) {
    // The wheel words set the same field as --wheel, so giving both is refused even when they
    // agree, as in "wheelup --wheel 1".
    if (options.contains("--wheel")) return base::Errorf(kWheelTwice, value);
    action.Wheel = value == kWheelUp ? 1 : -1;
  } else if (value != kMouseNone) {
    for (std::string_view piece : splitAll(value, '+')) {
      std::optional<int> bit = base::mouseButtonBit(piece);
      // A button may appear once: in "left+left" the second piece finds its bit already set and is
      // reported like an unknown name.
      if (!bit || (action.Buttons & *bit)) return base::Errorf(kMouseButton, base::QuoteExcerpt(piece));
      action.Buttons |= *bit;
    }
  }
  if (base::Result<> ok = base::checkMouseAction(action); !ok) return ok.error();
  cmd.action = action;
  return {};
}

// Accepts one value, after parsePositionals has taken off any control name. Mouse has no test of
// its own and is what remains after macro and media, so another command sent here would be read as
// mouse buttons.
base::Result<> parseAction(publicCommand& cmd, const std::vector<std::string>& values,
                           const optionStore& options) {
  if (values.size() != 1) return base::Errorf(kOneAction, commandName(cmd.command));
  std::string value = base::ToLowerASCII(values[0]);
  if (cmd.command == commandWord::macro) return parseMacroAction(cmd, value, options);
  if (cmd.command == commandWord::media) return parseMediaAction(cmd, value);
  return parseMouseAction(cmd, value, options);
}

// rgb is the case left over after the three tests. It holds because parsePositionals has sent
// every other command elsewhere; a new command that falls through to this point would be parsed as
// an RGB mode.
base::Result<> parseValues(publicCommand& cmd, const std::vector<std::string>& values) {
  if (cmd.command == commandWord::key) return parseKeyValue(cmd, values);
  if (cmd.command == commandWord::led) return parseLedValue(cmd, values);
  if (cmd.command == commandWord::trigger) return parseTriggerValue(cmd, values);
  return parseRgbValue(cmd, values);
}

// Takes values by copy because a leading control name is erased from the list. The caller's own
// list stays whole, and parseArgs depends on that when it maps a corrected value back to its
// argument.
base::Result<> parsePositionals(publicCommand& cmd, std::vector<std::string> values, const optionStore& options) {
  if (cmd.command == commandWord::firmware) return parseFirmware(cmd, values);
  if (cmd.command == commandWord::exportLayout) {
    if (!values.empty()) return base::Errorf(kExportNoValue);
    return {};
  }
  if (cmd.command == commandWord::doctor) {
    if (!values.empty()) return base::Errorf(kDoctorNoValue);
    return {};
  }
  if (cmd.command == commandWord::apply && !values.empty()) {
    if (values.size() > 1) return base::Errorf(kApplyOneFile);
    // An empty name names no file, just as a missing one does.
    if (values[0].empty()) return missingCommandValueError(cmd.command);
    cmd.layoutFile = values[0];
    return {};
  }
  // The control name is optional. In "key key3 f13" the first value is recognised and removed,
  // leaving "f13" as the value; in "key f13" it is not a control name and stays. A control name
  // with nothing after it counts as a missing value.
  if (isControlCommand(cmd.command) && !values.empty()) {
    if (std::optional<std::string> control = parseControlName(values[0])) {
      cmd.control = std::move(*control);
      cmd.controlGiven = true;
      if (values.size() == 1) return missingCommandValueError(cmd.command);
      values.erase(values.begin());
    }
  }
  if (values.empty()) {
    // Options that only make sense with a value are reported before help, so
    // "key --help --device 2" does not look like it meant something.
    if (cmd.deviceGiven()) return base::Errorf(kDeviceNeedsValue);
    if (cmd.layerGiven) return base::Errorf(kLayerNeedsValue);
    if (!options.empty()) return base::Errorf(kOptionsNeedAction, commandName(cmd.command));
    // Help without a value is accepted, but this comes after the checks above, so a stray
    // --device, --layer or action option is still refused with --help present.
    if (cmd.help) return {};
    return missingCommandValueError(cmd.command);
  }
  if (cmd.command == commandWord::mouse || cmd.command == commandWord::media || cmd.command == commandWord::macro) {
    return parseAction(cmd, values, options);
  }
  return parseValues(cmd, values);
}

// A bus number, a dash and port numbers joined by dots, as sysfs names a USB
// device ("1-3", "1-3.2"); never a device number, which has no dash.
bool isUSBPath(std::string_view text) {
  // "1-3.2" splits at the first dash into "1" and "3.2", and the ports split again into "3" and
  // "2". A second dash stays inside a port field and fails the digit test, as a dot before the
  // dash fails in the bus field. Leading zeros are refused, so "1-03" is no path.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  std::vector<std::string_view> fields = splitAll(text.substr(dash + 1), '.');
  fields.insert(fields.begin(), text.substr(0, dash));
  return std::ranges::all_of(fields, [](std::string_view f) { return !f.empty() && f[0] != '0' && digitsValue(f); });
}

base::Error withSuggestion(base::Error refusal, std::string_view meant) {
  // The text is composed before refusal is moved from in the next statement; the other order could
  // read an emptied error.
  std::string text = refusal.Text() + "\n" + base::Messagef(kDidYouMean, base::QuoteExcerpt(meant));
  return base::WrapIn(std::move(refusal), std::move(text));
}

std::string replaceAny(std::string_view text, std::string_view chars, char with) {
  std::string out(text);
  for (char& c : out) {
    if (chars.find(c) != std::string_view::npos) c = with;
  }
  return out;
}

// With nothing near enough the typed text comes back as it was. Callers take an unchanged value to
// mean that there is nothing to suggest.
std::string nearestOr(std::string_view typed, std::span<const std::string_view> known) {
  std::optional<std::string_view> meant = nearestName(typed, known);
  return std::string(meant ? *meant : typed);
}

// Characters typed where a combination or a button list wants "+"; a macro
// keeps "," between its strokes.
constexpr std::string_view kStraySeparators = "-_ ,";
constexpr std::string_view kStrayStrokeSeparators = "-_ ";

// Modifiers and one key joined with "+", each unknown name replaced by the
// nearest known one; a macro stroke may end in a modifier.
std::string correctCombination(std::string_view combination, bool modifierLast) {
  const std::vector<std::string_view> modifiers = namesOf({base::ModifierTable()});
  std::vector<std::string_view> keys = namesOf({base::KeyTable(), base::KeyAliasTable()});
  // Modifiers join the candidates for the last part only for macro strokes. A key command has to
  // end in a key, so offering "shift" there would produce a value that the parser refuses.
  if (modifierLast) keys.insert(keys.end(), modifiers.begin(), modifiers.end());
  std::vector<std::string_view> parts = splitAll(combination, '+');
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    if (i + 1 < parts.size()) {
      // Only names the parser does not know are replaced. A part that is already valid keeps its
      // spelling, so the suggestion differs from what was typed only where something was wrong.
      if (!base::modifierBit(part)) part = nearestOr(part, modifiers);
    } else if (!base::keyUsage(base::canonicalKeyName(part)) && !(modifierLast && base::modifierBit(part))) {
      part = nearestOr(part, keys);
    }
    if (i > 0) out += '+';
    out += part;
  }
  return out;
}

std::string correctButtons(std::string_view buttons) {
  if (listed(kMouseWords, buttons)) return std::string(buttons);
  std::vector<std::string_view> known = namesOf({base::MouseButtonTable()});
  std::vector<std::string_view> pieces = splitAll(buttons, '+');
  // parseMouseAction knows the whole-value words only when they stand alone, so they are
  // candidates for a single piece and not for a part of "left+...".
  if (pieces.size() == 1) known.insert(known.end(), std::begin(kMouseWords), std::end(kMouseWords));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '+';
    out += base::mouseButtonBit(pieces[i]) ? std::string(pieces[i]) : nearestOr(pieces[i], known);
  }
  return out;
}

// The value as it was probably meant, lower-cased: names of key, modifier,
// media action, mouse button and lighting mode within two edits of a known
// one replaced by it, stray separators taken for "+".
std::string correctValue(commandWord command, std::string_view typed) {
  const std::string value = base::ToLowerASCII(typed);
  switch (command) {
    case commandWord::key:
      // The separators are replaced before the names are corrected: "ctrl-c" becomes "ctrl+c",
      // whose parts are both known and stay as they are. In the other order the whole text would
      // be matched as one key name.
      return correctCombination(replaceAny(value, kStraySeparators, '+'), false);
    case commandWord::macro: {
      const std::string strokes = replaceAny(value, kStrayStrokeSeparators, '+');
      // Each stroke is corrected separately, with the commas put back between them, so
      // "ctrl-c,ctrl-v" becomes "ctrl+c,ctrl+v" with its two strokes intact.
      std::vector<std::string_view> parts = splitAll(strokes, ',');
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "," : "") + correctCombination(parts[i], true);
      return out;
    }
    case commandWord::mouse:
      return correctButtons(replaceAny(value, kStraySeparators, '+'));
    case commandWord::media:
      // A raw usage is a number, and replacing it with the closest media name would change its
      // meaning, so it is left alone.
      if (value.starts_with("0x")) return value;
      return nearestOr(value, namesOf({base::MediaTable()}));
    case commandWord::rgb:
      return nearestOr(value, namesOf({base::RgbModeTable()}));
    case commandWord::led:
      return nearestOr(value, namesOf({base::LedModeTable()}));
    // These words get no correction: the value falls through to the return below in lower case
    // only, and correctionOf then reports nothing to suggest.
    case commandWord::none:
    case commandWord::trigger:
    case commandWord::firmware:
    case commandWord::exportLayout:
    case commandWord::apply:
    case commandWord::doctor:
      break;
  }
  return value;
}

// A word of the command line as it was probably meant: the index of the
// argument and its replacement.
struct fix {
  std::size_t at;
  std::string meant;
};

// What a refused value most likely meant, lower-cased: the value with its
// mistyped names corrected, or, before a value, the nearest control name.
// at is the index among the values; parsePublic offers the fix only when
// the grammar accepts it.
std::optional<fix> correctionOf(commandWord command, const std::vector<std::string>& values) {
  std::size_t at = 0;
  // A control command with several values should start with a control name, so that one is
  // examined first. With a single value there is no control to correct and the value itself is
  // looked at.
  if (isControlCommand(command) && values.size() > 1) {
    const std::string first = base::ToLowerASCII(values[0]);
    if (!parseControlName(first)) {
      const std::vector<std::string> controls = ControlNames();
      const std::vector<std::string_view> known(controls.begin(), controls.end());
      std::string control = nearestOr(first, known);
      // key13 or knob5-left is a control the pads lack, not a typing mistake.
      auto letters = [](std::string text) {
        std::erase_if(text, isDigit);
        return text;
      };
      // Compares the names without their digits. For "key13" the nearest name also leaves "key",
      // so nothing is suggested. The same test covers the case where nothing was near, since
      // nearestOr then returns first itself.
      if (letters(control) == letters(first)) return std::nullopt;
      return fix{0, std::move(control)};
    }
    at = 1;
  }
  // Reached with an empty list when the refusal was about a missing value; there is nothing to
  // correct then.
  if (at >= values.size()) return std::nullopt;
  std::string corrected = correctValue(command, values[at]);
  // The parsers ignore case in these values, so a difference in case alone was not the reason for
  // the refusal and is not worth suggesting.
  if (corrected == base::ToLowerASCII(values[at])) return std::nullopt;
  return fix{at, std::move(corrected)};
}

}  // namespace

// There is no default label, which lets a compiler that warns about unhandled enumerators point
// here when a command word is added. The enumerator exportLayout is typed as "export".
std::string_view commandName(commandWord word) {
  switch (word) {
    case commandWord::none:
      return "";
    case commandWord::key:
      return "key";
    case commandWord::trigger:
      return "trigger";
    case commandWord::macro:
      return "macro";
    case commandWord::mouse:
      return "mouse";
    case commandWord::media:
      return "media";
    case commandWord::rgb:
      return "rgb";
    case commandWord::led:
      return "led";
    case commandWord::firmware:
      return "firmware";
    case commandWord::exportLayout:
      return "export";
    case commandWord::apply:
      return "apply";
    case commandWord::doctor:
      return "doctor";
  }
  return "";
}

// Decides two things for a command: whether a control name may come before the value, and whether
// --layer is accepted. optionNames uses it too, so suggestions follow the same rule.
bool isControlCommand(commandWord word) {
  switch (word) {
    case commandWord::key:
    case commandWord::macro:
    case commandWord::mouse:
    case commandWord::media:
      return true;
    case commandWord::none:
    case commandWord::trigger:
    case commandWord::rgb:
    case commandWord::led:
    case commandWord::firmware:
    case commandWord::exportLayout:
    case commandWord::apply:
    case commandWord::doctor:
      return false;
  }
  return false;
}

std::optional<commandWord> commandFromName(std::string_view name) {
  // Walks the list of typed words and not the enumerators, so an empty name does not turn into
  // commandWord::none. The comparison is exact, which leaves "Key" unmatched and open to a
  // suggestion.
  for (commandWord word : kCommandWords) {
    if (commandName(word) == name) return word;
  }
  return std::nullopt;
}

// True only when no command word was given and nothing is pending. export and doctor answer false
// as well, because they have a command word; use changesPad to ask whether a command may write.
bool publicCommand::isReadOnly() const {
  return command == commandWord::none && settingChanges.empty() && !action && !ledModeGiven && !macroHasModifiers;
}

std::optional<int> parseBoundedInt(std::string_view text, int min, int max) {
  // A leading zero is refused except in "0" itself, so "key03" is not another spelling of key3.
  // Signs and blanks are refused by digitsValue.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::optional<long long> value = digitsValue(text);
  if (!value || *value < min || *value > max) return std::nullopt;
  return static_cast<int>(*value);
}

base::Result<int> parseDeviceNumber(std::string_view text) {
  std::optional<long long> value;
  // Requiring 1 to 9 as the first character rules out 0, "07", signs and the empty text in one
  // test. The INT_MAX test below then has to come before the cast, since digitsValue can return
  // more than an int holds.
  if (!text.empty() && text[0] >= '1' && text[0] <= '9') value = digitsValue(text);
  if (!value || *value > INT_MAX) return base::Errorf(kDeviceNumber);
  return static_cast<int>(*value);
}

std::optional<std::string> parseControlName(std::string_view text) {
  std::string name = base::ToLowerASCII(text);
  std::string_view rest = name;
  if (rest.starts_with("key")) {
    // An empty rest gives no number, so "key" alone is not a control, and neither is "key13",
    // which is above the limit.
    if (parseBoundedInt(rest.substr(3), 1, kKeyControls)) return name;
    return std::nullopt;
  }
  if (!rest.starts_with("knob")) return std::nullopt;
  rest.remove_prefix(4);
  // The knob number is optional, so "knob-left" and "knob2-left" are both names. In "knob5-left"
  // the 5 is not taken off, and "5-left" then matches no suffix.
  if (!rest.empty() && rest[0] >= '1' && rest[0] <= '0' + kKnobs) rest.remove_prefix(1);
  if (listed(kKnobSuffixes, rest)) return name;
  return std::nullopt;
}

// These views cover constant arrays with static storage, so a caller may hold on to them. They are
// the same tables the parser reads, so text built from them matches what is accepted.
std::span<const commandWord> CommandWords() { return kCommandWords; }
std::span<const optionRule> ActionOptions() { return kOptionRules; }
std::span<const std::string_view> FirmwareActions() { return kFirmwareActions; }
std::span<const std::string_view> MouseWords() { return kMouseWords; }
std::span<const std::string_view> KeyWords() { return kKeyWords; }

// Produces the names that parseControlName accepts, and has to be changed with it. There are 27:
// twelve keys, then three suffixes for each of five knob forms, where knob 0 stands for the form
// without a number, such as "knob-left".
std::vector<std::string> ControlNames() {
  std::vector<std::string> names;
  for (int n = 1; n <= kKeyControls; ++n) names.push_back(fmt::format("key{}", n));
  for (int knob = 0; knob <= kKnobs; ++knob) {
    for (std::string_view suffix : kKnobSuffixes) {
      names.push_back(knob == 0 ? fmt::format("knob{}", suffix) : fmt::format("knob{}{}", knob, suffix));
    }
  }
  return names;
}

base::Error missingCommandValueError(commandWord command) {
  for (const missingValue& row : kMissingValues) {
    if (row.command == command) return base::Error(std::string(row.message));
  }
  return unknownCommand(commandName(command));
}

// An empty argument means that the setting was not given and is left out of the result, which is
// how parseKeyValue and parseRgbValue each fill in only their own settings. The first bad argument
// ends the call, and the gathered set is checked as a whole before it is returned.
base::Result<base::Changes> parseSettings(std::string_view key, std::string_view trigger,
                                          std::string_view modifiers, std::string_view lighting,
                                          std::string_view colour) {
  base::Changes changes;
  if (!key.empty()) {
    std::optional<int> usage = base::keyUsage(base::canonicalKeyName(key));
    if (!usage) return base::Errorf(kBuilderKey, base::QuoteExcerpt(key));
    changes[std::string(base::kSettingKey)] = *usage;
  }
  if (!trigger.empty()) {
    std::optional<int> value = base::triggerValue(base::ToLowerASCII(trigger));
    if (!value) return base::Errorf(kBuilderTrigger, base::QuoteExcerpt(trigger));
    changes[std::string(base::kSettingTrigger)] = *value;
  }
  if (!modifiers.empty()) {
    std::string lower = base::ToLowerASCII(modifiers);
    int bits = 0;
    // The word "none" skips the loop but still stores 0 below. It counts only when it stands
    // alone; inside a comma list it is looked up as a modifier.
    if (lower != "none") {
      for (std::string_view part : splitAll(lower, ',')) {
        std::optional<int> bit = base::modifierBit(part);
        // Testing the bit against those already gathered refuses a repeat such as "ctrl,ctrl",
        // which a plain OR would accept silently.
        if (!bit || (bits & *bit)) return base::Errorf(kBuilderModifiers, base::QuoteExcerpt(modifiers));
        bits |= *bit;
      }
    }
    changes[std::string(base::kSettingModifiers)] = bits;
  }
  if (!lighting.empty()) {
    std::optional<int> code = base::rgbModeCode(base::ToLowerASCII(lighting));
    if (!code) return base::Errorf(kBuilderLighting, base::QuoteExcerpt(lighting));
    changes[std::string(base::kSettingRgbMode)] = *code;
  }
  if (!colour.empty()) {
    std::string_view digits = colour;
    if (digits.starts_with('#')) digits.remove_prefix(1);
    // Exactly three bytes are needed after an optional "#": "#0000ff" gives 0, 0 and 255, stored
    // as red, green and blue in that order.
    std::optional<base::Bytes> rgb = hexBytes(digits, 3);
    if (!rgb) return base::Errorf(kBuilderColour, base::QuoteExcerpt(colour));
    changes[std::string(base::kSettingRed)] = (*rgb)[0];
    changes[std::string(base::kSettingGreen)] = (*rgb)[1];
    changes[std::string(base::kSettingBlue)] = (*rgb)[2];
  }
  if (base::Result<> ok = base::checkSettings(changes); !ok) return ok.error();
  return changes;
}

// Looks at the raw arguments without parsing them, so it can be asked about a command line that
// parsePublic refuses.
bool jsonRequested(const std::vector<std::string>& args) { return std::ranges::count(args, kJsonOption) > 0; }

namespace {

// A refused command line, and what the argument it concerns was probably
// meant to be.
struct refusal {
  base::Error error;
  std::optional<fix> meant;
  // A command word is offered as it is: the word alone may still lack its
  // value.
  bool offerAsIs = false;
};

using walked = std::expected<publicCommand, refusal>;

std::unexpected<refusal> refuse(base::Error error, std::optional<fix> meant = std::nullopt) {
  return std::unexpected(refusal{std::move(error), std::move(meant)});
}

// An option word: "-" alone is a value (standard input for apply).
bool isOptionWord(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }
bool isVersion(std::string_view arg) { return arg == "-V" || arg == "--version"; }

// The commands that may write to a pad, which a dry run stops before it does.
bool changesPad(commandWord command) {
  switch (command) {
    case commandWord::key:
    case commandWord::trigger:
    case commandWord::macro:
    case commandWord::mouse:
    case commandWord::media:
    case commandWord::rgb:
    case commandWord::led:
    case commandWord::firmware:
    case commandWord::apply:
      return true;
    case commandWord::none:
    case commandWord::exportLayout:
    case commandWord::doctor:
      return false;
  }
  return false;
}

// The options a command takes, or, for none, every option of any command;
// the names that suggestions come from.
std::vector<std::string_view> optionNames(std::optional<commandWord> command) {
  // --version is missing on purpose of the walk: parseArgs settles it before any option name is
  // looked up here, and after a command word it is refused as unknown.
  std::vector<std::string_view> names = {"--help", "-h", kJsonOption, kVerboseOption};
  // An absent command and commandWord::none differ: the first means the word is not known yet and
  // lists everything, the second means that none was typed and leaves out --device, which needs
  // one.
  const bool any = !command;
  if (any || isControlCommand(*command)) names.push_back("--layer");
  if (any || *command != commandWord::none) names.push_back("--device");
  if (any || changesPad(*command)) names.push_back("--dry-run");
  if (any || *command == commandWord::firmware) names.push_back(kNoRestoreOption);
  for (const optionRule& rule : kOptionRules) {
    if (any || rule.command == *command) names.push_back(rule.name);
  }
  return names;
}

// An option that consumes the next argument when it has no "=".
bool takesValue(std::string_view arg) {
  // An option written with "=" carries its value along, so the argument after it is not its value
  // and must not be skipped.
  if (arg.find('=') != std::string_view::npos) return false;
  if (arg == "--layer" || arg == "--device") return true;
  return std::ranges::any_of(kOptionRules, [&](const optionRule& rule) { return rule.name == arg; });
}

// "--device" as "device", so that the dashes count for no letters.
std::string_view withoutDashes(std::string_view option) {
  while (option.starts_with('-')) option.remove_prefix(1);
  return option;
}

// The unknown option arg with the nearest known name in place of its own,
// its value kept: "--devcie=2" as "--device=2".
std::optional<fix> optionFix(std::string_view arg, std::size_t at, std::optional<commandWord> command) {
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  std::vector<std::string_view> names = optionNames(command);
  std::vector<std::string_view> stems;
  // stems runs parallel to names, one entry for each. The index of the nearest stem is therefore
  // the index of the full name, dashes included, and adding to one list alone would pair the wrong
  // entries.
  for (std::string_view option : names) stems.push_back(withoutDashes(option));
  std::optional<std::string_view> nearest = nearestName(base::ToLowerASCII(withoutDashes(name)), stems);
  if (!nearest) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(std::ranges::find(stems, *nearest) - stems.begin());
  std::string meant(names[index]);
  if (eq != std::string_view::npos) meant += arg.substr(eq);
  return fix{at, std::move(meant)};
}

// A --device value as it was probably meant: a USB path copied with its
// sysfs directory, an interface (1-3:1.0), a slash, blanks or leading zeros.
std::optional<std::string> cleanDeviceValue(std::string_view value) {
  std::string text = base::TrimSpace(value);
  while (text.ends_with('/')) text.pop_back();
  // With trailing slashes already gone, the last slash ends the directory part:
  // "/sys/bus/usb/devices/1-3:1.0/" is now "1-3:1.0" after this step, and cutting at the colon
  // leaves "1-3".
  if (std::size_t slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  if (std::size_t colon = text.find(':'); colon != std::string::npos) text.erase(colon);
  std::string out;
  bool fieldStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A zero is dropped only at the start of a field and only when a digit follows. "01-003"
    // becomes "1-3", while the lone 0 in "1-0" stays and makes the path invalid.
    const bool zeroLeads = fieldStart && c == '0' && i + 1 < text.size() && isDigit(text[i + 1]);
    if (!zeroLeads) out += c;
    // Staying at the field start after a dropped zero is what lets a run such as "003" lose both
    // of its zeros.
    fieldStart = zeroLeads || c == '-' || c == '.';
  }
  // A value is offered only if the cleaning changed it and the result would be accepted, so text
  // that is no device at all gets no suggestion.
  if (out == value || !(isUSBPath(out) || parseDeviceNumber(out))) return std::nullopt;
  return out;
}

// Changes only how the result is written (--json) or what standard error
// carries (--verbose, which the entry takes), so it may stand anywhere.
bool isOutputOption(std::string_view arg) { return arg == kJsonOption || arg == kVerboseOption; }

// The --device value into cmd; a refusal offers the value as it was probably
// meant, in place of the argument at valueAt (the option's own, for
// "--device=...").
std::expected<void, refusal> takeDevice(publicCommand& cmd, const std::string& value, bool inOption,
                                        std::size_t valueAt) {
  // The path is tried first and stored apart from the number. The two forms cannot be confused,
  // since a path needs a dash and a number allows digits only.
  if (isUSBPath(value)) {
    cmd.devicePath = value;
    return {};
  }
  base::Result<int> device = parseDeviceNumber(value);
  if (device) {
    cmd.device = *device;
    return {};
  }
  std::optional<fix> meant;
  if (std::optional<std::string> clean = cleanDeviceValue(value)) {
    // The replacement has to fill the whole argument: for "--device=01" that is "--device=1", but
    // for a value in an argument of its own it is just "1".
    meant = fix{valueAt, inOption ? "--device=" + *clean : *clean};
  }
  return refuse(device.error(), std::move(meant));
}

// Where the command word stands: the first argument that is neither an
// option nor an option's value. Options before it are checked here as far
// as they can be without the command: a name that no command takes, or a
// value that --device or --layer never takes, is refused where it stands.
std::expected<std::size_t, refusal> findCommandWord(const std::vector<std::string>& args) {
  std::size_t word = 0;
  for (; word < args.size() && isOptionWord(args[word]); ++word) {
    const std::string& arg = args[word];
    // parseArgs has already handled version as the first argument apart from the output options,
    // so one found here follows another option and is not alone.
    if (isVersion(arg)) return refuse(base::Errorf(kVersionAlone));
    const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
    if (!listed(optionNames(std::nullopt), name)) {
      return refuse(base::Errorf(kUnknownOption, base::QuoteExcerpt(arg)), optionFix(arg, word, std::nullopt));
    }
    if (!takesValue(arg)) continue;
    if (word + 1 < args.size()) {
      // The value is tested against a throwaway command. parseArgs reads the same option again in
      // its own walk and stores it there, so keeping it here would only duplicate it.
      publicCommand scratch;
      const std::string& value = args[word + 1];
      if (arg == "--device") {
        if (auto taken = takeDevice(scratch, value, false, word + 1); !taken) return std::unexpected(taken.error());
      }
      if (arg == "--layer" && !parseBoundedInt(value, 1, 15)) return refuse(base::Errorf(kLayerRange));
    }
    // Steps over the option's value. For a lone "--device" this and the loop's own step leave word
    // at 2 with one argument present, so callers have to test word < args.size() and not equality.
    ++word;
  }
  return word;
}

// Version asks for nothing else: only the output options may stand beside it.
bool versionAlone(const std::vector<std::string>& args) {
  return std::ranges::count_if(args, [](const std::string& arg) { return !isOutputOption(arg); }) == 1;
}

walked parseArgs(const std::vector<std::string>& args) {
  publicCommand cmd;
  // The output options are skipped in the search, so "--json --version" is still a request for the
  // version.
  auto first = std::ranges::find_if(args, [](const std::string& arg) { return !isOutputOption(arg); });
  if (first != args.end() && isVersion(*first)) {
    if (!versionAlone(args)) return refuse(base::Errorf(kVersionAlone));
    cmd.version = true;
    cmd.json = std::ranges::count(args, kJsonOption) > 0;
    return cmd;
  }
  // The word is located before the walk because many options are allowed only for certain
  // commands. That is how "--layer 2 key f13" works although the option comes first.
  std::expected<std::size_t, refusal> found = findCommandWord(args);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::size_t word = *found;
  if (word < args.size()) {
    const std::string& typed = args[word];
    std::optional<commandWord> command = commandFromName(typed);
    if (!command) {
      std::vector<std::string_view> known;
      for (commandWord w : kCommandWords) known.push_back(commandName(w));
      // Command words are matched exactly, so "Key" is a typing mistake too.
      std::optional<std::string_view> meant = nearestName(base::ToLowerASCII(typed), known);
      refusal refused{unknownCommand(typed), std::nullopt, true};
      if (meant) refused.meant = fix{word, std::string(*meant)};
      return std::unexpected(std::move(refused));
    }
    cmd.command = *command;
  }

  optionStore options;
  std::vector<std::string> values;
  std::vector<std::size_t> valueAt;  // each value's index among the arguments
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Without a command word the index is at or past the end, so this test matches nothing and the
    // whole list is walked.
    if (i == word) continue;
    const std::string& arg = args[i];
    if (arg == kVerboseOption) continue;
    if (arg == kJsonOption) {
      if (cmd.json) return refuse(base::Errorf(kOptionOnce, kJsonOption));
      cmd.json = true;
    } else if (isHelp(arg)) {
      cmd.help = true;
    } else if (isOption(arg, "--layer")) {
      if (!isControlCommand(cmd.command)) return refuse(base::Errorf(kLayerCommands));
      if (cmd.layerGiven) return refuse(base::Errorf(kLayerOnce));
      std::optional<std::string> value = optionValue(args, i, "--layer");
      std::optional<int> layer = value ? parseBoundedInt(*value, 1, 15) : std::nullopt;
      if (!layer) return refuse(base::Errorf(kLayerRange));
      cmd.layer = *layer;
      cmd.layerGiven = true;
    } else if (isOption(arg, "--device")) {
      if (cmd.deviceGiven()) return refuse(base::Errorf(kDeviceOnce));
      // Remembered because optionValue may move i. If i is unchanged afterwards, the value sat in
      // the option's own argument, which takeDevice needs to know for its suggestion.
      const std::size_t at = i;
      std::optional<std::string> value = optionValue(args, i, "--device");
      if (!value) return refuse(base::Errorf(kDeviceNumber));
      if (auto taken = takeDevice(cmd, *value, i == at, i); !taken) return std::unexpected(taken.error());
    } else if (arg == "--dry-run") {
      if (!changesPad(cmd.command)) return refuse(base::Errorf(kDryRunCommands));
      if (cmd.dryRun) return refuse(base::Errorf(kDryRunOnce));
      cmd.dryRun = true;
    } else if (arg == kNoRestoreOption && cmd.command == commandWord::firmware) {
      if (cmd.noRestore) return refuse(base::Errorf(kOptionOnce, kNoRestoreOption));
      cmd.noRestore = true;
    } else if (isOptionWord(arg) || (arg == "-" && cmd.command != commandWord::apply)) {
      const std::size_t at = i;
      if (base::Result<> ok = parseActionOption(cmd.command, args, i, options); !ok) {
        const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
        std::optional<fix> meant;
        // A name is suggested only when the command lacks the typed one. If the name is right and
        // its value wrong or repeated, another name would not help.
        if (!listed(optionNames(cmd.command), name)) meant = optionFix(arg, at, cmd.command);
        return refuse(ok.error(), std::move(meant));
      }
    } else {
      values.push_back(arg);
      // Kept in step with values, because options and the command word leave gaps between the
      // values' places among the arguments.
      valueAt.push_back(i);
    }
  }
  if (cmd.command == commandWord::none) {
    if (cmd.deviceGiven()) return refuse(base::Errorf(kDeviceNeedsCommand));
    return cmd;
  }
  if (base::Result<> ok = parsePositionals(cmd, values, options); !ok) {
    std::optional<fix> meant = correctionOf(cmd.command, values);
    // correctionOf counts among the values. In "--json key ctrl-c" the value has index 0 there but
    // 2 among the arguments, and parsePublic replaces by argument index.
    if (meant) meant->at = valueAt[meant->at];
    return refuse(ok.error(), std::move(meant));
  }
  // Only an update has a layout to write back.
  if (cmd.noRestore && !cmd.help && cmd.firmwareAction != kFirmwareActions[1]) return refuse(base::Errorf(kNoRestoreUpdate));
  return cmd;
}

}  // namespace

base::Result<publicCommand> parsePublic(const std::vector<std::string>& args) {
  walked parsed = parseArgs(args);
  if (parsed) return *std::move(parsed);
  refusal& refused = parsed.error();
  if (!refused.meant) return std::move(refused.error);
  if (!refused.offerAsIs) {
    // A correction that the grammar would refuse as well is not offered.
    std::vector<std::string> mended = args;
    // One argument is replaced in a copy. If a second mistake remains, the mended line is refused
    // too, and the caller gets the first error without a suggestion.
    mended[refused.meant->at] = refused.meant->meant;
    if (!parseArgs(mended)) return std::move(refused.error);
  }
  return withSuggestion(std::move(refused.error), refused.meant->meant);
}

}  // namespace cli

/*
 * Holds the name tables for keys, modifiers, media usages, triggers, light modes, mouse buttons
 * and settings, and checks change values against fixed limits. Names become numbers through
 * LookupName, which scans a table; numbers become names through NameOf, or through keyName, which
 * subscripts the dense key table instead. The text builders stack on these: keySequence joins the
 * results of keyCombination, which uses modifierName and keyName. The checks return success or the
 * first error they meet, and checkAction picks the check for the type held. The tables are
 * constant, so no call depends on an earlier one.
 */
#include "base/message.h"
#include "base/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace base {

namespace {

// Indexed by usage - kFirstKeyUsage, so the reverse lookup is one subscript.
constexpr std::array<NamedValue, 142> kKeys{{
    {"a", 0x04}, {"b", 0x05}, {"c", 0x06}, {"d", 0x07}, {"e", 0x08}, {"f", 0x09},
    {"g", 0x0A}, {"h", 0x0B}, {"i", 0x0C}, {"j", 0x0D}, {"k", 0x0E}, {"l", 0x0F},
    {"m", 0x10}, {"n", 0x11}, {"o", 0x12}, {"p", 0x13}, {"q", 0x14}, {"r", 0x15},
    {"s", 0x16}, {"t", 0x17}, {"u", 0x18}, {"v", 0x19}, {"w", 0x1A}, {"x", 0x1B},
    {"y", 0x1C}, {"z", 0x1D},
    {"1", 0x1E}, {"2", 0x1F}, {"3", 0x20}, {"4", 0x21}, {"5", 0x22}, {"6", 0x23},
    {"7", 0x24}, {"8", 0x25}, {"9", 0x26}, {"0", 0x27},
    {"enter", 0x28}, {"esc", 0x29}, {"backspace", 0x2A}, {"tab", 0x2B}, {"space", 0x2C},
    {"minus", 0x2D}, {"equal", 0x2E}, {"leftbracket", 0x2F}, {"rightbracket", 0x30},
    {"backslash", 0x31}, {"nonushash", 0x32}, {"semicolon", 0x33}, {"apostrophe", 0x34},
    {"grave", 0x35}, {"comma", 0x36}, {"period", 0x37}, {"slash", 0x38},
    {"capslock", 0x39},
    {"f1", 0x3A}, {"f2", 0x3B}, {"f3", 0x3C}, {"f4", 0x3D}, {"f5", 0x3E}, {"f6", 0x3F},
    {"f7", 0x40}, {"f8", 0x41}, {"f9", 0x42}, {"f10", 0x43}, {"f11", 0x44}, {"f12", 0x45},
    {"printscreen", 0x46}, {"scrolllock", 0x47}, {"pause", 0x48}, {"insert", 0x49},
    {"home", 0x4A}, {"pageup", 0x4B}, {"delete", 0x4C}, {"end", 0x4D}, {"pagedown", 0x4E},
    {"right", 0x4F}, {"left", 0x50}, {"down", 0x51}, {"up", 0x52},
    {"numlock", 0x53},
    {"keypaddivide", 0x54}, {"keypadmultiply", 0x55}, {"keypadminus", 0x56},
    {"keypadplus", 0x57}, {"keypadenter", 0x58},
    {"keypad1", 0x59}, {"keypad2", 0x5A}, {"keypad3", 0x5B}, {"keypad4", 0x5C},
    {"keypad5", 0x5D}, {"keypad6", 0x5E}, {"keypad7", 0x5F}, {"keypad8", 0x60},
    {"keypad9", 0x61}, {"keypad0", 0x62},
    {"keypadperiod", 0x63},
    {"nonusbackslash", 0x64}, {"application", 0x65}, {"power", 0x66}, {"keypadequal", 0x67},
    {"f13", 0x68}, {"f14", 0x69}, {"f15", 0x6A}, {"f16", 0x6B}, {"f17", 0x6C}, {"f18", 0x6D},
    {"f19", 0x6E}, {"f20", 0x6F}, {"f21", 0x70}, {"f22", 0x71}, {"f23", 0x72}, {"f24", 0x73},
    {"execute", 0x74}, {"help", 0x75}, {"menu", 0x76}, {"select", 0x77}, {"stop", 0x78},
    {"again", 0x79}, {"undo", 0x7A}, {"cut", 0x7B}, {"copy", 0x7C}, {"paste", 0x7D},
    {"find", 0x7E},
    {"mute", 0x7F}, {"volumeup", 0x80}, {"volumedown", 0x81},
    {"lockingcapslock", 0x82}, {"lockingnumlock", 0x83}, {"lockingscrolllock", 0x84},
    {"keypadcomma", 0x85}, {"keypadequalas400", 0x86},
    {"international1", 0x87}, {"international2", 0x88}, {"international3", 0x89},
    {"international4", 0x8A}, {"international5", 0x8B}, {"international6", 0x8C},
    {"international7", 0x8D}, {"international8", 0x8E}, {"international9", 0x8F},
    {"lang1", 0x90}, {"lang2", 0x91},
}};

// Row i must hold kFirstKeyUsage + i, as row 26, "1", holds 4 + 26 = 0x1E. The last row must also
// hold kLastKeyUsage, so that the range isKeyUsage accepts ends exactly where the array does. A
// row inserted, dropped or swapped stops the build instead of shifting the names keyName gives.
constexpr bool keysAreDense() {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i].Value != kFirstKeyUsage + static_cast<int>(i)) return false;
  }
  return kKeys.back().Value == kLastKeyUsage;
}
static_assert(keysAreDense(), "the key table must cover every usage in order");

// Typed alias to the usage of the key it stands for.
constexpr std::array<NamedValue, 7> kAliases{{
    {"escape", 0x29},
    {"pgup", 0x4B},
    {"pgdn", 0x4E},
    {"arrowright", 0x4F},
    {"arrowleft", 0x50},
    {"arrowdown", 0x51},
    {"arrowup", 0x52},
}};

// Every bit of a HID modifier byte, left hand first. Only the left-hand four
// are typed on the command line; all eight are shown.
constexpr std::array<NamedValue, 8> kModifierNames{{
    {"ctrl", 0x01},
    {"shift", 0x02},
    {"alt", 0x04},
    {"super", 0x08},
    {"rctrl", 0x10},
    {"rshift", 0x20},
    {"ralt", 0x40},
    {"rsuper", 0x80},
}};
// The typed subset is a view of the first four rows, so their order matters. Their bits add up to
// 15, the upper limit for kSettingModifiers below.
constexpr std::span<const NamedValue> kModifiers = std::span(kModifierNames).first(4);

// "prev" before "previous": the first name of a usage is the one shown.
constexpr std::array<NamedValue, 24> kMedia{{
    {"play", 0x00B0},
    {"pause", 0x00B1},
    {"record", 0x00B2},
    {"fastforward", 0x00B3},
    {"rewind", 0x00B4},
    {"next", 0x00B5},
    {"prev", 0x00B6},
    {"previous", 0x00B6},
    {"stop", 0x00B7},
    {"eject", 0x00B8},
    {"playpause", 0x00CD},
    {"mute", 0x00E2},
    {"volumeup", 0x00E9},
    {"volumedown", 0x00EA},
    {"email", 0x018A},
    {"calculator", 0x0192},
    {"mycomputer", 0x0194},
    {"browser", 0x0196},
    {"search", 0x0221},
    {"home", 0x0223},
    {"back", 0x0224},
    {"forward", 0x0225},
    {"refresh", 0x0227},
    {"bookmarks", 0x022A},
}};

constexpr std::array<NamedValue, 3> kTriggers{{
    {"press", 1},
    {"release", 2},
    {"both", 3},
}};

constexpr std::array<NamedValue, 8> kRgbModes{{
    {"cycle-slow", 0},
    {"static", 1},
    {"breathe", 2},
    {"flash", 3},
    {"cycle-fast", 4},
    {"off", 5},
    {"held", 6},
    {"toggle", 7},
}};

constexpr std::array<NamedValue, 3> kLedModes{{
    {"off", 0},
    {"reactive", 1},
    {"cycle", 2},
}};

// Each button is one bit, so a set of buttons is their sum: left and middle are 5, and all three
// make 7, the limit in checkMouseAction.
constexpr std::array<NamedValue, 3> kMouseButtons{{
    {"left", 1},
    {"right", 2},
    {"middle", 4},
}};

// Also the list of known settings for checkSettings. A new setting needs a row here and in
// kSettingRanges: with only this one its value would go unchecked, with only the other it would be
// refused as unknown.
constexpr std::array<std::string_view, 7> kSettingOrder{
    kSettingKey, kSettingTrigger, kSettingModifiers, kSettingRgbMode,
    kSettingRed, kSettingGreen, kSettingBlue,
};

// Both limits are inclusive.
struct SettingRange {
  std::string_view Name;
  int Min;
  int Max;
};

// Same order as kSettingOrder: the first value out of range is the one reported.
constexpr std::array<SettingRange, 7> kSettingRanges{{
    {kSettingKey, kFirstKeyUsage, kLastKeyUsage},
    {kSettingTrigger, 1, 3},
    {kSettingModifiers, 0, 15},
    {kSettingRgbMode, 0, 7},
    {kSettingRed, 0, 255},
    {kSettingGreen, 0, 255},
    {kSettingBlue, 0, 255},
}};

constexpr int kMaxMultiKeys = 115;

constexpr std::string_view kEmptySettings = "at least one explicit settings field is required";
// The formats passed to Errorf must be constexpr, because their fields are counted against the
// arguments at compile time.
constexpr std::string_view kUnsupportedSetting = "unsupported setting {}={}";
constexpr std::string_view kBadMouse = "mouse requires buttons 0..7 and X, Y, wheel -127..127";
constexpr std::string_view kBadMedia = "media usage must be 0x0001..0x023c";
constexpr std::string_view kBadMulti = "multi requires interval 1..65535, repeat 1..255 and 1..115 keys";
constexpr std::string_view kBadMultiKey = "unsupported multi key {:02x}";

bool within(int value, int min, int max) { return value >= min && value <= max; }

Error unsupportedSetting(std::string_view name, int value) {
  return Errorf(kUnsupportedSetting, name, value);
}

}  // namespace

// The spans handed out here view constant arrays with static storage, so callers may keep them for
// the whole run.
std::span<const NamedValue> KeyTable() { return kKeys; }
std::span<const NamedValue> KeyAliasTable() { return kAliases; }
std::span<const NamedValue> ModifierTable() { return kModifiers; }
std::span<const NamedValue> ModifierNameTable() { return kModifierNames; }
std::span<const NamedValue> MediaTable() { return kMedia; }
std::span<const NamedValue> TriggerTable() { return kTriggers; }
std::span<const NamedValue> RgbModeTable() { return kRgbModes; }
std::span<const NamedValue> LedModeTable() { return kLedModes; }
std::span<const NamedValue> MouseButtonTable() { return kMouseButtons; }
std::span<const std::string_view> SettingOrder() { return kSettingOrder; }

// The match is exact, case included, so typed text has to be lower-cased before it gets here. A
// value of 0 is a valid hit, as for "off" in kLedModes; test the optional, not the number.
std::optional<int> LookupName(std::span<const NamedValue> table, std::string_view name) {
  for (const NamedValue& row : table) {
    if (row.Name == name) return row.Value;
  }
  return std::nullopt;
}

// The first row with the value wins, so 0x00B6 gives "prev" although "previous" maps to it too. An
// empty view means that no row has the value.
std::string_view NameOf(std::span<const NamedValue> table, int value) {
  for (const NamedValue& row : table) {
    if (row.Value == value) return row.Name;
  }
  return {};
}

// An alias goes through its usage to the table's own name: "PgUp" becomes "pgup", then 0x4B, then
// "pageup". Text that is no alias comes back lower-cased and unchecked, so the result may still be
// no key.
std::string canonicalKeyName(std::string_view typed) {
  std::string name = ToLowerASCII(typed);
  if (std::optional<int> usage = LookupName(kAliases, name)) return std::string(keyName(*usage));
  return name;
}

std::optional<int> keyUsage(std::string_view name) { return LookupName(kKeys, name); }

bool isKeyUsage(int usage) { return within(usage, kFirstKeyUsage, kLastKeyUsage); }
bool isBasicKey(int usage) { return within(usage, kFirstKeyUsage, kLastBasicKeyUsage); }

std::string_view keyName(int usage) {
  // The range check must come before the subscript: a usage below kFirstKeyUsage would turn into a
  // huge index in the cast.
  if (!isKeyUsage(usage)) return {};
  return kKeys[static_cast<std::size_t>(usage - kFirstKeyUsage)].Name;
}

std::optional<int> modifierBit(std::string_view name) { return LookupName(kModifiers, name); }
// Some names are in both the key and the media table with different numbers: "mute" is 0x00E2 here
// but 0x7F as a key. The caller has to know which kind it wants.
std::optional<int> mediaUsage(std::string_view name) { return LookupName(kMedia, name); }
std::string_view mediaName(int usage) { return NameOf(kMedia, usage); }
std::optional<int> triggerValue(std::string_view name) { return LookupName(kTriggers, name); }
std::string_view triggerName(int value) { return NameOf(kTriggers, value); }
std::optional<int> rgbModeCode(std::string_view name) { return LookupName(kRgbModes, name); }
std::string_view rgbModeName(int code) { return NameOf(kRgbModes, code); }
std::optional<int> ledModeValue(std::string_view name) { return LookupName(kLedModes, name); }
std::string_view ledModeName(int mode) { return NameOf(kLedModes, mode); }
std::optional<int> mouseButtonBit(std::string_view name) { return LookupName(kMouseButtons, name); }

std::string modifierName(int bits) {
  if (bits == 0) return "none";
  std::string out;
  // Walks all eight bits in table order, whatever the input: 0x12 gives "shift,rctrl".
  for (const NamedValue& m : kModifierNames) {
    if ((bits & m.Value) == 0) continue;
    if (!out.empty()) out += ",";
    out += m.Name;
  }
  return out;
}

// Modifiers 5 and usage 0x04 give "ctrl+alt+a". Usage 0 leaves the modifiers alone, so 0 and 0
// give "none".
std::string keyCombination(int modifiers, int usage) {
  std::string mods = modifierName(modifiers);
  std::ranges::replace(mods, ',', '+');
  if (usage == 0) return mods;
  std::string key(keyName(usage));
  // A usage outside the key table is still shown, as its number: 0x92 gives "0x92".
  if (key.empty()) key = fmt::format("0x{:02x}", usage);
  // Without this return a bare key would read "none+a", since modifierName spells out zero.
  if (modifiers == 0) return key;
  return mods + "+" + key;
}

// Commas part the strokes, which is why keyCombination replaces those inside one: ctrl with 0x06,
// then ctrl with 0x19, gives "ctrl+c,ctrl+v".
std::string keySequence(std::span<const Stroke> strokes) {
  std::string out;
  for (const Stroke& stroke : strokes) {
    if (!out.empty()) out += ",";
    out += keyCombination(stroke.Modifiers, stroke.Usage);
  }
  return out;
}

// Decides by exclusion, so a mode added to kRgbModes takes a colour unless its name is listed
// here. A code without a name takes none.
bool rgbModeTakesColour(int code) {
  std::string_view name = rgbModeName(code);
  return !name.empty() && name != "cycle-slow" && name != "cycle-fast" && name != "off";
}

// Known settings are checked first and in table order, so with both the trigger and red out of
// range the trigger is reported. A setting that is absent is skipped; only a wholly empty map is
// an error.
Result<> checkSettings(const Changes& changes) {
  if (changes.empty()) return Error(std::string(kEmptySettings));
  for (const SettingRange& range : kSettingRanges) {
    auto it = changes.find(std::string(range.Name));
    if (it == changes.end()) continue;
    bool ok = within(it->second, range.Min, range.Max);
    if (range.Name == kSettingKey) ok = ok && isKeyUsage(it->second);
    if (!ok) return unsupportedSetting(it->first, it->second);
  }
  // Names outside kSettingOrder are looked for only once the known values have passed. This loop
  // follows map order, so of several unknown names the alphabetically first is reported.
  for (const auto& [name, value] : changes) {
    bool known = false;
    for (std::string_view setting : kSettingOrder) known = known || setting == name;
    if (!known) return unsupportedSetting(name, value);
  }
  return {};
}

// Reuses the settings limits, and their order decides the error: a default action, all zeros, is
// refused for its key, because 0 lies below the first key usage.
Result<> checkKeyboardAction(const KeyboardAction& action) {
  return checkSettings(Changes{
      {std::string(kSettingTrigger), action.Trigger},
      {std::string(kSettingModifiers), action.Modifiers},
      {std::string(kSettingKey), action.Key},
  });
}

// Tests ranges only, not whether the values make sense together; an action of all zeros passes.
Result<> checkMouseAction(const MouseAction& action) {
  if (!within(action.Buttons, 0, 7) || !within(action.X, -127, 127) || !within(action.Y, -127, 127) ||
      !within(action.Wheel, -127, 127)) {
    return Error(std::string(kBadMouse));
  }
  return {};
}

Result<> checkMediaAction(const MediaAction& action) {
  if (!within(action.Usage, 0x0001, 0x023c)) return Error(std::string(kBadMedia));
  return {};
}

Result<> checkMultiAction(const MultiAction& action) {
  if (!within(action.Interval, 1, 65535) || !within(action.Repeat, 1, 255) || action.Keys.empty() ||
      action.Keys.size() > kMaxMultiKeys) {
    return Error(std::string(kBadMulti));
  }
  // Runs after the count check, and the first key outside the table is the one named: 0x03 gives
  // "unsupported multi key 03".
  for (std::uint8_t key : action.Keys) {
    if (!isKeyUsage(key)) return Errorf(kBadMultiKey, key);
  }
  return {};
}

Result<> checkAction(const Action& action) {
  return std::visit(
      [](const auto& value) -> Result<> {
        using T = std::decay_t<decltype(value)>;
        // Each type in the variant compiles only its own branch, so a type added to Action needs a
        // branch here too. The lambda spells out its return type because visit needs the same one
        // for every alternative.
        if constexpr (std::is_same_v<T, KeyboardAction>) return checkKeyboardAction(value);
        if constexpr (std::is_same_v<T, MouseAction>) return checkMouseAction(value);
        if constexpr (std::is_same_v<T, MediaAction>) return checkMediaAction(value);
        if constexpr (std::is_same_v<T, MultiAction>) return checkMultiAction(value);
      },
      action);
}

}  // namespace base

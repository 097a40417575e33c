// The words a user types and the numbers they stand for, and the checks that
// every change value passes before a device family sees it. The drivers read
// these tables too, which is why they live in base and not in cli.
//
// Every table is a constant array: nothing is built at start-up, and lookups
// are exact (callers lower-case first; key names also go through
// canonicalKeyName).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/actions.h"
#include "base/error.h"

namespace base {

struct NamedValue {
  std::string_view Name;
  int Value;
};

// HID keyboard usages (page 0x07) that have a name: every one from 0x04 to
// 0x91, one name each, in usage order.
inline constexpr int kFirstKeyUsage = 0x04;
inline constexpr int kLastKeyUsage = 0x91;
// The keys most pads accept: a..z through f24.
inline constexpr int kLastBasicKeyUsage = 0x73;

std::span<const NamedValue> KeyTable();
std::span<const NamedValue> KeyAliasTable();  // alias to the usage it stands for
std::span<const NamedValue> ModifierTable();  // typed; bit order: ctrl, shift, alt, super
// All eight bits of a modifier byte: the four above, then rctrl, rshift,
// ralt, rsuper.
std::span<const NamedValue> ModifierNameTable();
std::span<const NamedValue> MediaTable();
std::span<const NamedValue> TriggerTable();
std::span<const NamedValue> RgbModeTable();
std::span<const NamedValue> LedModeTable();
std::span<const NamedValue> MouseButtonTable();  // bit order: left, right, middle

// The value of an exact name in a table, or none.
std::optional<int> LookupName(std::span<const NamedValue> table, std::string_view name);
// The first name whose value is the given one, or "".
std::string_view NameOf(std::span<const NamedValue> table, int value);

// Lower-cases a typed key name and replaces an alias by its key-table name.
std::string canonicalKeyName(std::string_view typed);

std::optional<int> keyUsage(std::string_view name);  // exact key-table name
std::string_view keyName(int usage);  // "" for an unnamed usage
bool isKeyUsage(int usage);
// The keys most pads accept: usages 0x04 (a) to 0x73 (f24).
bool isBasicKey(int usage);

std::optional<int> modifierBit(std::string_view name);  // the typed names only
// "none" for 0, else the names of the set bits in table order joined with ",".
std::string modifierName(int bits);

// How every family shows a key combination: the modifier names joined with
// "+", then "+" and the key name: "ctrl+alt+f13". A usage without a name
// shows as "0x%02x"; usage 0 shows the modifiers alone ("shift", "none").
std::string keyCombination(int modifiers, int usage);
// The strokes through keyCombination joined with ",", each in its place:
// "rshift,b".
std::string keySequence(std::span<const Stroke> strokes);

std::optional<int> mediaUsage(std::string_view name);
std::string_view mediaName(int usage);  // 0x00B6 is "prev"; "" when unnamed

std::optional<int> triggerValue(std::string_view name);
std::string_view triggerName(int value);

std::optional<int> rgbModeCode(std::string_view name);
std::string_view rgbModeName(int code);
// cycle-slow, cycle-fast and off choose their own colours.
bool rgbModeTakesColour(int code);

std::optional<int> ledModeValue(std::string_view name);
std::string_view ledModeName(int mode);

std::optional<int> mouseButtonBit(std::string_view name);

// The seven setting names, in the order users see them everywhere.
inline constexpr std::string_view kSettingKey = "key";
inline constexpr std::string_view kSettingTrigger = "trigger";
inline constexpr std::string_view kSettingModifiers = "modifiers";
inline constexpr std::string_view kSettingRgbMode = "rgb-mode";
inline constexpr std::string_view kSettingRed = "red";
inline constexpr std::string_view kSettingGreen = "green";
inline constexpr std::string_view kSettingBlue = "blue";
std::span<const std::string_view> SettingOrder();

// Calls fn(name, value) for each setting present, in the setting order.
// Names outside the seven are skipped; checkSettings refuses them.
template <class Fn>
void ForEachSetting(const Changes& changes, Fn&& fn) {
  for (std::string_view name : SettingOrder()) {
    auto it = changes.find(std::string(name));
    if (it != changes.end()) fn(name, it->second);
  }
}

// The value checks; the first failure wins.
Result<> checkSettings(const Changes& changes);
Result<> checkKeyboardAction(const KeyboardAction& action);
Result<> checkMouseAction(const MouseAction& action);
Result<> checkMediaAction(const MediaAction& action);
Result<> checkMultiAction(const MultiAction& action);
Result<> checkAction(const Action& action);

}  // namespace base

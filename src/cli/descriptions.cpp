/*
 * Puts actions and layout sizes into short phrases, and names the kind of a mouse binding or
 * refuses it. An action is a variant: one visitor picks the text template by the type it holds and
 * takes names from the base tables. The functions keep no state between calls, so their order does
 * not matter.
 */
#include "cli/descriptions.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>
#include <vector>

#include "base/message.h"
#include "base/mouse.h"
#include "base/names.h"

namespace cli {

namespace {

constexpr std::string_view kKeyboardText = "keyboard {} ({})";
constexpr std::string_view kMediaNamed = "media {} (0x{:04x})";
constexpr std::string_view kMediaRaw = "media 0x{:04x}";
constexpr std::string_view kMouseText = "mouse {} (x={}, y={}, wheel={})";
constexpr std::string_view kMultiText = "multi {} (interval={} ms, repeat={})";
constexpr std::string_view kUnsupportedAction = "unsupported action";

constexpr std::string_view kWheelCombined = "{} does not combine mouse wheel with buttons or movement";
constexpr std::string_view kMouseEmpty = "{} mouse action requires buttons, movement or wheel";

// The separator is added once out holds text, so empty leading parts leave none behind: "", "a",
// "b" give "a+b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The mask is read in table order, not in the order of pressing; bits the table lacks are dropped.
std::string mouseButtons(int buttons) {
  std::vector<std::string> names;
  for (const base::NamedValue& b : base::MouseButtonTable()) {
    if (buttons & b.Value) names.emplace_back(b.Name);
  }
  return names.empty() ? "none" : joined(names, "+");
}

}  // namespace

std::string actionDescription(const base::Action& action) {
  // A variant left empty by a throwing assignment would make std::visit throw, so it gets the
  // fallback text.
  if (action.valueless_by_exception()) return std::string(kUnsupportedAction);
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, base::KeyboardAction>) {
          return base::Messagef(kKeyboardText, base::keyCombination(a.Modifiers, a.Key), base::triggerName(a.Trigger));
        } else if constexpr (std::is_same_v<T, base::MediaAction>) {
          std::string_view name = base::mediaName(a.Usage);
          return name.empty() ? base::Messagef(kMediaRaw, a.Usage) : base::Messagef(kMediaNamed, name, a.Usage);
        } else if constexpr (std::is_same_v<T, base::MouseAction>) {
          return base::Messagef(kMouseText, mouseButtons(a.Buttons), a.X, a.Y, a.Wheel);
        } else {
          // Whatever is none of the three types above lands here, so a type added to the variant
          // needs its own branch unless it has Keys, Interval and Repeat.
          std::vector<std::string> keys;
          for (std::uint8_t key : a.Keys) keys.emplace_back(base::keyName(key));
          return base::Messagef(kMultiText, joined(keys, ","), a.Interval, a.Repeat);
        }
      },
      action);
}

std::string actionDescription(const std::optional<base::Action>& action) {
  return action ? actionDescription(*action) : std::string(kUnsupportedAction);
}

std::string formatLayoutSummary(int keys, int knobs) {
  std::string summary = fmt::format("{} {}", keys, keys == 1 ? "key" : "keys");
  if (knobs == 0) return summary;
  return summary + fmt::format(", {} {}", knobs, knobs == 1 ? "knob" : "knobs");
}

base::Result<std::string_view> mouseEventKind(std::string_view product, int buttons, int x, int y, int wheel) {
  // Tested before the kind is chosen: wheel=1 with x=5 is refused, wheel=1 alone goes on.
  if (wheel != 0 && (buttons != 0 || x != 0 || y != 0)) return base::Errorf(kWheelCombined, product);
  const std::string_view kind = base::MouseKind(buttons, x, y, wheel);
  if (kind.empty()) return base::Errorf(kMouseEmpty, product);
  return kind;
}

}  // namespace cli

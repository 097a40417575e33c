// The words every family's card and change list share: what an action does,
// how a pad's layout reads, and which key or knob a control name points at.
// Families print these; none of them owns them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/actions.h"
#include "base/error.h"

namespace cli {

// Refusals and card words that more than one family's command code gives;
// a refusal that names the pad starts with its product name.
namespace words {
inline constexpr std::string_view kNoSuchControl = "{} does not support control {}";
inline constexpr std::string_view kBasicKeys = "{} supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only";
inline constexpr std::string_view kNoLed = "{} does not support led; use \"tessapad rgb\" instead";
inline constexpr std::string_view kNoMacroOptions = "{} does not support --interval or --repeat";
inline constexpr std::string_view kMediaAction = "{} does not support that media action";
inline constexpr std::string_view kNoTrigger = "{} does not support trigger (key release triggers)";
inline constexpr std::string_view kInvalidMedia = "invalid media action";
inline constexpr std::string_view kInvalidMouse = "invalid mouse action";
inline constexpr std::string_view kWriteOnly = "write-only";
inline constexpr std::string_view kNone = "none";
// The card's colour field, whose value carries its own swatch.
inline constexpr std::string_view kColourLine = "  {:<10} {}\n";
}  // namespace words

// "keyboard ctrl+shift+f13 (press)", "media volumeup (0x00e9)",
// "mouse left+middle (x=10, y=-3, wheel=0)", "multi a,b (interval=50 ms, repeat=2)".
std::string actionDescription(const base::Action& action);
// "unsupported action" when there is none.
std::string actionDescription(const std::optional<base::Action>& action);

// "12 keys, 3 knobs"; "1 key" for a pad without knobs.
std::string formatLayoutSummary(int keys, int knobs);

struct keyAndKnob {
  int Key = 0;   // 1..12, 0 for a knob control
  int Knob = 0;  // 1..4, 0 for a key control
  bool operator==(const keyAndKnob&) const = default;
};
// "key7" gives key 7; "knob-left" and "knob1-press" give knob 1; anything
// else gives neither.
keyAndKnob controlKeyAndKnobIndex(std::string_view control);

// Refuses a control beyond a pad's keys or knobs: "%s has %d keys; %s is not
// available" and the like, the product name first.
base::Result<> validateCH57Control(std::string_view product, int keys, int knobs, std::string_view control);

// What a mouse binding does: "wheel", "drag", "click" or "move"; refuses a
// wheel combined with buttons or movement, and an action that does nothing.
base::Result<std::string_view> mouseEventKind(std::string_view product, int buttons, int x, int y, int wheel);

}  // namespace cli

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

// The words every card and change list shares: what an action does and how a
// pad's layout reads.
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

// What a mouse binding does: "wheel", "drag", "click" or "move"; refuses a
// wheel combined with buttons or movement, and an action that does nothing.
base::Result<std::string_view> mouseEventKind(std::string_view product, int buttons, int x, int y, int wheel);

}  // namespace cli

// The rules a pad's mouse slot imposes on a mouse action, shared by every
// family that stores one: which buttons and deltas each action may carry,
// and the four payload values it is stored as.
#pragma once

#include <string_view>

#include "base/error.h"

namespace base {

struct MousePayload {
  int Buttons = 0;
  int DX = 0;
  int DY = 0;
  int Wheel = 0;
  bool operator==(const MousePayload&) const = default;
};

// What a stored mouse binding does: "wheel" when it turns the wheel (whatever
// else it holds), else "drag" for buttons with movement, "click" for buttons
// alone, "move" for movement alone, and "" for a binding that does nothing.
std::string_view MouseKind(int buttons, int dx, int dy, int wheel);

// action is "click", "drag", "move", "wheel", "wheel-up" or "wheel-down";
// wheel-up is stored as wheel 1 and wheel-down as -1. Any other action is
// refused with "unsupported <family> mouse action <quoted action>".
Result<MousePayload> EncodeMousePayload(std::string_view family, std::string_view action, int buttons, int dx,
                                        int dy, int wheel);

}  // namespace base

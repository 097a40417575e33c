// What a pad of keys and knobs allows, the same for every family that has
// them: whether a control exists on a pad of that size, and which mouse
// action the typed buttons, movement and wheel make. Each refusal starts
// with the pad's product name.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cli {

base::Result<> validatePadControl(std::string_view product, int keys, int knobs, std::string_view control);

struct padMouseEvent {
  std::string Action;  // "click", "drag", "move" or "wheel"
  int Buttons = 0;
  int DX = 0;
  int DY = 0;
  int Wheel = 0;
  bool operator==(const padMouseEvent&) const = default;
};

// The wheel goes alone; buttons with movement drag, without it click;
// movement alone moves; nothing at all is refused.
base::Result<padMouseEvent> padMouseEventFor(std::string_view product, int buttons, int x, int y, int wheel);

}  // namespace cli

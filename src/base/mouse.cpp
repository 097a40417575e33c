/*
 * Checks a named mouse action against the values given with it and turns it into a payload, or
 * reports the rule it broke. EncodeMousePayload goes from action name to values; MouseKind goes
 * the other way, from stored values to a kind. The way back is coarser: wheel-down is stored as
 * wheel -1 and reads back as "wheel".
 */
#include "base/message.h"
#include "base/mouse.h"

#include <fmt/format.h>

#include <string>

#include "base/text.h"

namespace base {

namespace {

constexpr const char* kMouseClick = "mouse click requires button bits 0x01..0x07 and zero deltas";
constexpr const char* kMouseDrag =
    "mouse drag requires button bits 0x01..0x07, non-zero DX/DY in -128..127, and no wheel";
constexpr const char* kMouseMove = "mouse move requires non-zero DX/DY in -128..127 and no buttons or wheel";
constexpr const char* kMouseWheel = "mouse wheel requires non-zero wheel delta in -128..127 and no buttons or movement";
constexpr const char* kMouseWheelDirection =
    "mouse wheel direction binding cannot include buttons, movement, or wheel delta";
// Must be constexpr, since Errorf checks the format at compile time: one field for the family, one
// for the quoted action.
constexpr const char* kMouseAction = "unsupported {} mouse action {}";

bool validSignedByte(int value) { return value >= -128 && value <= 127; }
bool validMouseButtons(int buttons) { return buttons >= 0x01 && buttons <= 0x07; }
// One delta may be zero but not both: 0 and -128 pass, 0 and 0 do not.
bool validMouseDeltaPair(int dx, int dy) { return validSignedByte(dx) && validSignedByte(dy) && (dx != 0 || dy != 0); }

}  // namespace

std::string_view MouseKind(int buttons, int dx, int dy, int wheel) {
  if (wheel != 0) return "wheel";
  if (buttons != 0) return (dx != 0 || dy != 0) ? "drag" : "click";
  if (dx != 0 || dy != 0) return "move";
  return "";
}

Result<MousePayload> EncodeMousePayload(std::string_view family, std::string_view action, int buttons, int dx,
                                        int dy, int wheel) {
  if (action == "click") {
    if (!validMouseButtons(buttons) || dx != 0 || dy != 0 || wheel != 0) return Error(kMouseClick);
    return MousePayload{buttons, 0, 0, 0};
  }
  if (action == "drag") {
    if (!validMouseButtons(buttons) || wheel != 0 || !validMouseDeltaPair(dx, dy)) return Error(kMouseDrag);
    return MousePayload{buttons, dx, dy, 0};
  }
  if (action == "move") {
    if (buttons != 0 || wheel != 0 || !validMouseDeltaPair(dx, dy)) return Error(kMouseMove);
    return MousePayload{0, dx, dy, 0};
  }
  if (action == "wheel") {
    if (buttons != 0 || dx != 0 || dy != 0 || !validSignedByte(wheel) || wheel == 0) return Error(kMouseWheel);
    return MousePayload{0, 0, 0, wheel};
  }
  if (action == "wheel-up" || action == "wheel-down") {
    // The direction is in the action's name, so a wheel value given as well is refused, even one
    // that agrees with it.
    if (buttons != 0 || dx != 0 || dy != 0 || wheel != 0) return Error(kMouseWheelDirection);
    return MousePayload{0, 0, 0, action == "wheel-up" ? 1 : -1};
  }
  return Errorf(kMouseAction, family, Quote(action));
}

}  // namespace base

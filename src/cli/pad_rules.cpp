/*
 * Refuses controls beyond a pad's key and knob counts, and sorts raw mouse values into one of four
 * named actions. The mouse tests go from wheel to buttons to movement, so each later one can rely
 * on the earlier values being zero.
 */
#include "cli/pad_rules.h"

#include <fmt/format.h>

#include "cli/descriptions.h"

namespace cli {

namespace {

constexpr const char* kTooFewKeys = "{} has {} keys; {} is not available";
constexpr const char* kTooFewKnobs = "{} has {} knob(s); {} is not available";
constexpr const char* kNoKnobs = "{} has 0 knobs; {} is not available";
constexpr const char* kWheelCombined = "{} does not combine mouse wheel with buttons or movement";
constexpr const char* kMouseEmpty = "{} mouse action requires buttons, movement or wheel";

}  // namespace

base::Result<> validatePadControl(std::string_view product, int keys, int knobs, std::string_view control) {
  keyAndKnob at = controlKeyAndKnobIndex(control);
  // An index may equal its count: with 6 keys, 6 passes and 7 is refused.
  if (keys < at.Key) return base::Error(fmt::format(kTooFewKeys, product, keys, control));
  if (knobs < at.Knob) {
    if (knobs >= 1) return base::Error(fmt::format(kTooFewKnobs, product, knobs, control));
    return base::Error(fmt::format(kNoKnobs, product, control));
  }
  return {};
}

base::Result<padMouseEvent> padMouseEventFor(std::string_view product, int buttons, int x, int y, int wheel) {
  if (wheel != 0) {
    if (buttons != 0 || x != 0 || y != 0) return base::Error(fmt::format(kWheelCombined, product));
    return padMouseEvent{"wheel", 0, 0, 0, wheel};
  }
  // Buttons 1 with x 5 make a drag; buttons 1 with no movement make a click.
  if (buttons != 0) return padMouseEvent{(x != 0 || y != 0) ? "drag" : "click", buttons, x, y, 0};
  if (x != 0 || y != 0) return padMouseEvent{"move", 0, x, y, 0};
  return base::Error(fmt::format(kMouseEmpty, product));
}

}  // namespace cli

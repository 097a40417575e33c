/*
 * Builds control names, maps them back to a key or knob number, and checks that number against a
 * pad's counts. A name that maps to neither passes the check, so success does not show that the
 * control exists.
 */
#include "pad/controls.h"

#include <fmt/format.h>

#include "base/message.h"

namespace pad {

namespace {

constexpr std::string_view kTooFewKeys = "{} has {} keys; {} is not available";
constexpr std::string_view kTooFewKnobs = "{} has {} knob(s); {} is not available";
constexpr std::string_view kNoKnobs = "{} has 0 knobs; {} is not available";

constexpr int kMaxKeys = 12;

}  // namespace

std::string KeyControl(int key) { return "key" + std::to_string(key); }

std::string KnobControl(int knob, std::string_view side) {
  std::string name = "knob" + std::to_string(knob) + "-";
  name += side;
  return name;
}

KeyAndKnob ControlKeyAndKnob(std::string_view control) {
  // Comparing with built names accepts exact spellings only: "key07" and "key13" match nothing and
  // end as {0, 0}.
  for (int key = 1; key <= kMaxKeys; ++key) {
    if (control == KeyControl(key)) return {key, 0};
  }
  for (std::string_view side : {"-left", "-press", "-right"}) {
    if (!control.ends_with(side)) continue;
    std::string_view knob = control.substr(0, control.size() - side.size());
    if (knob == "knob" || knob == "knob1") return {0, 1};
    if (knob == "knob2") return {0, 2};
    if (knob == "knob3") return {0, 3};
    if (knob == "knob4") return {0, 4};
  }
  return {0, 0};
}

base::Result<> CheckControl(std::string_view product, int keys, int knobs, std::string_view control) {
  KeyAndKnob at = ControlKeyAndKnob(control);
  // The number that does not apply is 0, so its test cannot fail: "knob2-left" on a pad with 1
  // knob gives {0, 2}, passes here and is refused below by 1 < 2.
  if (keys < at.Key) return base::Errorf(kTooFewKeys, product, keys, control);
  if (knobs < at.Knob) {
    if (knobs >= 1) return base::Errorf(kTooFewKnobs, product, knobs, control);
    return base::Errorf(kNoKnobs, product, control);
  }
  return {};
}

}  // namespace pad

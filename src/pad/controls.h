// Which key or knob a control name points at, and the refusal of a control
// beyond a pad's keys or knobs, shared by every driver and the command
// layer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pad {

struct KeyAndKnob {
  int Key = 0;   // 1..12, 0 for a knob control
  int Knob = 0;  // 1..4, 0 for a key control
  bool operator==(const KeyAndKnob&) const = default;
};
// The names of key 7 ("key7") and of a side of knob 2 ("knob2-left"): every
// card, layout and record is keyed by them.
std::string KeyControl(int key);
std::string KnobControl(int knob, std::string_view side);

// "key7" gives key 7; "knob-left" and "knob1-press" give knob 1; anything
// else gives neither.
KeyAndKnob ControlKeyAndKnob(std::string_view control);

// Refuses a control beyond a pad's keys or knobs: "%s has %d keys; %s is not
// available" and the like, the product name first.
base::Result<> CheckControl(std::string_view product, int keys, int knobs, std::string_view control);

}  // namespace pad

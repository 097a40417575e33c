// The change values that commands carry to the device families, and one row
// of a before-and-after change list. Every value here has passed the value
// checks in names.h before a family sees it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace base {

struct KeyboardAction {
  int Trigger = 0;
  int Modifiers = 0;
  int Key = 0;
  bool operator==(const KeyboardAction&) const = default;
};

struct MouseAction {
  int Buttons = 0;
  int X = 0;
  int Y = 0;
  int Wheel = 0;
  bool operator==(const MouseAction&) const = default;
};

struct MediaAction {
  int Usage = 0;
  bool operator==(const MediaAction&) const = default;
};

struct MultiAction {
  int Interval = 0;
  int Repeat = 0;
  std::vector<std::uint8_t> Keys;
  bool operator==(const MultiAction&) const = default;
};

using Action = std::variant<KeyboardAction, MouseAction, MediaAction, MultiAction>;

// One macro stroke as typed: modifier bits (ctrl 1, shift 2, alt 4, super 8)
// and a keyboard usage, 0 for a stroke of modifiers only.
struct Stroke {
  int Modifiers = 0;
  int Usage = 0;
  bool operator==(const Stroke&) const = default;
};

// Setting name to value. Walk it with ForEachSetting, never by map order:
// the setting order is part of what users see.
using Changes = std::map<std::string, int>;

struct changeView {
  std::string Setting;
  std::string Before;
  std::string After;
  bool operator==(const changeView&) const = default;
};

}  // namespace base

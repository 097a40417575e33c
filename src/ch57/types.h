// The shared records of the CH57x package.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/actions.h"
#include "pad/model.h"
#include "usb/candidate.h"

namespace ch57 {

using Candidate = usb::Candidate;
using DiscoveredCandidate = usb::DiscoveredCandidate;

using Control = std::string;
// The report dialect of a pad: the 8890's over usbfs, and the two of the
// K884x pads over hidraw (FE below layout kind 10, FD from it on).
enum class Variant { k8890, k884xFE, k884xFD };
using MediaUsage = int;
using MouseActionName = std::string;  // "click", "drag", "move", "wheel", "wheel-up", "wheel-down"
using MouseButtons = int;
using MouseModifier = int;
using SlotActionType = std::uint8_t;
using Report = std::array<std::uint8_t, 64>;
using Reports = std::vector<Report>;

using Stroke = base::Stroke;

struct MouseEvent {
  MouseActionName Action;
  MouseButtons Buttons = 0;
  int DX = 0;
  int DY = 0;
  int Wheel = 0;
  MouseModifier Modifier = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct SlotBinding {
  std::uint8_t Slot = 0;
  std::uint8_t Layer = 0;
  SlotActionType ActionType = 0;
  std::vector<Stroke> Strokes;
  std::uint16_t MediaUsage = 0;
  MouseEvent Mouse;
  bool operator==(const SlotBinding&) const = default;
};

struct LayoutInfo {
  int Keys = 0;
  int Knobs = 0;
  int Kind = 0;
  bool HasBindings = false;  // false: the device did not answer the settings query
  std::map<std::uint8_t, SlotBinding> Bindings;
};

struct ProbeResult {
  DiscoveredCandidate Candidate;
  pad::ProbeStatus Status = pad::ProbeStatus::refused;
  std::vector<std::uint8_t> Input;
  int InputLength = 0;
  std::vector<std::uint8_t> Descriptor;
  int DescriptorLength = 0;
  std::shared_ptr<LayoutInfo> Layout;  // K884x only
};

// What a write of prepared reports did: whether a write was attempted at all
// and how many reports the kernel took.
struct ApplyCount {
  bool Attempted = false;
  int Written = 0;
  // The kernel driver of the 8890's interface 1 could not be given back, so
  // the pad's keys may stay silent until it is plugged in again.
  bool DriverDetached = false;
  // A K884x pad's slots as its settings query gave them after the last
  // report, when the write asked for them and got them all.
  std::optional<std::map<std::uint8_t, SlotBinding>> ReadBack;
};

}  // namespace ch57

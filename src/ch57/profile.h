// How one CH57x pad's controls map to device slots: the two control tables,
// the profiles of both families, and the checks a profile passes before any
// report is built for it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "ch57/types.h"

namespace ch57 {

// Layout kinds from this value on speak the FD report dialect.
inline constexpr int kFirstFDLayoutKind = 10;

inline constexpr int kMaxLayer = 15;

struct SlotAndLayer {
  std::uint8_t Slot = 0;
  int Layer = 0;  // 1..15
  bool operator==(const SlotAndLayer&) const = default;
};

struct Profile {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  ch57::Variant Variant = ch57::Variant::k8890;
  int Layer = 0;  // 0 stands for layer 1
  std::map<Control, std::uint8_t> Controls;

  base::Result<> validate() const;
  base::Result<SlotAndLayer> slotAndLayer(const Control& control) const;
  // A three-key, one-knob 8890 pad takes modifiers on the first stroke of a
  // binding only.
  bool hasLimitedMultiStrokeModifiers() const;
};

struct ControlSlot {
  std::string_view Control;
  std::uint8_t Slot;
};

std::span<const ControlSlot> K8890ControlTable();
std::span<const ControlSlot> K884xControlTable();

// The slot of a control on a K884x pad, or none for an unknown control.
std::optional<std::uint8_t> K884xSlot(std::string_view control);

// The (left, press, right) slots of knob n (1..4) on a K884x pad. Knob 4
// sits on the slots right after the keys; knobs 1 to 3 follow it.
std::optional<std::array<std::uint8_t, 3>> K884xKnobSlots(int knob);

// The variant a K884x pad of this layout kind speaks.
ch57::Variant K884xVariant(int layoutKind);

// What a K884x pad is taken to have when its probe gave no layout.
LayoutInfo defaultK884xLayout(std::uint16_t pid);
// The LED index a K884x pad uses for the off, reactive and cycle modes; an
// 8890 pad takes the mode itself.
int k884xLEDModeByte(int ledMode);

Profile TwelveKeyThreeKnob(int layer);
Profile K884xProfile(std::uint16_t pid, int layoutKind, int layer);

}  // namespace ch57

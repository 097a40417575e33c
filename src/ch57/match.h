// Which USB devices are CH57x pads: the two families by identity, and the
// interface structure each must show before the tool will talk to it.
#pragma once

#include <cstdint>

namespace ch57 {

inline constexpr std::uint16_t kVIDWinChipHead = 0x1189;
inline constexpr std::uint16_t kVID514C = 0x514C;
inline constexpr std::uint16_t kPID8890 = 0x8890;

// Pads reached through usbfs on interface 1; no settings readback.
bool IsK8890Family(std::uint16_t vid, std::uint16_t pid);
// Pads reached through hidraw on interface 0; they report layout and slots.
bool IsK884xFamily(std::uint16_t vid, std::uint16_t pid);

}  // namespace ch57

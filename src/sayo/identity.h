// The USB identities of SayoDevice pads and their bootloaders. One vendor,
// three product families; the tables are the single source for matching,
// for the udev rules and for anything else that lists supported devices.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace sayo {

inline constexpr std::uint16_t kVendorID = 0x8089;

// Application firmware, first family.
inline constexpr std::array<std::uint16_t, 4> kV1FamilyPIDs{0x0002, 0x0003, 0x0004, 0x0005};
// Application firmware, second family (0x000D is not one of them).
inline constexpr std::array<std::uint16_t, 5> kV2FamilyPIDs{0x0009, 0x000A, 0x000B, 0x000C, 0x000E};
// The bootloader of a pad.
inline constexpr std::array<std::uint16_t, 3> kBootloaderPIDs{0x0006, 0x0007, 0x0008};

// The settings and bootloader protocols run on a plain HID interface (no
// boot subclass or protocol); boot keyboards and mice never carry them.
inline constexpr std::uint8_t kVendorInterfaceClass = 3;
inline constexpr std::uint8_t kVendorInterfaceSubclass = 0;
inline constexpr std::uint8_t kVendorInterfaceProtocol = 0;

// The product shown when a pad of this id names no product.
inline constexpr std::uint16_t kPID2x3P = 0x000C;

template <std::size_t N>
constexpr bool holds(const std::array<std::uint16_t, N>& table, std::uint16_t pid) {
  return std::find(table.begin(), table.end(), pid) != table.end();
}

constexpr bool IsV1Family(std::uint16_t pid) { return holds(kV1FamilyPIDs, pid); }
constexpr bool IsV2Family(std::uint16_t pid) { return holds(kV2FamilyPIDs, pid); }
constexpr bool IsSupportedPID(std::uint16_t vid, std::uint16_t pid) {
  return vid == kVendorID && (IsV1Family(pid) || IsV2Family(pid));
}
constexpr bool IsBootloaderPID(std::uint16_t vid, std::uint16_t pid) {
  return vid == kVendorID && holds(kBootloaderPIDs, pid);
}
constexpr bool IsSayoCandidatePID(std::uint16_t vid, std::uint16_t pid) {
  return IsSupportedPID(vid, pid) || IsBootloaderPID(vid, pid);
}

// The product folder of the vendor's firmware endpoint that serves a pad:
// a bootloader's is its application family's.
constexpr std::uint16_t ManifestPID(std::uint16_t productID) {
  switch (productID) {
    case 0x0006:
      return 2;
    case 0x0007:
      return 3;
    case 0x0008:
      return 4;
    default:
      return productID;
  }
}

// The product id a pad shows in its bootloader, where the tables know it: a
// bootloader's own, or that of the bootloader whose family the pad is.
constexpr std::optional<std::uint16_t> KnownBootloaderPID(std::uint16_t vid, std::uint16_t pid) {
  if (vid != kVendorID) return std::nullopt;
  for (std::uint16_t boot : kBootloaderPIDs) {
    if (boot == pid || ManifestPID(boot) == pid) return boot;
  }
  return std::nullopt;
}

}  // namespace sayo

// Byte strings, and the 16-bit values inside them: USB descriptors and most
// pad replies store them least significant byte first, some replies the
// other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

// The value at bytes at and at + 1; the caller has checked that both exist.
inline std::uint16_t LittleEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
inline std::uint16_t BigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

}  // namespace base

// Hexadecimal forms of bytes, as traces, messages and command lines write
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace base {

// Lower-case hexadecimal pairs, no separator ("af01").
std::string HexEncode(std::span<const std::uint8_t> bytes);
// Pairs separated by single spaces ("af 01"), as % x prints them.
std::string SpacedHex(std::span<const std::uint8_t> bytes);
Result<Bytes> HexDecode(std::string_view hex);
bool IsHexDigit(char c);
// The byte that two hexadecimal digits of either case spell, the first the
// high half; none when either is not a digit.
std::optional<std::uint8_t> HexByte(char high, char low);

}  // namespace base

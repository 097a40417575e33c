// The USB identity of the XFKEY One Key Max: the one product, and the
// interface whose hidraw node carries the settings protocol. Discovery, the
// node checks and the udev rules all read it from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace xfkey {

inline constexpr std::uint16_t kVendorID = 0xAF88;
inline constexpr std::uint16_t kProductID = 0x6688;
// Interfaces 0 to 2 are the keyboard, mouse and consumer-control reports.
inline constexpr int kVendorInterface = 3;
// The one device release (bcdDevice) whose descriptors discovery knows.
inline constexpr std::string_view kRevision = "0100";

}  // namespace xfkey

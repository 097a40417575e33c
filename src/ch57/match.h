// Which USB devices are CH57x pads: the two families by identity, the
// interface structure each must show before the tool will talk to it, and
// the parameters with which the shared USB discovery finds them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "usb/family.h"

namespace ch57 {

inline constexpr std::uint16_t kVIDWinChipHead = 0x1189;
inline constexpr std::uint16_t kVID514C = 0x514C;
inline constexpr std::uint16_t kPID8890 = 0x8890;
inline constexpr std::array<std::uint16_t, 2> kVendorIDs{kVIDWinChipHead, kVID514C};
// The K884x products, under either vendor id.
inline constexpr std::array<std::uint16_t, 8> kK884xPIDs{0x8830, 0x8831, 0x8832, 0x8833,
                                                         0x8840, 0x8842, 0x8850, 0x8851};
// The K884x settings exchange runs on this interface's hidraw node; the
// 8890 family is reached through the device's usbfs node instead.
inline constexpr int kK884xHidrawInterface = 0;
// LCKEY LCD modules reuse the CH57x identities but speak another protocol:
// a device of this product name (letter case and white space around it
// aside) is refused by discovery and left out of the udev rules.
inline constexpr std::string_view kLCKEYProduct = "LCKEY";

// Pads reached through usbfs on interface 1; no settings readback.
bool IsK8890Family(std::uint16_t vid, std::uint16_t pid);
// Pads reached through hidraw on interface 0; they report layout and slots.
bool IsK884xFamily(std::uint16_t vid, std::uint16_t pid);

// The vendor report both families carry: one vendor-defined collection with
// report ID 3, 64 bytes in and 64 bytes out. Nothing is written to a pad
// whose report descriptor differs from these bytes.
inline constexpr std::array<std::uint8_t, 36> kVendorReportDescriptor{
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x15,
    0x00, 0x26, 0x00, 0xFF, 0x75, 0x08, 0x95, 0x40, 0x81, 0x06, 0x09, 0x02,
    0x15, 0x00, 0x26, 0x00, 0xFF, 0x75, 0x08, 0x95, 0x40, 0x91, 0x06, 0xC0,
};
bool isVendorReportDescriptor(std::span<const std::uint8_t> bytes);

// The structure predicate: a device of either family with the interface
// layout its firmware has; any other device fails.
bool matchCandidateFamily(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                          const usb::interfaceRecords& records);

// The CH57x parameters of the shared discovery: at least two interfaces,
// the structure predicate, the LCKEY refusal, and the K884x hidraw node on
// interface 0 recognised by the vendor report descriptor.
const usb::Family& USBFamily();

}  // namespace ch57

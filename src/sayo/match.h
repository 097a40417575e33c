// Which USB devices are SayoDevice pads or their bootloaders: the vendor
// interface that carries the settings protocol, the report-descriptor
// signatures that tell the protocol generation, and the parameters with
// which the shared USB discovery finds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sayo/types.h"
#include "usb/family.h"

namespace sayo {

// Searched for anywhere in a report descriptor.
inline constexpr std::array<std::uint8_t, 9> kV2Signature{0x06, 0x11, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x21};
inline constexpr std::array<std::uint8_t, 9> kV1Signature{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02};
inline constexpr std::array<std::uint8_t, 9> kBootloaderSignature{0x06, 0xA0, 0xFF, 0x09, 0x01,
                                                                   0xA1, 0x01, 0x85, 0x02};

inline constexpr int kReportDescriptorLimit = 512;

// A plain HID interface with one interrupt OUT and one interrupt IN
// endpoint of 64 bytes each and a report descriptor of at least 20 bytes.
bool validVendorHIDInterface(const usb::interfaceRecord& record);

// The vendor interface of a SayoDevice candidate: interface 1 when it
// qualifies, else the first that does; nothing refuses the device.
std::optional<std::uint8_t> matchSayoCandidate(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                                               const usb::interfaceRecords& records);

bool IsBootloaderReportDescriptor(std::span<const std::uint8_t> descriptor);
// 2 for the second-generation signature; 1 for the first-generation one or
// a bootloader's (a bootloader speaks the first-generation framing).
std::optional<ProtocolVersion> DetectProtocolVersion(std::span<const std::uint8_t> descriptor);

// Compares with Unicode simple case folding, as "Bootloader" is recognised.
bool equalFold(std::string_view a, std::string_view b);

// The SayoDevice parameters of the shared discovery: one interface is
// enough, the structure predicate above, the Bootloader flag set once the
// product name is read, the vendor interface's hidraw node recognised by
// DetectProtocolVersion, and the exclusive lock taken after opening it.
const usb::Family& USBFamily();

base::Result<Candidate> MatchCandidate(const std::string& name, std::span<const std::uint8_t> descriptors);

}  // namespace sayo

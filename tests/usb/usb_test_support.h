// Families and descriptor pieces for the shared discovery's tests. The
// families here are small stand-ins with their own texts, so that a test
// shows which behaviour comes from the mechanism and which from a family.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"
#include "sim/models/ch57_descriptors.h"
#include "usb/family.h"

namespace usbtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kStructureRefusal = "descriptors of another structure";
inline constexpr const char* kProductRefusal = "refused product";
inline constexpr const char* kReportRefusal = "interface {} report descriptor differs from expected layout";

// Like the CH57x family: two interfaces at least, vendor 0x1189 or 0x514C,
// product "LCKEY" refused, hidraw on interface 0 with the vendor layout. A
// test bends it through its fields.
struct padFamily final : usb::Family {
  int least = 2;
  std::function<base::Result<>(usb::DiscoveredCandidate&)> productRule = [](usb::DiscoveredCandidate& c) -> base::Result<> {
    if (base::ToLowerASCII(c.ProductName) == "lckey") return base::Error(kProductRefusal);
    return {};
  };

  std::function<std::optional<std::uint8_t>(std::uint16_t, std::uint16_t, int, const usb::interfaceRecords&)>
      structure = [](std::uint16_t vid, std::uint16_t, int, const usb::interfaceRecords&) -> std::optional<std::uint8_t> {
    if (vid != 0x1189 && vid != 0x514C) return std::nullopt;
    return 0;
  };

  bool Serves(std::uint16_t vid) const override { return vid == 0x1189 || vid == 0x514C; }
  int LeastInterfaces() const override { return least; }
  std::optional<std::uint8_t> Structure(std::uint16_t vid, std::uint16_t pid, int count,
                                        const usb::interfaceRecords& records) const override {
    return structure(vid, pid, count, records);
  }
  std::string_view StructureRefusal() const override { return kStructureRefusal; }
  base::Result<> ProductRule(usb::DiscoveredCandidate& c) const override { return productRule(c); }
  int HidrawInterface(const usb::DiscoveredCandidate&) const override { return 0; }
  int ReportDescriptorLimit() const override { return 36; }
  bool ReportMatches(std::span<const std::uint8_t> d) const override {
    const Bytes& want = sim::ch57VendorReportDescriptor();
    return std::equal(d.begin(), d.end(), want.begin(), want.end());
  }
  std::string_view ReportRefusal() const override { return kReportRefusal; }
};

// Descriptor items, for bending a configuration one field at a time.
inline Bytes interfaceItem(std::uint8_t number, std::uint8_t endpoints, std::uint8_t cls = 3, std::uint8_t alt = 0) {
  return {9, 4, number, alt, endpoints, cls, 0, 0, 0};
}
inline Bytes hidItem(std::uint16_t reportLength = 36, std::uint8_t descriptors = 1, std::uint8_t type = 0x22) {
  return {9, 0x21, 0x11, 0x01, 0, descriptors, type, static_cast<std::uint8_t>(reportLength & 0xFF),
          static_cast<std::uint8_t>(reportLength >> 8)};
}
inline Bytes endpointItem(std::uint8_t address, std::uint16_t maxPacket = 64) {
  return {7, 5, address, 3, static_cast<std::uint8_t>(maxPacket & 0xFF), static_cast<std::uint8_t>(maxPacket >> 8), 1};
}

// The device descriptor and a configuration of count interfaces made of
// items, with a wTotalLength that fits.
inline Bytes descriptorSet(std::uint16_t vid, std::uint16_t pid, std::uint8_t count, const std::vector<Bytes>& items) {
  std::size_t bodyLength = 0;
  for (const Bytes& item : items) bodyLength += item.size();
  const auto total = static_cast<std::uint16_t>(9 + bodyLength);
  // Built byte by byte: g++ 12 at -O2 misreads range inserts here as
  // out-of-bounds copies.
  const std::uint8_t head[] = {18, 1, 0x10, 0x01, 0, 0, 0, 64,
                               static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
                               static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8),
                               0x23, 0x01, 1, 2, 0, 1,
                               9, 2, static_cast<std::uint8_t>(total & 0xFF), static_cast<std::uint8_t>(total >> 8),
                               count, 1, 0, 0xA0, 50};
  Bytes out;
  out.reserve(sizeof head + bodyLength);
  for (std::uint8_t b : head) out.push_back(b);
  for (const Bytes& item : items) {
    for (std::uint8_t b : item) out.push_back(b);
  }
  return out;
}

// A well-formed two-interface pad: interface 0 with an OUT and an IN
// endpoint, interface 1 with one IN endpoint.
inline std::vector<Bytes> twoInterfaceItems() {
  return {interfaceItem(0, 2), hidItem(36), endpointItem(0x01), endpointItem(0x81),
          interfaceItem(1, 1), hidItem(63), endpointItem(0x82, 8)};
}

}  // namespace usbtest

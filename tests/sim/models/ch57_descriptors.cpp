/*
 * Lays out a pad's USB descriptors from a list of interfaces and supplies the report descriptors
 * they refer to. Lengths and counts are computed from the list, and Ch57Pad answers report
 * descriptor requests from that same list, so the announced size and the bytes served agree even
 * after a test edits an interface.
 */
#include "sim/models/ch57_descriptors.h"

namespace sim {

namespace {

// USB sends the low byte first: 0x8890 becomes 0x90, 0x88.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

Bytes ch57Descriptors(const Ch57DeviceIdentity& identity, const std::vector<Ch57Interface>& interfaces) {
  Bytes out = {18, 1, 0x10, 0x01, 0, 0, 0, 64};
  put16(out, identity.vid);
  put16(out, identity.pid);
  put16(out, identity.revision);
  // String indexes for manufacturer and product, none for a serial number, then one configuration.
  out.insert(out.end(), {1, 2, 0, 1});

  // Collected separately because the configuration header in front of it states the total length.
  Bytes body;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const Ch57Interface& itf = interfaces[i];
    body.insert(body.end(), {9, 4, static_cast<std::uint8_t>(i), 0,
                             static_cast<std::uint8_t>(itf.endpoints.size()), 3, itf.subclass, itf.protocol, 0});
    // The HID descriptor sits between the interface and its endpoints, where hosts expect it; its
    // last field is the size of the report descriptor.
    body.insert(body.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
    put16(body, static_cast<std::uint16_t>(itf.reportDescriptor.size()));
    for (const Ch57Endpoint& ep : itf.endpoints) {
      body.insert(body.end(), {7, 5, ep.address, ep.attributes});
      put16(body, ep.maxPacketSize);
      body.push_back(ep.interval);
    }
  }
  out.insert(out.end(), {9, 2});
  // The total includes the 9-byte header itself. An interface with one endpoint takes 9 + 9 + 7 =
  // 25 bytes, so four of them give 109.
  put16(out, static_cast<std::uint16_t>(9 + body.size()));
  out.insert(out.end(), {static_cast<std::uint8_t>(interfaces.size()), 1, 0, 0xA0, 50});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Ch57Pad::reportDescriptor(int interfaceNumber) const {
  if (interfaceNumber < 0 || interfaceNumber >= static_cast<int>(interfaces.size())) return {};
  return interfaces[static_cast<std::size_t>(interfaceNumber)].reportDescriptor;
}

std::optional<ControlReply> Ch57Pad::reportDescriptorRequest(const SetupPacket& setup) const {
  constexpr std::uint8_t kGetDescriptor = 6;
  constexpr std::uint16_t kReportDescriptorType = 0x2200;
  // A standard request to an interface, with the descriptor type in the high byte of wValue and
  // index 0 in the low one; wIndex names the interface.
  if (setup.bmRequestType != 0x81 || setup.bRequest != kGetDescriptor || setup.wValue != kReportDescriptorType) {
    return std::nullopt;
  }
  Bytes descriptor = reportDescriptor(setup.wIndex);
  // Empty means an interface number out of range, or an interface whose descriptor a test has
  // emptied; both stall.
  if (descriptor.empty()) return ControlReply{true, {}};
  return ControlReply{false, descriptor};
}

// The static local is built on first use and lives until the program ends, so the returned
// reference stays valid.
const Bytes& ch57VendorReportDescriptor() {
  static const Bytes bytes = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x15,
                              0x00, 0x26, 0x00, 0xFF, 0x75, 0x08, 0x95, 0x40, 0x81, 0x06, 0x09, 0x02,
                              0x15, 0x00, 0x26, 0x00, 0xFF, 0x75, 0x08, 0x95, 0x40, 0x91, 0x06, 0xC0};
  return bytes;
}

const Bytes& ch57KeyboardReportDescriptor() {
  static const Bytes bytes = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                              0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                              0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19,
                              0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
  return bytes;
}

const Bytes& ch57MouseReportDescriptor() {
  static const Bytes bytes = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                              0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                              0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09,
                              0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
  return bytes;
}

const Bytes& ch57ConsumerReportDescriptor() {
  static const Bytes bytes = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00,
                              0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
  return bytes;
}

}  // namespace sim

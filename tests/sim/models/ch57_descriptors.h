// Descriptor sets of the CH57x pads as their firmware presents them, built
// from a short description of each interface so that a test can bend one
// field (an endpoint address, a packet size, an extra interface) and keep
// every length and count consistent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/models/usb_model.h"

namespace sim {

struct Ch57Endpoint {
  std::uint8_t address = 0;
  std::uint8_t attributes = 3;  // interrupt
  std::uint16_t maxPacketSize = 64;
  std::uint8_t interval = 1;
};

struct Ch57Interface {
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  Bytes reportDescriptor;
  std::vector<Ch57Endpoint> endpoints;
};

struct Ch57DeviceIdentity {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t revision = 0x0100;
};

// The 18-byte device descriptor followed by one configuration holding the
// interfaces in order, numbered from 0, each an HID interface.
Bytes ch57Descriptors(const Ch57DeviceIdentity& identity, const std::vector<Ch57Interface>& interfaces);

// The vendor report layout both CH57x families carry: report ID 3, 64 bytes
// in and 64 bytes out.
const Bytes& ch57VendorReportDescriptor();
const Bytes& ch57KeyboardReportDescriptor();
const Bytes& ch57MouseReportDescriptor();
const Bytes& ch57ConsumerReportDescriptor();

// What both CH57x pads share: a descriptor set built from their interfaces,
// the report descriptors behind them, the product name, and the answer to
// GET_DESCRIPTOR of a report descriptor.
class Ch57Pad : public UsbDeviceModel {
 public:
  Ch57Pad(Ch57DeviceIdentity deviceIdentity, std::vector<Ch57Interface> describedInterfaces)
      : identity(deviceIdentity), interfaces(std::move(describedInterfaces)) {}

  Bytes descriptors() const override { return ch57Descriptors(identity, interfaces); }
  Bytes reportDescriptor(int interfaceNumber) const override;
  std::optional<std::string_view> product() const override { return productName; }

  Ch57DeviceIdentity identity;
  std::string productName = "CH57x";
  // The interfaces as the firmware describes them; tests bend a field here
  // before plugging the pad in.
  std::vector<Ch57Interface> interfaces;

 protected:
  // The reply to GET_DESCRIPTOR of a report descriptor, or none for any
  // other request.
  std::optional<ControlReply> reportDescriptorRequest(const SetupPacket& setup) const;
};

}  // namespace sim

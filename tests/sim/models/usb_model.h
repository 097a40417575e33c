// A USB device as the host sees it on the wire: descriptors, answers to
// control requests, what it does with each OUT transfer, and the interrupt-IN
// reports it queues. Models know nothing of the tool's operation seams, so
// the in-process adapters and the real-kernel USB/IP emulator serve the same
// models.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

// The answer to a control transfer: data for IN (cut to wLength by the bus),
// or a stall.
struct ControlReply {
  bool stall = false;
  Bytes data;
};

class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel() = default;

  // The device descriptor (18 bytes) followed by the whole configuration, as
  // the sysfs "descriptors" attribute shows it.
  virtual Bytes descriptors() const = 0;
  // The report descriptor of an HID interface, empty for a non-HID one.
  virtual Bytes reportDescriptor(int interfaceNumber) const = 0;
  virtual std::optional<std::string_view> product() const { return std::nullopt; }

  // Standard requests (GET_DESCRIPTOR and friends) are answered from the
  // descriptors by the bus; everything else, class and vendor requests and
  // GET_DESCRIPTOR of a report descriptor included, reaches here.
  virtual ControlReply control(const SetupPacket& setup, const Bytes& outData) = 0;

  // An interrupt or bulk OUT transfer; false stalls it.
  virtual bool out(std::uint8_t endpoint, const Bytes& data) = 0;

  // The next queued interrupt-IN report of an endpoint, if any.
  virtual std::optional<Bytes> in(std::uint8_t endpoint) = 0;

  // What became of the last OUT transfer, for a bus that serves the model:
  // how many of the host's size bytes (a report number included) it took,
  // and how long after it the reply may be read.
  virtual std::size_t taken(std::size_t size) const { return size; }
  virtual std::chrono::milliseconds replyDelay() const { return std::chrono::milliseconds(0); }
};

}  // namespace sim

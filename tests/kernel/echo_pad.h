// The rig's own smallest device: one vendor HID interface with a 64-byte
// input and output report and no report numbers. Every output report comes
// back as an input report with its first byte incremented, so a test can
// tell an answer from an echo. reboot() makes it enumerate with the next
// product number, as a pad that restarts into another personality does.
#pragma once

#include <cstdint>
#include <deque>

#include "sim/models/usb_model.h"

namespace rig {

class EchoPad : public sim::UsbDeviceModel {
 public:
  static constexpr std::uint16_t kVendor = 0x1209;
  static constexpr std::uint16_t kProduct = 0x7e57;

  sim::Bytes descriptors() const override {
    const auto pid = static_cast<std::uint16_t>(kProduct + generation_);
    return {
        // Device: USB 1.10, vendor 1209, product 7e57 + generation, product string 1.
        0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x09, 0x12,
        static_cast<std::uint8_t>(pid & 0xff), static_cast<std::uint8_t>(pid >> 8), 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
        // Configuration 1: one interface, 41 bytes in all, bus powered, 100 mA.
        0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
        // Interface 0: HID, no subclass or protocol, two endpoints.
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
        // HID 1.10, one report descriptor of 34 bytes.
        0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00,
        // Interrupt IN 0x81 and OUT 0x01, 64 bytes, every 1 ms.
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,
        0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01,
    };
  }

  sim::Bytes reportDescriptor(int interfaceNumber) const override {
    if (interfaceNumber != 0) return {};
    // Vendor page, one 64-byte input and one 64-byte output report.
    return {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26,
            0xff, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x06, 0x09, 0x02, 0x15, 0x00,
            0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x06, 0xc0};
  }

  std::optional<std::string_view> product() const override { return "Rig Echo"; }

  sim::ControlReply control(const sim::SetupPacket& setup, const sim::Bytes&) override {
    // GET_DESCRIPTOR of the report descriptor; SET_IDLE is accepted.
    if (setup.bmRequestType == 0x81 && setup.bRequest == 0x06 && (setup.wValue >> 8) == 0x22) {
      return {false, reportDescriptor(setup.wIndex)};
    }
    if (setup.bmRequestType == 0x21 && setup.bRequest == 0x0a) return {false, {}};
    return {true, {}};
  }

  bool out(std::uint8_t endpoint, const sim::Bytes& data) override {
    if (endpoint != 0x01) return false;
    received.push_back(data);
    sim::Bytes reply = data;
    if (!reply.empty()) ++reply[0];
    replies_.push_back(reply);
    return true;
  }

  std::optional<sim::Bytes> in(std::uint8_t endpoint) override {
    if (endpoint != 0x81 || replies_.empty()) return std::nullopt;
    sim::Bytes next = replies_.front();
    replies_.pop_front();
    return next;
  }

  void reboot() { ++generation_; }

  std::vector<sim::Bytes> received;

 private:
  int generation_ = 0;
  std::deque<sim::Bytes> replies_;
};

}  // namespace rig

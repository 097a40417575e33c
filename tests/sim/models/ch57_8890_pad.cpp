#include "sim/models/ch57_8890_pad.h"

namespace sim {

namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetReport = 1;
constexpr std::uint16_t kReportDescriptorType = 0x2200;

}  // namespace

Ch578890Pad::Ch578890Pad()
    : interfaces{
          {1, 1, ch57KeyboardReportDescriptor(), {{0x81, 3, 8, 1}}},
          {0, 0, ch57VendorReportDescriptor(), {{k8890OutEndpoint, 3, 64, 1}}},
          {1, 2, ch57MouseReportDescriptor(), {{0x83, 3, 8, 1}}},
          {0, 0, ch57ConsumerReportDescriptor(), {{0x84, 3, 8, 1}}},
      } {}

Bytes Ch578890Pad::descriptors() const { return ch57Descriptors(identity, interfaces); }

Bytes Ch578890Pad::reportDescriptor(int interfaceNumber) const {
  if (interfaceNumber < 0 || interfaceNumber >= static_cast<int>(interfaces.size())) return {};
  return interfaces[static_cast<std::size_t>(interfaceNumber)].reportDescriptor;
}

ControlReply Ch578890Pad::control(const SetupPacket& setup, const Bytes&) {
  if (setup.bmRequestType == 0x81 && setup.bRequest == kGetDescriptor && setup.wValue == kReportDescriptorType) {
    if (setup.wIndex == k8890VendorInterface && vendorReportDescriptorReply) {
      return {false, *vendorReportDescriptorReply};
    }
    Bytes descriptor = reportDescriptor(setup.wIndex);
    if (descriptor.empty()) return {true, {}};
    return {false, descriptor};
  }
  // GET_REPORT of report ID 3, input or output, on the vendor interface.
  if (setup.bmRequestType == 0xA1 && setup.bRequest == kGetReport && setup.wIndex == k8890VendorInterface &&
      (setup.wValue == 0x0103 || setup.wValue == 0x0203)) {
    if (stallGetReport) return {true, {}};
    if (getReportReply) return {false, *getReportReply};
    Bytes report = {0x03};
    report.insert(report.end(), inputReport.begin(), inputReport.end());
    report.resize(65, 0);
    return {false, report};
  }
  return {true, {}};
}

bool Ch578890Pad::out(std::uint8_t endpoint, const Bytes& data) {
  if (endpoint != k8890OutEndpoint) return false;
  ++outTransfers_;
  if (outTransfers_ == stallOutAt) return false;
  received_.push_back(data);
  return true;
}

std::optional<Bytes> Ch578890Pad::in(std::uint8_t) { return std::nullopt; }

}  // namespace sim

/*
 * Answers USB requests as a pad that can be written but not read back. Control requests go to the
 * shared report descriptor handling first, then to GET_REPORT, and the rest stall; OUT transfers
 * are counted and stored, and IN transfers yield nothing.
 */
#include "sim/models/ch57_8890_pad.h"

namespace sim {

namespace {

constexpr std::uint8_t kGetReport = 1;

}  // namespace

Ch578890Pad::Ch578890Pad()
    : Ch57Pad({0x1189, 0x8890, 0x0100},
              {
                  {1, 1, ch57KeyboardReportDescriptor(), {{0x81, 3, 8, 1}}},
                  {0, 0, ch57VendorReportDescriptor(), {{k8890OutEndpoint, 3, 64, 1}}},
                  {1, 2, ch57MouseReportDescriptor(), {{0x83, 3, 8, 1}}},
                  {0, 0, ch57ConsumerReportDescriptor(), {{0x84, 3, 8, 1}}},
              }) {}

ControlReply Ch578890Pad::control(const SetupPacket& setup, const Bytes&) {
  if (auto reply = reportDescriptorRequest(setup)) {
    if (setup.wIndex == k8890VendorInterface && vendorReportDescriptorReply) {
      return {false, *vendorReportDescriptorReply};
    }
    return *reply;
  }
  // GET_REPORT of report ID 3, input or output, on the vendor interface.
  if (setup.bmRequestType == 0xA1 && setup.bRequest == kGetReport && setup.wIndex == k8890VendorInterface &&
      (setup.wValue == 0x0103 || setup.wValue == 0x0203)) {
    // The stall wins when a test sets both knobs.
    if (stallGetReport) return {true, {}};
    if (getReportReply) return {false, *getReportReply};
    Bytes report = {0x03};
    report.insert(report.end(), inputReport.begin(), inputReport.end());
    // One ID byte and 64 data bytes; an inputReport of another length is padded or cut to fit.
    report.resize(65, 0);
    return {false, report};
  }
  return {true, {}};
}

bool Ch578890Pad::out(std::uint8_t endpoint, const Bytes& data) {
  if (endpoint != k8890OutEndpoint) return false;
  // Counted before the stall check: with stallOutAt 2, three transfers leave two in received_.
  ++outTransfers_;
  if (outTransfers_ == stallOutAt) return false;
  received_.push_back(data);
  return true;
}

std::optional<Bytes> Ch578890Pad::in(std::uint8_t) { return std::nullopt; }

}  // namespace sim

/*
 * Compares a request with the shape its family declares and answers with success or that family's
 * refusal text. The checks only read their arguments and keep no state, so they can run in front
 * of a real or a simulated device call alike.
 */
#include "usb/guards.h"

#include <algorithm>

#include "base/message.h"
#include "usb/messages.h"

namespace usb {

// The emptiness test must stay ahead of report[0]. Sends is optional and sees just reports whose
// length and ID already fit, so it may rely on both.
base::Result<> CheckReportWrite(const ReportShape& shape, std::span<const std::uint8_t> report) {
  const bool shaped = report.size() == shape.Size && !report.empty() &&
                      std::ranges::find(shape.IDs, report[0]) != shape.IDs.end();
  if (!shaped || (shape.Sends != nullptr && !shape.Sends(report))) return base::Error(shape.WriteRefusal);
  return {};
}

base::Result<> CheckReportRead(const ReportShape& shape, int fd, std::size_t bufferSize, int timeoutMilliseconds) {
  if (fd < 0 || bufferSize != shape.Size || timeoutMilliseconds < 1) return base::Error(msg::kInvalidHidrawRead);
  return {};
}

base::Result<> CheckControl(const UsbfsShape& shape, const usbControlTransfer& t) {
  const bool framed = t.wIndex == shape.Interface && t.timeout == shape.Timeout && t.data != nullptr;
  // One record has to match in all four fields; a request type from one record with a value from
  // another is refused.
  const bool known = std::ranges::any_of(shape.Controls, [&t](const ControlRequest& r) {
    return t.bRequestType == r.RequestType && t.bRequest == r.Request && t.wValue == r.Value && t.wLength == r.Length;
  });
  if (!framed || !known) return base::Error(shape.ControlRefusal);
  return {};
}

base::Result<> CheckBulk(const UsbfsShape& shape, const usbBulkTransfer& t) {
  if (t.ep != shape.Endpoint || t.len != shape.BulkLength || t.timeout != shape.Timeout || t.data == nullptr) {
    return base::Error(shape.BulkRefusal);
  }
  return {};
}

// Both outcomes of filling the text are errors, so a faulty refusal format cannot let a wrong
// interface through.
base::Result<> CheckInterface(const UsbfsShape& shape, const char* refusal, int interfaceNumber) {
  if (interfaceNumber == shape.Interface) return {};
  auto text = base::FillFields(refusal, interfaceNumber);
  return text ? base::Error(std::move(*text)) : text.error();
}

}  // namespace usb

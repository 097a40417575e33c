// The checks a request passes before it reaches the kernel: it must be of
// the shape its family sends (usb/system.h). The real system makes them in
// front of every device call; the simulated one makes the same, so that a
// test meets the refusals a real run meets.
#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"
#include "usb/system.h"

namespace usb {

base::Result<> CheckReportWrite(const ReportShape& shape, std::span<const std::uint8_t> report);
// A descriptor of 0 to the largest int, a buffer of the shape's length and
// a timeout of at least 1 ms.
base::Result<> CheckReportRead(const ReportShape& shape, int fd, std::size_t bufferSize, int timeoutMilliseconds);
base::Result<> CheckControl(const UsbfsShape& shape, const usbControlTransfer& transfer);
base::Result<> CheckBulk(const UsbfsShape& shape, const usbBulkTransfer& transfer);
// refusal is one of the shape's interface refusals.
base::Result<> CheckInterface(const UsbfsShape& shape, const char* refusal, int interfaceNumber);

}  // namespace usb

// What the 8890 family sends through its usbfs node: on interface 1 only,
// GET_DESCRIPTOR of the report descriptor and GET_REPORT of report 3 (input
// or output), and 64-byte reports to endpoint 0x02, each with a 1000 ms
// timeout. The real system refuses every other request before the kernel
// sees it.
#pragma once

#include "usb/system.h"

namespace ch57 {

inline constexpr int kVendorInterface8890 = 1;
inline constexpr unsigned int kOutEndpoint8890 = 0x02;
inline constexpr unsigned int kUSBTimeoutMilliseconds = 1000;
inline constexpr int kBulkReportSize = 64;
inline constexpr int kGetReportSize = 65;  // report ID included
inline constexpr int kVendorReportDescriptorSize = 36;

extern const usb::UsbfsShape k8890Usbfs;

}  // namespace ch57

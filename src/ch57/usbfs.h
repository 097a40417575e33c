// The guarded usbfs operations of the 8890 family. Each lets through only
// the few request shapes the probe and the write need, on interface 1 and
// endpoint 0x02, and refuses everything else before the kernel sees it.
#pragma once

#include "base/error.h"
#include "ch57/kernel_calls.h"
#include "usb/probe_ops.h"

namespace ch57 {

inline constexpr int kVendorInterface8890 = 1;
inline constexpr unsigned int kOutEndpoint8890 = 0x02;
inline constexpr unsigned int kUSBTimeoutMilliseconds = 1000;
inline constexpr int kBulkReportSize = 64;
inline constexpr int kGetReportSize = 65;  // report ID included
inline constexpr int kVendorReportDescriptorSize = 36;

base::Result<int> guardedControlIN(const kernelCalls& kernel, int fd, unsigned long request,
                                   usb::usbControlTransfer* transfer);
base::Result<> guardedClaimUSBInterface(const kernelCalls& kernel, int fd, int interfaceNumber);
base::Result<> guardedReleaseUSBInterface(const kernelCalls& kernel, int fd, int interfaceNumber);
// No driver bound (ENODATA) counts as detached.
base::Result<> guardedDetachUSBDriver(const kernelCalls& kernel, int fd, int interfaceNumber);
// A driver already bound (EBUSY) or none to bind (ENODATA) counts as attached.
base::Result<> guardedAttachUSBDriver(const kernelCalls& kernel, int fd, int interfaceNumber);
base::Result<int> guardedWriteBulkOut(const kernelCalls& kernel, int fd, usb::usbBulkTransfer* transfer);

// Sets operations 9 to 14 of ops to the guards over kernel.
void setUSBFSOps(usb::probeOps& ops, const kernelCalls& kernel);

}  // namespace ch57

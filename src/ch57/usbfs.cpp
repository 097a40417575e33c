#include "ch57/usbfs.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/message.h"

#include "ch57/device_messages.h"

namespace ch57 {

namespace {

bool allowedControl(const usb::usbControlTransfer& t) {
  if (t.wIndex != kVendorInterface8890 || t.timeout != kUSBTimeoutMilliseconds || t.data == nullptr) return false;
  const bool reportDescriptor =
      t.bRequestType == 0x81 && t.bRequest == 6 && t.wValue == 0x2200 && t.wLength == kVendorReportDescriptorSize;
  const bool getReport = t.bRequestType == 0xA1 && t.bRequest == 1 && (t.wValue == 0x0103 || t.wValue == 0x0203) &&
                         t.wLength == kGetReportSize;
  return reportDescriptor || getReport;
}

base::Result<int> countOrErrno(int result) {
  if (result < 0) return systemError(errno);
  return result;
}

// Claim and release pass the interface number by pointer, as an unsigned int.
base::Result<> interfaceRequest(const kernelCalls& kernel, int fd, unsigned long request, int interfaceNumber) {
  unsigned int number = static_cast<unsigned int>(interfaceNumber);
  if (kernel.ioctl(fd, request, &number) < 0) return systemError(errno);
  return {};
}

// Detach and attach go through USBDEVFS_IOCTL with no data of their own.
// Gives the errno, or 0 when the kernel took the request (CONNECT gives a
// positive count when a driver binds).
int driverRequest(const kernelCalls& kernel, int fd, int interfaceNumber, unsigned long code) {
  struct ::usbdevfs_ioctl command {};
  command.ifno = interfaceNumber;
  command.ioctl_code = static_cast<int>(code);
  command.data = nullptr;
  if (kernel.ioctl(fd, USBDEVFS_IOCTL, &command) < 0) return errno;
  return 0;
}

}  // namespace

base::Result<int> guardedControlIN(const kernelCalls& kernel, int fd, unsigned long request,
                                   usb::usbControlTransfer* transfer) {
  if (transfer == nullptr) return base::Error(msg::kMissingControl);
  if (request != USBDEVFS_CONTROL || !allowedControl(*transfer)) return base::Error(msg::kRefusedControl);
  return countOrErrno(kernel.ioctl(fd, USBDEVFS_CONTROL, transfer));
}

base::Result<> guardedClaimUSBInterface(const kernelCalls& kernel, int fd, int interfaceNumber) {
  if (interfaceNumber != kVendorInterface8890) return base::Errorf(msg::kRefusedClaim, interfaceNumber);
  return interfaceRequest(kernel, fd, USBDEVFS_CLAIMINTERFACE, interfaceNumber);
}

base::Result<> guardedReleaseUSBInterface(const kernelCalls& kernel, int fd, int interfaceNumber) {
  if (interfaceNumber != kVendorInterface8890) {
    return base::Errorf(msg::kRefusedRelease, interfaceNumber);
  }
  return interfaceRequest(kernel, fd, USBDEVFS_RELEASEINTERFACE, interfaceNumber);
}

base::Result<> guardedDetachUSBDriver(const kernelCalls& kernel, int fd, int interfaceNumber) {
  if (interfaceNumber != kVendorInterface8890) return base::Errorf(msg::kRefusedDetach, interfaceNumber);
  const int code = driverRequest(kernel, fd, interfaceNumber, USBDEVFS_DISCONNECT);
  if (code != 0 && code != ENODATA) return systemError(code);
  return {};
}

base::Result<> guardedAttachUSBDriver(const kernelCalls& kernel, int fd, int interfaceNumber) {
  if (interfaceNumber != kVendorInterface8890) return base::Errorf(msg::kRefusedAttach, interfaceNumber);
  const int code = driverRequest(kernel, fd, interfaceNumber, USBDEVFS_CONNECT);
  if (code != 0 && code != EBUSY && code != ENODATA) return systemError(code);
  return {};
}

base::Result<int> guardedWriteBulkOut(const kernelCalls& kernel, int fd, usb::usbBulkTransfer* transfer) {
  if (transfer == nullptr || transfer->ep != kOutEndpoint8890 || transfer->len != kBulkReportSize ||
      transfer->timeout != kUSBTimeoutMilliseconds || transfer->data == nullptr) {
    return base::Error(msg::kRefusedBulk);
  }
  return countOrErrno(kernel.ioctl(fd, USBDEVFS_BULK, transfer));
}

void setUSBFSOps(usb::probeOps& ops, const kernelCalls& kernel) {
  ops.controlIN = [kernel](int fd, unsigned long request, usb::usbControlTransfer* transfer) {
    return guardedControlIN(kernel, fd, request, transfer);
  };
  ops.claimUSBInterface = [kernel](int fd, int n) { return guardedClaimUSBInterface(kernel, fd, n); };
  ops.releaseUSBInterface = [kernel](int fd, int n) { return guardedReleaseUSBInterface(kernel, fd, n); };
  ops.detachUSBDriver = [kernel](int fd, int n) { return guardedDetachUSBDriver(kernel, fd, n); };
  ops.attachUSBDriver = [kernel](int fd, int n) { return guardedAttachUSBDriver(kernel, fd, n); };
  ops.writeBulkOut = [kernel](int fd, usb::usbBulkTransfer* transfer) {
    return guardedWriteBulkOut(kernel, fd, transfer);
  };
}

}  // namespace ch57

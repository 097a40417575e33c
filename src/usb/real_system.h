// The system that calls the kernel: the only code of the tool that does.
// Every device request is checked against its family's shape first
// (usb/guards.h) and refused before the kernel sees anything else; the
// device calls themselves end in a Kernel, which tests replace to see
// exactly which requests got through.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "base/error.h"
#include "usb/system.h"

namespace usb {

// The kernel entry points of the device calls, in the kernel's own form
// (-1 and errno on failure).
class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  virtual ssize_t Read(int fd, void* data, std::size_t size) = 0;
  virtual int Poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds) = 0;
};

// Linux itself.
Kernel& LinuxKernel();

// A failed system call as the device calls report it: the lower-case system
// text, with the errno kept; the caller adds what was being done.
base::Error SystemError(int code);

class RealSystem final : public System {
 public:
  RealSystem();
  // The device calls end in kernel, which must outlive the system.
  explicit RealSystem(Kernel& kernel);

  base::Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  base::Result<base::Bytes> ReadAttribute(const std::string& path, int limit) override;
  base::Result<std::string> ResolveLinks(const std::string& path) override;
  base::Result<struct ::stat> Stat(const std::string& path) override;
  base::Result<struct ::stat> Lstat(const std::string& path) override;
  base::Result<> Access(const std::string& path, int mode) override;
  base::Result<int> Open(const std::string& path, int flags) override;
  base::Result<struct ::stat> Fstat(int fd) override;
  base::Result<> Lock(int fd) override;
  base::Result<> Close(int fd) override;
  base::Result<int> Duplicate(int fd) override;
  base::Result<struct ::hidraw_devinfo> RawInfo(int fd) override;
  base::Result<int> ReportDescriptorSize(int fd) override;
  base::Result<struct ::hidraw_report_descriptor> ReportDescriptor(int fd, int size) override;
  base::Result<int> WriteReport(int fd, const ReportShape& shape, std::span<const std::uint8_t> report) override;
  base::Result<int> ReadReport(int fd, const ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override;
  base::Result<bool> WaitReadable(int fd, Clock::time_point deadline) override;
  base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) override;
  base::Result<int> ControlIn(int fd, const UsbfsShape& shape, usbControlTransfer& transfer) override;
  base::Result<int> BulkOut(int fd, const UsbfsShape& shape, usbBulkTransfer& transfer) override;
  base::Result<> ClaimInterface(int fd, const UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> ReleaseInterface(int fd, const UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> DetachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> AttachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) override;
  Clock::time_point Now() override;
  void Sleep(std::chrono::nanoseconds duration) override;

 private:
  Kernel& kernel_;
};

// The real system of this process. It is never destroyed: a write task that
// outlived its exchange may still close its descriptor through it as the
// run ends.
System& Real();

}  // namespace usb

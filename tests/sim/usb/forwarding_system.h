// A system that hands every call to another one: the base of a test's
// decorator, which overrides only the calls it bends.
#pragma once

#include "usb/system.h"

namespace sim {

// Holds no state but the reference, and passes arguments, results and errors through unchanged. An
// override in a derived class affects only calls made on the decorator: if the inner system calls
// one of its own methods, it reaches its own version. Descriptors come from the inner system and
// have meaning there, so a decorator that returns numbers of its own from Open or Duplicate must
// also override the calls that take a descriptor.
class ForwardingSystem : public usb::System {
 public:
  // The inner system is borrowed, not owned, and must outlive this object.
  explicit ForwardingSystem(usb::System& inner) : inner_(inner) {}

  base::Result<std::vector<usb::DirEntry>> ReadDir(const std::string& path) override { return inner_.ReadDir(path); }
  base::Result<base::Bytes> ReadAttribute(const std::string& path, int limit) override {
    return inner_.ReadAttribute(path, limit);
  }
  base::Result<std::string> ResolveLinks(const std::string& path) override { return inner_.ResolveLinks(path); }
  base::Result<struct ::stat> Stat(const std::string& path) override { return inner_.Stat(path); }
  base::Result<struct ::stat> Lstat(const std::string& path) override { return inner_.Lstat(path); }
  base::Result<> Access(const std::string& path, int mode) override { return inner_.Access(path, mode); }
  base::Result<int> Open(const std::string& path, int flags) override { return inner_.Open(path, flags); }
  base::Result<struct ::stat> Fstat(int fd) override { return inner_.Fstat(fd); }
  base::Result<> Lock(int fd) override { return inner_.Lock(fd); }
  base::Result<> Close(int fd) override { return inner_.Close(fd); }
  base::Result<int> Duplicate(int fd) override { return inner_.Duplicate(fd); }
  base::Result<struct ::hidraw_devinfo> RawInfo(int fd) override { return inner_.RawInfo(fd); }
  base::Result<int> ReportDescriptorSize(int fd) override { return inner_.ReportDescriptorSize(fd); }
  base::Result<struct ::hidraw_report_descriptor> ReportDescriptor(int fd, int size) override {
    return inner_.ReportDescriptor(fd, size);
  }
  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override {
    return inner_.WriteReport(fd, shape, report);
  }
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override {
    return inner_.ReadReport(fd, shape, buffer, timeoutMilliseconds);
  }
  // The deadline is a point on usb::Clock, not a duration. A decorator that gives its own time
  // from Now must override this too, or the inner system will measure the deadline against a
  // different clock.
  base::Result<bool> WaitReadable(int fd, usb::Clock::time_point deadline) override {
    return inner_.WaitReadable(fd, deadline);
  }
  base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) override { return inner_.Read(fd, buffer); }
  // The transfer is passed by reference, so what the inner system changes in it is visible to a
  // decorator after the call returns, and can be altered there before the caller sees it.
  base::Result<int> ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) override {
    return inner_.ControlIn(fd, shape, transfer);
  }
  base::Result<int> BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) override {
    return inner_.BulkOut(fd, shape, transfer);
  }
  base::Result<> ClaimInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override {
    return inner_.ClaimInterface(fd, shape, interfaceNumber);
  }
  base::Result<> ReleaseInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override {
    return inner_.ReleaseInterface(fd, shape, interfaceNumber);
  }
  base::Result<> DetachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override {
    return inner_.DetachDriver(fd, shape, interfaceNumber);
  }
  base::Result<> AttachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override {
    return inner_.AttachDriver(fd, shape, interfaceNumber);
  }
  usb::Clock::time_point Now() override { return inner_.Now(); }
  void Sleep(std::chrono::nanoseconds duration) override { inner_.Sleep(duration); }

 protected:
  // Open to derived classes, so that an override can make the real call before or after its own
  // change.
  usb::System& inner_;
};

}  // namespace sim

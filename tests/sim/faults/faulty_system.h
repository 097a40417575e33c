// A system that passes every call to another one, recording it in a
// FaultLog and failing the one the log names: the seam through which a
// fault matrix reaches every call of a write sequence, whatever family
// makes it, over a simulated system or a recorded trace alike.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <span>

#include "sim/faults/faults.h"
#include "usb/system.h"

namespace sim {

class FaultySystem final : public usb::System {
 public:
  // Both must outlive the system. A disarmed system passes calls through
  // without a record; arm() starts the record where the sequence begins.
  FaultySystem(usb::System& inner, FaultLog& log, bool armed = true);
  void arm() { armed_ = true; }
  void disarm() { armed_ = false; }

  // The part a written report plays: every one hands bytes to the device
  // unless the family's requests say otherwise (an XFKEY query only asks).
  std::function<CallRole(std::span<const std::uint8_t> report)> reportRole;

  base::Result<std::vector<usb::DirEntry>> ReadDir(const std::string& path) override;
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
  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override;
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override;
  base::Result<bool> WaitReadable(int fd, usb::Clock::time_point deadline) override;
  base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) override;
  base::Result<int> ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) override;
  base::Result<int> BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) override;
  base::Result<> ClaimInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> ReleaseInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> DetachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> AttachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  usb::Clock::time_point Now() override;
  void Sleep(std::chrono::nanoseconds duration) override;

 private:
  // The fault the log gives this call, or none; nothing when disarmed.
  std::optional<Fault> enter(std::string name, std::string detail, CallRole role, std::vector<Fault> ways);
  void failed();
  template <class R, class Call, class Bend>
  R through(std::string name, std::string detail, CallRole role, std::vector<Fault> ways, Call call, Bend bend);

  usb::System& inner_;
  FaultLog& log_;
  std::atomic<bool> armed_;
  std::mutex mu_;
  std::set<int> duplicates_;
};

}  // namespace sim

// The system of a --verbose run: every call goes through to the system
// beneath unchanged and is written to the tracer as it returns, whatever
// family made it. A write task's calls on its own thread go to the tracer's
// log, which drops what comes once the tracer has ended; and the tracing
// system outlives every such task: it waits, when it goes, until each
// duplicate it handed out has been closed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "base/trace.h"
#include "usb/system.h"

namespace usb {

class TracingSystem final : public System {
 public:
  // The system beneath must outlive the tracing system.
  TracingSystem(System& inner, base::Tracer& tracer);
  ~TracingSystem() override;
  TracingSystem(const TracingSystem&) = delete;
  TracingSystem& operator=(const TracingSystem&) = delete;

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
  template <class T>
  void record(base::TraceKind kind, std::string subject, base::Bytes sent, const base::Result<T>& result,
              base::Bytes received = {});

  System& inner_;
  std::shared_ptr<base::TraceLog> log_;
  base::TracedNodes nodes_;
  std::mutex mu_;
  std::condition_variable closed_;
  std::set<int> duplicates_;
};

}  // namespace usb

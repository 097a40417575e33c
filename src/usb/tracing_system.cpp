#include "usb/tracing_system.h"

#include <sys/file.h>

#include <utility>

#include "usb/trace_bytes.h"

namespace usb {

using base::Bytes;
using base::TraceKind;

TracingSystem::TracingSystem(System& inner, base::Tracer& tracer) : inner_(inner), log_(tracer.Log()) {}

TracingSystem::~TracingSystem() {
  // A write task that outlived its exchange still records its write and
  // closes its duplicate through here; the kernel bounds how long a report
  // write may take.
  std::unique_lock lock(mu_);
  closed_.wait(lock, [this] { return duplicates_.empty(); });
}

template <class T>
void TracingSystem::record(TraceKind kind, std::string subject, Bytes sent, const base::Result<T>& result,
                           Bytes received) {
  base::TraceEvent event;
  event.Kind = kind;
  event.Subject = std::move(subject);
  event.Sent = std::move(sent);
  if (result) {
    event.Received = std::move(received);
  } else {
    event.FailureCode = result.error().SysCode();
    event.FailureText = result.error().Text();
  }
  log_->Record(event);
}

base::Result<std::vector<DirEntry>> TracingSystem::ReadDir(const std::string& path) {
  auto result = inner_.ReadDir(path);
  record(TraceKind::sysfsList, path, {}, result, result ? DirEntryBytes(*result) : Bytes{});
  return result;
}

base::Result<base::Bytes> TracingSystem::ReadAttribute(const std::string& path, int limit) {
  auto result = inner_.ReadAttribute(path, limit);
  record(TraceKind::sysfsRead, path, TraceNumber(static_cast<std::uint32_t>(limit)), result,
         result ? *result : Bytes{});
  return result;
}

base::Result<std::string> TracingSystem::ResolveLinks(const std::string& path) {
  auto result = inner_.ResolveLinks(path);
  record(TraceKind::sysfsLink, path, {}, result, result ? Bytes(result->begin(), result->end()) : Bytes{});
  return result;
}

base::Result<struct ::stat> TracingSystem::Stat(const std::string& path) {
  auto result = inner_.Stat(path);
  record(TraceKind::pathStat, path, {}, result, result ? StatBytes(*result) : Bytes{});
  return result;
}

base::Result<struct ::stat> TracingSystem::Lstat(const std::string& path) {
  auto result = inner_.Lstat(path);
  record(TraceKind::linkStat, path, {}, result, result ? StatBytes(*result) : Bytes{});
  return result;
}

base::Result<> TracingSystem::Access(const std::string& path, int mode) {
  auto result = inner_.Access(path, mode);
  record(TraceKind::pathAccess, path, TraceNumber(static_cast<std::uint32_t>(mode)), result);
  return result;
}

base::Result<int> TracingSystem::Open(const std::string& path, int flags) {
  auto result = inner_.Open(path, flags);
  if (result) nodes_.Opened(*result, path);
  record(TraceKind::nodeOpen, path, OpenRequest(flags, 0), result,
         result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
  return result;
}

base::Result<struct ::stat> TracingSystem::Fstat(int fd) {
  auto result = inner_.Fstat(fd);
  record(TraceKind::nodeStat, nodes_.Of(fd), {}, result, result ? StatBytes(*result) : Bytes{});
  return result;
}

base::Result<> TracingSystem::Lock(int fd) {
  auto result = inner_.Lock(fd);
  record(TraceKind::nodeLock, nodes_.Of(fd), TraceNumber(static_cast<std::uint32_t>(LOCK_EX | LOCK_NB)), result);
  return result;
}

base::Result<> TracingSystem::Close(int fd) {
  const std::string path = nodes_.Of(fd);
  auto result = inner_.Close(fd);
  nodes_.Closed(fd);
  record(TraceKind::nodeClose, path, {}, result);
  {
    std::lock_guard lock(mu_);
    if (duplicates_.erase(fd) > 0) closed_.notify_all();
  }
  return result;
}

base::Result<int> TracingSystem::Duplicate(int fd) {
  // No line of its own: the lines of the duplicate name the node.
  auto result = inner_.Duplicate(fd);
  if (result) {
    nodes_.Opened(*result, nodes_.Of(fd));
    std::lock_guard lock(mu_);
    duplicates_.insert(*result);
  }
  return result;
}

base::Result<struct ::hidraw_devinfo> TracingSystem::RawInfo(int fd) {
  const struct ::hidraw_devinfo asked {};
  auto result = inner_.RawInfo(fd);
  record(TraceKind::nodeIoctl, nodes_.Of(fd), IoctlRequest(HIDIOCGRAWINFO, BytesOf(asked)), result,
         result ? Bytes(BytesOf(*result).begin(), BytesOf(*result).end()) : Bytes{});
  return result;
}

base::Result<int> TracingSystem::ReportDescriptorSize(int fd) {
  const int asked = 0;
  auto result = inner_.ReportDescriptorSize(fd);
  record(TraceKind::nodeIoctl, nodes_.Of(fd), IoctlRequest(HIDIOCGRDESCSIZE, BytesOf(asked)), result,
         result ? Bytes(BytesOf(*result).begin(), BytesOf(*result).end()) : Bytes{});
  return result;
}

base::Result<struct ::hidraw_report_descriptor> TracingSystem::ReportDescriptor(int fd, int size) {
  struct ::hidraw_report_descriptor asked {};
  asked.size = static_cast<std::uint32_t>(size);
  auto result = inner_.ReportDescriptor(fd, size);
  record(TraceKind::nodeIoctl, nodes_.Of(fd), IoctlRequest(HIDIOCGRDESC, BytesOf(asked)), result,
         result ? Bytes(BytesOf(*result).begin(), BytesOf(*result).end()) : Bytes{});
  return result;
}

base::Result<int> TracingSystem::WriteReport(int fd, const ReportShape& shape, std::span<const std::uint8_t> report) {
  auto result = inner_.WriteReport(fd, shape, report);
  record(TraceKind::reportOut, nodes_.Of(fd), Bytes(report.begin(), report.end()), result,
         result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
  return result;
}

base::Result<int> TracingSystem::ReadReport(int fd, const ReportShape& shape, std::span<std::uint8_t> buffer,
                                            int timeoutMilliseconds) {
  auto result = inner_.ReadReport(fd, shape, buffer, timeoutMilliseconds);
  Bytes received;
  if (result && *result > 0) received.assign(buffer.begin(), buffer.begin() + *result);
  record(TraceKind::reportIn, nodes_.Of(fd), ReportInRequest(buffer.size(), timeoutMilliseconds), result, received);
  return result;
}

base::Result<bool> TracingSystem::WaitReadable(int fd, Clock::time_point deadline) {
  // No line of its own: the read after it, or none, tells what it found.
  return inner_.WaitReadable(fd, deadline);
}

base::Result<std::size_t> TracingSystem::Read(int fd, std::span<std::uint8_t> buffer) {
  auto result = inner_.Read(fd, buffer);
  Bytes received;
  if (result && *result > 0) received.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*result));
  // The read follows a wait for the node, so it has no timeout of its own.
  record(TraceKind::reportIn, nodes_.Of(fd), ReportInRequest(buffer.size(), 0), result, received);
  return result;
}

base::Result<int> TracingSystem::ControlIn(int fd, const UsbfsShape& shape, usbControlTransfer& transfer) {
  auto result = inner_.ControlIn(fd, shape, transfer);
  Bytes received;
  if (result && transfer.data && *result > 0) {
    const auto* data = static_cast<const std::uint8_t*>(transfer.data);
    received.assign(data, data + *result);
  }
  record(TraceKind::controlIn, nodes_.Of(fd), ControlSetup(transfer), result, received);
  return result;
}

base::Result<int> TracingSystem::BulkOut(int fd, const UsbfsShape& shape, usbBulkTransfer& transfer) {
  auto result = inner_.BulkOut(fd, shape, transfer);
  record(TraceKind::bulkOut, nodes_.Of(fd), usb::BulkOut(transfer), result,
         result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
  return result;
}

base::Result<> TracingSystem::ClaimInterface(int fd, const UsbfsShape& shape, int interfaceNumber) {
  auto result = inner_.ClaimInterface(fd, shape, interfaceNumber);
  record(TraceKind::interfaceClaim, nodes_.Of(fd), TraceNumber(static_cast<std::uint32_t>(interfaceNumber)), result);
  return result;
}

base::Result<> TracingSystem::ReleaseInterface(int fd, const UsbfsShape& shape, int interfaceNumber) {
  auto result = inner_.ReleaseInterface(fd, shape, interfaceNumber);
  record(TraceKind::interfaceRelease, nodes_.Of(fd), TraceNumber(static_cast<std::uint32_t>(interfaceNumber)),
         result);
  return result;
}

base::Result<> TracingSystem::DetachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) {
  auto result = inner_.DetachDriver(fd, shape, interfaceNumber);
  record(TraceKind::driverDetach, nodes_.Of(fd), TraceNumber(static_cast<std::uint32_t>(interfaceNumber)), result);
  return result;
}

base::Result<> TracingSystem::AttachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) {
  auto result = inner_.AttachDriver(fd, shape, interfaceNumber);
  record(TraceKind::driverAttach, nodes_.Of(fd), TraceNumber(static_cast<std::uint32_t>(interfaceNumber)), result);
  return result;
}

Clock::time_point TracingSystem::Now() { return inner_.Now(); }

void TracingSystem::Sleep(std::chrono::nanoseconds duration) { inner_.Sleep(duration); }

}  // namespace usb

#include "usb/traced_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace usb {

namespace {

using base::AppendLE;
using base::Bytes;
using base::TraceEvent;
using base::TraceKind;

template <class T>
void recordOutcome(base::Tracer& tracer, TraceEvent event, const base::Result<T>& result, Bytes received = {}) {
  if (result) {
    event.Received = std::move(received);
  } else {
    event.FailureCode = result.error().SysCode();
    event.FailureText = result.error().Text();
  }
  tracer.Record(event);
}

TraceEvent eventOf(TraceKind kind, std::string subject, Bytes sent = {}) {
  TraceEvent event;
  event.Kind = kind;
  event.Subject = std::move(subject);
  event.Sent = std::move(sent);
  return event;
}

// The calls that take a descriptor and an interface number.
using interfaceCall = std::function<base::Result<>(int fd, int interfaceNumber)>;
interfaceCall tracedInterface(interfaceCall call, TraceKind kind, base::Tracer& tracer,
                              std::shared_ptr<base::TracedNodes> nodes) {
  if (!call) return call;
  return [call, kind, &tracer, nodes](int fd, int interfaceNumber) {
    base::Result<> result = call(fd, interfaceNumber);
    recordOutcome(tracer, eventOf(kind, nodes->Of(fd), TraceNumber(static_cast<std::uint32_t>(interfaceNumber))), result);
    return result;
  };
}

// Numbers one after another, each of its width in bytes.
Bytes fields(std::initializer_list<std::pair<std::uint64_t, int>> values) {
  Bytes out;
  for (const auto& [value, width] : values) AppendLE(out, value, width);
  return out;
}

}  // namespace

Bytes TraceNumber(std::uint64_t value) {
  Bytes out;
  AppendLE(out, value, 4);
  return out;
}

Bytes OpenRequest(int flags, mode_t mode) {
  Bytes sent = TraceNumber(static_cast<std::uint32_t>(flags));
  AppendLE(sent, mode, 4);
  return sent;
}

Bytes ControlSetup(const usbControlTransfer& transfer) {
  return fields({{transfer.bRequestType, 1},
                 {transfer.bRequest, 1},
                 {transfer.wValue, 2},
                 {transfer.wIndex, 2},
                 {transfer.wLength, 2}});
}

Bytes BulkOut(const usbBulkTransfer& transfer) {
  Bytes sent;
  AppendLE(sent, transfer.ep, 1);
  const auto* data = static_cast<const std::uint8_t*>(transfer.data);
  if (data) sent.insert(sent.end(), data, data + transfer.len);
  return sent;
}

Bytes ReportInRequest(std::size_t bufferSize, int timeoutMilliseconds) {
  Bytes sent = TraceNumber(bufferSize);
  AppendLE(sent, static_cast<std::uint32_t>(timeoutMilliseconds), 4);
  return sent;
}

Bytes StatBytes(const struct ::stat& info) {
  return fields({{info.st_mode, 4},
                 {info.st_dev, 8},
                 {info.st_ino, 8},
                 {info.st_rdev, 8},
                 {info.st_uid, 4},
                 {info.st_gid, 4},
                 {info.st_nlink, 4},
                 {static_cast<std::uint64_t>(info.st_size), 8}});
}

std::optional<struct ::stat> StatFromBytes(const Bytes& bytes) {
  struct ::stat info {};
  std::size_t at = 0;
  auto mode = base::ReadLE(bytes, at, 4);
  auto dev = base::ReadLE(bytes, at, 8);
  auto ino = base::ReadLE(bytes, at, 8);
  auto rdev = base::ReadLE(bytes, at, 8);
  auto uid = base::ReadLE(bytes, at, 4);
  auto gid = base::ReadLE(bytes, at, 4);
  auto nlink = base::ReadLE(bytes, at, 4);
  auto size = base::ReadLE(bytes, at, 8);
  if (!size || at != bytes.size()) return std::nullopt;
  info.st_mode = static_cast<mode_t>(*mode);
  info.st_dev = static_cast<dev_t>(*dev);
  info.st_ino = static_cast<ino_t>(*ino);
  info.st_rdev = static_cast<dev_t>(*rdev);
  info.st_uid = static_cast<uid_t>(*uid);
  info.st_gid = static_cast<gid_t>(*gid);
  info.st_nlink = static_cast<nlink_t>(*nlink);
  info.st_size = static_cast<off_t>(*size);
  return info;
}

Bytes DirEntryBytes(const std::vector<DirEntry>& entries) {
  std::string out;
  for (const DirEntry& entry : entries) out += fmt::format("{}\t{}\t{}\n", entry.Name, entry.Type, entry.IsDir ? 1 : 0);
  return Bytes(out.begin(), out.end());
}

namespace {

// Format 1 of the trace: each name, a zero byte, the type (4 bytes) and
// whether it is a directory (1 byte).
std::optional<std::vector<DirEntry>> binaryEntries(const Bytes& bytes) {
  std::vector<DirEntry> entries;
  std::size_t at = 0;
  while (at < bytes.size()) {
    DirEntry entry;
    while (at < bytes.size() && bytes[at] != 0) entry.Name += static_cast<char>(bytes[at++]);
    if (at >= bytes.size()) return std::nullopt;
    ++at;
    auto type = base::ReadLE(bytes, at, 4);
    auto isDir = base::ReadLE(bytes, at, 1);
    if (!isDir) return std::nullopt;
    entry.Type = static_cast<std::uint32_t>(*type);
    entry.IsDir = *isDir != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<DirEntry>> DirEntriesFromBytes(const Bytes& bytes) {
  if (std::ranges::find(bytes, 0) != bytes.end()) return binaryEntries(bytes);
  std::vector<DirEntry> entries;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t second = line.rfind('\t');
    const std::size_t first = second == std::string_view::npos || second == 0 ? std::string_view::npos
                                                                               : line.rfind('\t', second - 1);
    if (first == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> type = decimal(line.substr(first + 1, second - first - 1));
    const std::string_view dir = line.substr(second + 1);
    if (!type || (dir != "0" && dir != "1")) return std::nullopt;
    entries.push_back({std::string(line.substr(0, first)), dir == "1", *type});
  }
  return entries;
}

probeOps traced(probeOps ops, base::Tracer& tracer) {
  auto nodes = std::make_shared<base::TracedNodes>();
  base::Tracer* t = &tracer;
  probeOps out = ops;
  if (ops.readDir) {
    out.readDir = [call = ops.readDir, t](const std::string& path) {
      auto result = call(path);
      recordOutcome(*t, eventOf(TraceKind::sysfsList, path), result, result ? DirEntryBytes(*result) : Bytes{});
      return result;
    };
  }
  if (ops.readProbeFile) {
    out.readProbeFile = [call = ops.readProbeFile, t](const std::string& path, int limit) {
      auto result = call(path, limit);
      recordOutcome(*t, eventOf(TraceKind::sysfsRead, path, TraceNumber(static_cast<std::uint32_t>(limit))), result,
                    result ? *result : Bytes{});
      return result;
    };
  }
  if (ops.evalSymlinks) {
    out.evalSymlinks = [call = ops.evalSymlinks, t](const std::string& path) {
      auto result = call(path);
      recordOutcome(*t, eventOf(TraceKind::sysfsLink, path), result,
                    result ? Bytes(result->begin(), result->end()) : Bytes{});
      return result;
    };
  }
  if (ops.stat) {
    out.stat = [call = ops.stat, t](const std::string& path) {
      auto result = call(path);
      Bytes received;
      if (result && result->Linux) received = StatBytes(*result->Linux);
      recordOutcome(*t, eventOf(TraceKind::pathStat, path), result, received);
      return result;
    };
  }
  if (ops.lstat) {
    out.lstat = [call = ops.lstat, t](const std::string& path, struct ::stat& info) {
      auto result = call(path, info);
      recordOutcome(*t, eventOf(TraceKind::linkStat, path), result, result ? StatBytes(info) : Bytes{});
      return result;
    };
  }
  if (ops.access) {
    out.access = [call = ops.access, t](const std::string& path, int mode) {
      auto result = call(path, mode);
      recordOutcome(*t, eventOf(TraceKind::pathAccess, path, TraceNumber(static_cast<std::uint32_t>(mode))), result);
      return result;
    };
  }
  if (ops.open) {
    out.open = [call = ops.open, t, nodes](const std::string& path, int flags, mode_t mode) {
      auto result = call(path, flags, mode);
      Bytes sent = OpenRequest(flags, mode);
      if (result) nodes->Opened(*result, path);
      recordOutcome(*t, eventOf(TraceKind::nodeOpen, path, sent), result,
                    result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
      return result;
    };
  }
  if (ops.fstat) {
    out.fstat = [call = ops.fstat, t, nodes](int fd, struct ::stat& info) {
      auto result = call(fd, info);
      recordOutcome(*t, eventOf(TraceKind::nodeStat, nodes->Of(fd)), result, result ? StatBytes(info) : Bytes{});
      return result;
    };
  }
  if (ops.close) {
    out.close = [call = ops.close, t, nodes](int fd) {
      const std::string path = nodes->Of(fd);
      auto result = call(fd);
      nodes->Closed(fd);
      recordOutcome(*t, eventOf(TraceKind::nodeClose, path), result);
      return result;
    };
  }
  if (ops.flock) {
    out.flock = [call = ops.flock, t, nodes](int fd, int operation) {
      auto result = call(fd, operation);
      recordOutcome(*t, eventOf(TraceKind::nodeLock, nodes->Of(fd), TraceNumber(static_cast<std::uint32_t>(operation))),
                    result);
      return result;
    };
  }
  if (ops.controlIN) {
    out.controlIN = [call = ops.controlIN, t, nodes](int fd, unsigned long request, usbControlTransfer* transfer) {
      auto result = call(fd, request, transfer);
      Bytes sent = transfer ? ControlSetup(*transfer) : Bytes{};
      Bytes received;
      if (transfer) {
        if (result && transfer->data && *result > 0) {
          const auto* data = static_cast<const std::uint8_t*>(transfer->data);
          received.assign(data, data + *result);
        }
      }
      recordOutcome(*t, eventOf(TraceKind::controlIn, nodes->Of(fd), sent), result, received);
      return result;
    };
  }
  out.claimUSBInterface = tracedInterface(ops.claimUSBInterface, TraceKind::interfaceClaim, tracer, nodes);
  out.releaseUSBInterface = tracedInterface(ops.releaseUSBInterface, TraceKind::interfaceRelease, tracer, nodes);
  out.detachUSBDriver = tracedInterface(ops.detachUSBDriver, TraceKind::driverDetach, tracer, nodes);
  out.attachUSBDriver = tracedInterface(ops.attachUSBDriver, TraceKind::driverAttach, tracer, nodes);
  if (ops.writeBulkOut) {
    out.writeBulkOut = [call = ops.writeBulkOut, t, nodes](int fd, usbBulkTransfer* transfer) {
      auto result = call(fd, transfer);
      Bytes sent = transfer ? BulkOut(*transfer) : Bytes{};
      recordOutcome(*t, eventOf(TraceKind::bulkOut, nodes->Of(fd), sent), result,
                    result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
      return result;
    };
  }
  if (ops.writeHidrawReport) {
    out.writeHidrawReport = [call = ops.writeHidrawReport, t, nodes](int fd, std::span<const std::uint8_t> report) {
      auto result = call(fd, report);
      recordOutcome(*t, eventOf(TraceKind::reportOut, nodes->Of(fd), Bytes(report.begin(), report.end())), result,
                    result ? TraceNumber(static_cast<std::uint32_t>(*result)) : Bytes{});
      return result;
    };
  }
  if (ops.readHidrawReport) {
    out.readHidrawReport = [call = ops.readHidrawReport, t, nodes](int fd, std::span<std::uint8_t> buffer,
                                                                    int timeoutMilliseconds) {
      auto result = call(fd, buffer, timeoutMilliseconds);
      Bytes sent = ReportInRequest(buffer.size(), timeoutMilliseconds);
      Bytes received;
      if (result && *result > 0) received.assign(buffer.begin(), buffer.begin() + *result);
      recordOutcome(*t, eventOf(TraceKind::reportIn, nodes->Of(fd), sent), result, received);
      return result;
    };
  }
  return out;
}

probeOps withActiveTrace(probeOps ops) {
  base::Tracer* tracer = base::ActiveTracer();
  return tracer ? traced(std::move(ops), *tracer) : ops;
}

}  // namespace usb

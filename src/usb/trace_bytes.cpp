#include "usb/trace_bytes.h"

#include <initializer_list>
#include <utility>

#include "base/trace.h"

namespace usb {

namespace {

using base::AppendLE;
using base::Bytes;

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

Bytes IoctlRequest(unsigned long request, std::span<const std::uint8_t> argument) {
  Bytes sent;
  AppendLE(sent, request, 8);
  sent.insert(sent.end(), argument.begin(), argument.end());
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
  Bytes out;
  for (const DirEntry& entry : entries) {
    out.insert(out.end(), entry.Name.begin(), entry.Name.end());
    out.push_back(0);
    AppendLE(out, entry.Type, 4);
    out.push_back(entry.IsDir ? 1 : 0);
  }
  return out;
}

std::optional<std::vector<DirEntry>> DirEntriesFromBytes(const Bytes& bytes) {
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

}  // namespace usb

/*
 * Packs the arguments and results of system calls into bytes for a trace, and rebuilds stat
 * records and directory listings from such bytes. Numbers have fixed widths and no tags, so order
 * and width are the whole format, and each writer must change together with its reader. Listings
 * are written as text lines, but a binary form is read too, recognised by its zero bytes. Both
 * readers return nullopt for malformed input, never a partial result.
 */
#include "usb/trace_bytes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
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

// Four bytes hold values below 2^32 only; wider ones need their own field, as in IoctlRequest.
Bytes TraceNumber(std::uint64_t value) {
  Bytes out;
  AppendLE(out, value, 4);
  return out;
}

Bytes OpenRequest(int flags, mode_t mode) {
  // Casting to 32 bits first keeps a negative int from being sign-extended to 64 bits. With the
  // mode, the record is 8 bytes long.
  Bytes sent = TraceNumber(static_cast<std::uint32_t>(flags));
  AppendLE(sent, mode, 4);
  return sent;
}

// Gives 8 bytes in the field order of a USB setup packet; the timeout and the data are left out.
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
  // The payload has no length field: 64 bytes of data make a record of 65. Null data leaves the
  // endpoint byte alone, whatever len says.
  if (data) sent.insert(sent.end(), data, data + transfer.len);
  return sent;
}

Bytes ReportInRequest(std::size_t bufferSize, int timeoutMilliseconds) {
  Bytes sent = TraceNumber(bufferSize);
  // A timeout of -1 is recorded as 0xFFFFFFFF.
  AppendLE(sent, static_cast<std::uint32_t>(timeoutMilliseconds), 4);
  return sent;
}

Bytes IoctlRequest(unsigned long request, std::span<const std::uint8_t> argument) {
  Bytes sent;
  // Eight bytes whatever the size of unsigned long; everything after them is the argument.
  AppendLE(sent, request, 8);
  sent.insert(sent.end(), argument.begin(), argument.end());
  return sent;
}

// The widths add up to 48 bytes. Times and block counts are not recorded, so StatFromBytes leaves
// them zero.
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
  // Each read moves at forward, so these lines must keep the order and widths of StatBytes.
  auto mode = base::ReadLE(bytes, at, 4);
  auto dev = base::ReadLE(bytes, at, 8);
  auto ino = base::ReadLE(bytes, at, 8);
  auto rdev = base::ReadLE(bytes, at, 8);
  auto uid = base::ReadLE(bytes, at, 4);
  auto gid = base::ReadLE(bytes, at, 4);
  auto nlink = base::ReadLE(bytes, at, 4);
  auto size = base::ReadLE(bytes, at, 8);
  // Testing size covers the earlier fields: it is read last and none is wider, so if one of them
  // ran short, fewer than 8 bytes remain for it too. The second test refuses trailing bytes.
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

// A link named 1-2 becomes 1-2, 40960 and 0, separated by tabs. An empty listing gives no bytes
// and reads back as empty.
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
    // The bytes ended before the name's closing zero, so the record is cut off.
    if (at >= bytes.size()) return std::nullopt;
    ++at;
    auto type = base::ReadLE(bytes, at, 4);
    auto isDir = base::ReadLE(bytes, at, 1);
    if (!type || !isDir) return std::nullopt;
    entry.Type = static_cast<std::uint32_t>(*type);
    // Any non-zero byte counts as true here, while the text form accepts only 0 or 1.
    entry.IsDir = *isDir != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end refuses "12x"; 4294967296 is refused as out of range, and
  // signs and spaces do not parse.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<DirEntry>> DirEntriesFromBytes(const Bytes& bytes) {
  // File names cannot contain a zero byte and the text form adds none, while each binary entry has
  // one after its name. Empty input takes the text path and gives an empty list.
  if (std::ranges::find(bytes, 0) != bytes.end()) return binaryEntries(bytes);
  std::vector<DirEntry> entries;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Every line ends in a newline, so a missing one means the text was cut off.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Fields are split from the right because a name may itself contain tabs, while the type and
    // the flag cannot.
    const std::size_t second = line.rfind('\t');
    // With the tab at position 0, second - 1 would wrap round and the search would find that same
    // tab again.
    const std::size_t first = second == std::string_view::npos || second == 0 ? std::string_view::npos
                                                                               : line.rfind('\t', second - 1);
    if (first == std::string_view::npos) return std::nullopt;
    // For x, 16384 and 1 the tabs are at 1 and 7, so the type is the 5 characters from position 2.
    const std::optional<std::uint32_t> type = decimal(line.substr(first + 1, second - first - 1));
    const std::string_view dir = line.substr(second + 1);
    if (!type || (dir != "0" && dir != "1")) return std::nullopt;
    // IsDir is taken as recorded and not compared with the type.
    entries.push_back({std::string(line.substr(0, first)), dir == "1", *type});
  }
  return entries;
}

}  // namespace usb

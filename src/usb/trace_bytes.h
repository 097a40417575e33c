// What each kind of system call puts into a trace line's bytes, shared by
// the tracing system and a replay, so that the two can never disagree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "usb/system.h"

namespace usb {

base::Bytes TraceNumber(std::uint64_t value);
base::Bytes OpenRequest(int flags, mode_t mode);
base::Bytes ControlSetup(const usbControlTransfer& transfer);
base::Bytes BulkOut(const usbBulkTransfer& transfer);
base::Bytes ReportInRequest(std::size_t bufferSize, int timeoutMilliseconds);
// An ioctl: the request code (8 bytes), then its argument as handed in.
base::Bytes IoctlRequest(unsigned long request, std::span<const std::uint8_t> argument);

// The status fields the node checks read: mode, device, inode, the device
// a node stands for, owner, group, links and size.
base::Bytes StatBytes(const struct ::stat& info);
std::optional<struct ::stat> StatFromBytes(const base::Bytes& bytes);
base::Bytes DirEntryBytes(const std::vector<DirEntry>& entries);
std::optional<std::vector<DirEntry>> DirEntriesFromBytes(const base::Bytes& bytes);

// The bytes of a record handed to the kernel.
template <class T>
std::span<const std::uint8_t> BytesOf(const T& record) {
  return std::span(reinterpret_cast<const std::uint8_t*>(&record), sizeof record);
}

}  // namespace usb

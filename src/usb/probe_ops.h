// Every file-system and device call of the USB families goes through this
// record, so the whole discovery, location and open sequence runs unchanged
// over a simulated sysfs and /dev as well as over the real system.
//
// One record serves both families. usb::systemFileOps() fills the
// file-system members with the real calls; each family then sets the device
// members to its own guarded operations (the CH57x usbfs and hidraw guards,
// the SayoDevice hidraw guards). A member a family does not use may stay
// empty; the shared mechanism calls only the file-system members, and the
// families lock their nodes with flock only when it is set.
#pragma once

// sys/ioctl.h first: the USBDEVFS_* request codes need its _IOWR.
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace usb {

// One directory entry. Type holds the file-type bits of the entry itself
// (S_IFDIR, S_IFLNK, S_IFREG, ...), never those of a link's target.
struct DirEntry {
  std::string Name;
  bool IsDir = false;
  std::uint32_t Type = 0;
  bool operator==(const DirEntry&) const = default;
};

// What stat gives: the Linux stat record when the implementation has one.
struct FileInfo {
  std::optional<struct ::stat> Linux;
  bool IsDir() const { return Linux && S_ISDIR(Linux->st_mode); }
};

// The kernel's own argument records of USBDEVFS_CONTROL and USBDEVFS_BULK.
using usbControlTransfer = struct ::usbdevfs_ctrltransfer;
using usbBulkTransfer = struct ::usbdevfs_bulktransfer;

using Clock = std::chrono::steady_clock;

struct probeOps {
  // 1: entries sorted by name.
  std::function<base::Result<std::vector<DirEntry>>(const std::string& path)> readDir;
  // 2: the bounded attribute read (usb::readProbeFile in the real record).
  std::function<base::Result<base::Bytes>(const std::string& path, int limit)> readProbeFile;
  // 3
  std::function<base::Result<std::string>(const std::string& path)> evalSymlinks;
  // 4: follows links.
  std::function<base::Result<FileInfo>(const std::string& path)> stat;
  // 5
  std::function<base::Result<>(const std::string& path, struct ::stat& out)> lstat;
  // 6: gives the descriptor.
  std::function<base::Result<int>(const std::string& path, int flags, mode_t mode)> open;
  // 7
  std::function<base::Result<>(int fd, struct ::stat& out)> fstat;
  // 8
  std::function<base::Result<>(int fd)> close;

  // 9-14: usbfs, set by the CH57x package to its guarded operations.
  // transfer may be null; the guard refuses that.
  std::function<base::Result<int>(int fd, unsigned long request, usbControlTransfer* transfer)> controlIN;
  std::function<base::Result<>(int fd, int interfaceNumber)> claimUSBInterface;
  std::function<base::Result<>(int fd, int interfaceNumber)> releaseUSBInterface;
  std::function<base::Result<>(int fd, int interfaceNumber)> detachUSBDriver;
  std::function<base::Result<>(int fd, int interfaceNumber)> attachUSBDriver;
  std::function<base::Result<int>(int fd, usbBulkTransfer* transfer)> writeBulkOut;

  // 15-16: hidraw, set by each family to its guarded operations.
  std::function<base::Result<int>(int fd, std::span<const std::uint8_t> report)> writeHidrawReport;
  std::function<base::Result<int>(int fd, std::span<std::uint8_t> buffer, int timeoutMilliseconds)>
      readHidrawReport;

  // systemFileOps() fills access, flock, sleep and now with the real calls;
  // both families lock their nodes with flock, only SayoDevice calls the
  // others.
  std::function<base::Result<>(const std::string& path, int mode)> access;
  std::function<base::Result<>(int fd, int operation)> flock;
  std::function<void(std::chrono::nanoseconds duration)> sleep;
  std::function<Clock::time_point()> now;
  // A bound, not an operation; zero leaves the family's default in force.
  std::chrono::nanoseconds bootloaderTimeout{0};
};

// The real file-system operations (1-8) and the real access, flock, sleep
// and now; the device operations (9-16) stay empty for the family to set.
probeOps systemFileOps();

// The bounded attribute read: O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC,
// regular files only, at most limit bytes, close errors joined.
base::Result<base::Bytes> readProbeFile(const std::string& path, int limit);

// The descriptor-level calls under the bounded read, so that a simulated
// file system applies the very same limits and refusals.
struct attributeFileOps {
  std::function<base::Result<int>(const std::string& path, int flags)> open;
  std::function<base::Result<>(int fd, struct ::stat& out)> fstat;
  // Gives 0 at end of file.
  std::function<base::Result<std::size_t>(int fd, std::span<std::uint8_t> buffer)> read;
  std::function<base::Result<>(int fd)> close;
};
base::Result<base::Bytes> boundedRead(const attributeFileOps& ops, const std::string& path, int limit);

}  // namespace usb

// Everything a driver asks of the system, and nothing else: sysfs and /dev
// looked at, device nodes opened, checked, locked and closed, reports and
// usbfs requests sent and received, the clock. One real implementation
// calls the kernel (usb::RealSystem), and refuses there every request that
// is not of the shape its family sends; tests put a simulated system or a
// recorded trace in its place, and --verbose a tracing one around it. Each
// member has one meaning and is pure, so that the compiler holds every
// implementation to all of them.
#pragma once

// sys/ioctl.h first: the USBDEVFS_* request codes need its _IOWR.
#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/bytes.h"

namespace usb {

using Clock = std::chrono::steady_clock;

// One directory entry. Type holds the file-type bits of the entry itself
// (S_IFDIR, S_IFLNK, S_IFREG, ...; 0 where the file system does not say),
// never those of a link's target.
struct DirEntry {
  std::string Name;
  bool IsDir = false;
  std::uint32_t Type = 0;
  bool operator==(const DirEntry&) const = default;
};

// The kernel's own argument records of USBDEVFS_CONTROL and USBDEVFS_BULK.
using usbControlTransfer = struct ::usbdevfs_ctrltransfer;
using usbBulkTransfer = struct ::usbdevfs_bulktransfer;

// The one report shape a family's hidraw node carries, both ways: its
// length with the report ID, the report IDs it begins with, and, where a
// family sends only some requests of that shape, the test of the rest.
struct ReportShape {
  std::size_t Size = 0;
  std::span<const std::uint8_t> IDs;
  // The refusal of a write of any other shape.
  const char* WriteRefusal = "";
  // The requests of the shape the family sends; null: every one.
  bool (*Sends)(std::span<const std::uint8_t> report) = nullptr;
};

// One control IN request a family reads with: its setup, bar the index and
// the timeout, which are the family's interface and transfer timeout.
struct ControlRequest {
  std::uint8_t RequestType = 0;
  std::uint8_t Request = 0;
  std::uint16_t Value = 0;
  std::uint16_t Length = 0;
};

// What a family sends through a usbfs node: the one interface it detaches,
// claims, releases and attaches, the control requests it reads with, the
// one endpoint and length it writes to, and one timeout for every
// transfer. The refusals of interface requests hold {} for the number asked.
struct UsbfsShape {
  int Interface = 0;
  unsigned Timeout = 0;
  std::span<const ControlRequest> Controls;
  unsigned Endpoint = 0;
  unsigned BulkLength = 0;
  const char* ControlRefusal = "";
  const char* BulkRefusal = "";
  const char* ClaimRefusal = "";
  const char* ReleaseRefusal = "";
  const char* DetachRefusal = "";
  const char* AttachRefusal = "";
};

class System {
 public:
  virtual ~System() = default;

  // The file system, looked at only.

  // The entries of a directory in byte order of their names, "." and ".."
  // left out.
  virtual base::Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // A sysfs attribute: a regular file opened without following a last
  // link and without blocking, of at most limit bytes (a longer one is
  // refused).
  virtual base::Result<base::Bytes> ReadAttribute(const std::string& path, int limit) = 0;
  // The path with every symbolic link resolved.
  virtual base::Result<std::string> ResolveLinks(const std::string& path) = 0;
  // What the path names, links followed; and the path itself.
  virtual base::Result<struct ::stat> Stat(const std::string& path) = 0;
  virtual base::Result<struct ::stat> Lstat(const std::string& path) = 0;
  // Whether this user may use the path so (access(2) mode bits).
  virtual base::Result<> Access(const std::string& path, int mode) = 0;

  // Device nodes. A descriptor belongs to whoever opened it, until Close.

  virtual base::Result<int> Open(const std::string& path, int flags) = 0;
  virtual base::Result<struct ::stat> Fstat(int fd) = 0;
  // An exclusive lock that does not wait: a node locked elsewhere fails
  // with EWOULDBLOCK. Closing the descriptor releases it.
  virtual base::Result<> Lock(int fd) = 0;
  // The descriptor is released even when the close reports an error.
  virtual base::Result<> Close(int fd) = 0;
  // A second descriptor of the same open node, for a write task of its own;
  // it may be written and closed on that task's thread.
  virtual base::Result<int> Duplicate(int fd) = 0;

  // hidraw.

  // HIDIOCGRAWINFO, HIDIOCGRDESCSIZE and HIDIOCGRDESC (the descriptor of
  // the size asked for).
  virtual base::Result<struct ::hidraw_devinfo> RawInfo(int fd) = 0;
  virtual base::Result<int> ReportDescriptorSize(int fd) = 0;
  virtual base::Result<struct ::hidraw_report_descriptor> ReportDescriptor(int fd, int size) = 0;
  // One report of the shape, written once (an interrupted write handed
  // nothing to the device and goes again); gives the count written.
  virtual base::Result<int> WriteReport(int fd, const ReportShape& shape, std::span<const std::uint8_t> report) = 0;
  // One report of the shape, waiting at most timeoutMilliseconds (at least
  // 1) for it; silence fails with ETIMEDOUT. Gives the count read.
  virtual base::Result<int> ReadReport(int fd, const ReportShape& shape, std::span<std::uint8_t> buffer,
                                       int timeoutMilliseconds) = 0;
  // Whether the node has a report to read before the deadline; false once
  // it has passed.
  virtual base::Result<bool> WaitReadable(int fd, Clock::time_point deadline) = 0;
  // One read of what the node holds, after WaitReadable said it has it.
  virtual base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) = 0;

  // usbfs, each request of the family's shape only.

  // A control IN transfer into transfer.data; gives the count read.
  virtual base::Result<int> ControlIn(int fd, const UsbfsShape& shape, usbControlTransfer& transfer) = 0;
  // A bulk (or interrupt) OUT transfer; gives the count written.
  virtual base::Result<int> BulkOut(int fd, const UsbfsShape& shape, usbBulkTransfer& transfer) = 0;
  virtual base::Result<> ClaimInterface(int fd, const UsbfsShape& shape, int interfaceNumber) = 0;
  virtual base::Result<> ReleaseInterface(int fd, const UsbfsShape& shape, int interfaceNumber) = 0;
  // No driver bound (ENODATA) counts as detached.
  virtual base::Result<> DetachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) = 0;
  // A driver already bound (EBUSY) or none to bind (ENODATA) counts as
  // attached.
  virtual base::Result<> AttachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) = 0;

  // The monotonic clock, and a sleep on it.
  virtual Clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;
};

}  // namespace usb

/*
 * Carries out each System operation with Linux calls and returns a failure as a base::Error built
 * from errno. Path operations, locking, duplicating and closing call the C library directly;
 * hidraw and usbfs requests end in kernel_, while WaitReadable asks select itself. Report and
 * usbfs transfers are first compared with the family's shape by a Check function, and a refusal
 * returns before kernel_ is touched. Descriptors are plain numbers owned by the caller, so the
 * kernel_ reference is the only state kept here.
 */
#include "usb/real_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/system_text.h"
#include "usb/attribute.h"
#include "usb/guards.h"

namespace usb {

namespace {

// Adds no retry and no translation: -1 and errno reach the caller untouched, and RealSystem's
// loops decide whether an interrupted call goes again.
class linuxKernel final : public Kernel {
 public:
  int Ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  ssize_t Write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
  ssize_t Read(int fd, void* data, std::size_t size) override { return ::read(fd, data, size); }
  int Poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds) override {
    return ::poll(fds, count, timeoutMilliseconds);
  }
};

// The plain calls under the bounded attribute read.
struct attributeFiles {
  // No mode is passed to open, so flags must not contain O_CREAT.
  base::Result<int> OpenFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return base::Error::FromErrno("open", path, errno);
    return fd;
  }
  base::Result<struct ::stat> FstatFile(int fd) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) return base::Error::FromErrno("fstat", errno);
    return st;
  }
  // A single read may give fewer bytes than the buffer holds, and 0 means end of file. EINTR alone
  // goes again, since a read interrupted that way has taken nothing.
  base::Result<std::size_t> ReadFile(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Error::FromErrno("read", errno);
    }
  }
  base::Result<> CloseFile(int fd) {
    // Linux releases the descriptor even when close fails, so never retry.
    if (::close(fd) != 0) return base::Error::FromErrno("close", errno);
    return {};
  }
};

// Must be applied directly to the call's result, before anything else can change errno: 8 comes
// back as 8, -1 becomes an error.
base::Result<int> countOrErrno(int result) {
  if (result < 0) return SystemError(errno);
  return result;
}

// Claim and release pass the interface number by pointer, as an unsigned int.
base::Result<> interfaceRequest(Kernel& kernel, int fd, unsigned long request, int interfaceNumber) {
  unsigned int number = static_cast<unsigned int>(interfaceNumber);
  if (kernel.Ioctl(fd, request, &number) < 0) return SystemError(errno);
  return {};
}

// Detach and attach go through USBDEVFS_IOCTL with no data of their own.
// Gives the errno, or 0 when the kernel took the request (CONNECT gives a
// positive count when a driver binds).
int driverRequest(Kernel& kernel, int fd, int interfaceNumber, unsigned long code) {
  struct ::usbdevfs_ioctl command {};
  command.ifno = interfaceNumber;
  // The record keeps the code in an int. Both codes used here are plain _IO requests and fit.
  command.ioctl_code = static_cast<int>(code);
  command.data = nullptr;
  // The bare errno is returned, not an Error, because DetachDriver and AttachDriver count some
  // codes as success.
  if (kernel.Ioctl(fd, USBDEVFS_IOCTL, &command) < 0) return errno;
  return 0;
}

}  // namespace

Kernel& LinuxKernel() {
  static linuxKernel kernel;
  return kernel;
}

// Takes the code as an argument so that a saved errno can be reported too, as DetachDriver does
// after driverRequest has returned.
base::Error SystemError(int code) { return base::Error(base::SystemText(code), code); }

RealSystem::RealSystem() : kernel_(LinuxKernel()) {}

RealSystem::RealSystem(Kernel& kernel) : kernel_(kernel) {}

System& Real() {
  static RealSystem* real = new RealSystem();
  return *real;
}

base::Result<std::vector<DirEntry>> RealSystem::ReadDir(const std::string& path) {
  // The deleter closes the directory on every return below, errors included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return base::Error::FromErrno("open", path, errno);
  std::vector<DirEntry> entries;
  entries.reserve(32);
  for (;;) {
    // readdir gives null both at the end and on failure, and only errno tells them apart. Without
    // this reset, the ENOENT of a vanished entry skipped below could make a complete listing look
    // failed.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return base::Error::FromErrno("readdirent", path, errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::uint32_t type = 0;
    if (e->d_type != DT_UNKNOWN) {
      // The directory type 4 shifted left by 12 bits is octal 040000, S_IFDIR, so both branches
      // yield the same kind of value.
      type = DTTOIF(e->d_type);
    } else {
      struct ::stat st {};
      // Looks the name up in the directory already open, so a renamed path cannot mislead it. Not
      // following links keeps the type that of the entry itself.
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone between the listing and the look: not an entry any more.
        if (errno == ENOENT) continue;
        return base::Error::FromErrno("lstat", path + "/" + std::string(name), errno);
      }
      type = st.st_mode & S_IFMT;
    }
    // A link to a directory has type S_IFLNK and therefore IsDir false.
    entries.push_back(DirEntry{std::string(name), type == S_IFDIR, type});
  }
  // readdir promises no order. The comparison is by bytes, not by number, so "1-10" comes before
  // "1-2".
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

base::Result<base::Bytes> RealSystem::ReadAttribute(const std::string& path, int limit) {
  attributeFiles files;
  return ReadBounded(files, path, limit);
}

base::Result<std::string> RealSystem::ResolveLinks(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return base::Error::FromErrno("lstat", path, errno);
  return std::string(resolved.get());
}

// A dangling link fails here with ENOENT, while Lstat still describes the link.
base::Result<struct ::stat> RealSystem::Stat(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno("stat", path, errno);
  return st;
}

base::Result<struct ::stat> RealSystem::Lstat(const std::string& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Error::FromErrno("lstat", path, errno);
  return st;
}

// access(2) tests the real user and group IDs, not the effective ones, and its answer can be
// outdated by the time of the Open.
base::Result<> RealSystem::Access(const std::string& path, int mode) {
  if (::access(path.c_str(), mode) != 0) return base::Error::FromErrno("access", path, errno);
  return {};
}

// flags go through unchanged: close-on-exec and non-blocking hold only if the caller asks for
// them, and O_CREAT must not be used because no mode is given.
base::Result<int> RealSystem::Open(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return base::Error::FromErrno("open", path, errno);
  return fd;
}

base::Result<struct ::stat> RealSystem::Fstat(int fd) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return base::Error::FromErrno("fstat", errno);
  return st;
}

// The lock belongs to the open file, not to the number: a copy from Duplicate shares it, and it
// lasts until the last copy is closed.
base::Result<> RealSystem::Lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    // The plain system text: the caller says what the lock was for.
    if (errno != EINTR) return SystemError(errno);
  }
}

// Not retried on EINTR either: the number is already free and may by then belong to a file another
// thread opened.
base::Result<> RealSystem::Close(int fd) {
  if (::close(fd) != 0) return base::Error::FromErrno("close", errno);
  return {};
}

base::Result<int> RealSystem::Duplicate(int fd) {
  // Sets close-on-exec in the same step, so a program started from another thread cannot inherit
  // the copy; plain dup would leave the flag off.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return SystemError(errno);
  return copy;
}

// The vendor and product fields are signed 16-bit numbers: an ID of 0xC000 arrives as -16384, so
// convert to unsigned before comparing.
base::Result<struct ::hidraw_devinfo> RealSystem::RawInfo(int fd) {
  struct ::hidraw_devinfo info {};
  if (kernel_.Ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return SystemError(errno);
  return info;
}

base::Result<int> RealSystem::ReportDescriptorSize(int fd) {
  int size = 0;
  if (kernel_.Ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return SystemError(errno);
  return size;
}

base::Result<struct ::hidraw_report_descriptor> RealSystem::ReportDescriptor(int fd, int size) {
  struct ::hidraw_report_descriptor descriptor {};
  // The kernel reads size to learn how many bytes to fill in, so it must be set before the
  // request.
  descriptor.size = static_cast<std::uint32_t>(size);
  if (kernel_.Ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return SystemError(errno);
  return descriptor;
}

base::Result<int> RealSystem::WriteReport(int fd, const ReportShape& shape, std::span<const std::uint8_t> report) {
  if (auto allowed = CheckReportWrite(shape, report); !allowed) return allowed.error();
  for (;;) {
    const ssize_t n = kernel_.Write(fd, report.data(), report.size());
    // A short count is returned as it is; writing the remainder would send it as a report of its
    // own.
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return SystemError(errno);
  }
}

base::Result<int> RealSystem::ReadReport(int fd, const ReportShape& shape, std::span<std::uint8_t> buffer,
                                         int timeoutMilliseconds) {
  if (auto allowed = CheckReportRead(shape, fd, buffer.size(), timeoutMilliseconds); !allowed) {
    return allowed.error();
  }
  for (;;) {
    struct ::pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int ready = kernel_.Poll(&p, 1, timeoutMilliseconds);
    // Error and hang-up also make poll positive, for instance when the device is unplugged; the
    // read below then returns the actual error.
    if (ready > 0) break;
    // A poll that runs out sets no errno, so the code is supplied here.
    if (ready == 0) return SystemError(ETIMEDOUT);
    if (errno != EINTR) return SystemError(errno);
  }
  for (;;) {
    const ssize_t n = kernel_.Read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return SystemError(errno);
  }
}

base::Result<bool> RealSystem::WaitReadable(int fd, Clock::time_point deadline) {
  // fd_set has room only for descriptors below FD_SETSIZE, and FD_SET on a higher one would write
  // outside it.
  if (fd < 0 || fd >= FD_SETSIZE) return SystemError(EBADF);
  for (;;) {
    // Rounded up, so 300 ns left becomes 1 µs and not 0, which would count as passed. Recomputed
    // each turn, so signals do not extend the wait.
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The microsecond part must stay below one million: 2500000 µs becomes 2 s and 500000 µs.
    timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    // select overwrites the set, so it is rebuilt for each attempt.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    const int n = ::select(fd + 1, &readable, nullptr, nullptr, &timeout);
    if (n < 0 && errno == EINTR) continue;  // a signal is not the deadline
    if (n < 0) return SystemError(errno);
    // The clock is read again: a report seen only after the deadline gives false and stays unread
    // in the node.
    return n > 0 && FD_ISSET(fd, &readable) && Clock::now() < deadline;
  }
}

// Neither waits for data nor checks a shape; on a blocking descriptor with nothing queued the call
// itself would block.
base::Result<std::size_t> RealSystem::Read(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = kernel_.Read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SystemError(errno);
  }
}

// transfer.data must have room for wLength bytes. An interrupted request is returned as an error,
// not sent again.
base::Result<int> RealSystem::ControlIn(int fd, const UsbfsShape& shape, usbControlTransfer& transfer) {
  if (auto allowed = CheckControl(shape, transfer); !allowed) return allowed.error();
  return countOrErrno(kernel_.Ioctl(fd, USBDEVFS_CONTROL, &transfer));
}

// USBDEVFS_BULK takes its direction from the top bit of the endpoint number, so the record is
// checked before the kernel acts on it.
base::Result<int> RealSystem::BulkOut(int fd, const UsbfsShape& shape, usbBulkTransfer& transfer) {
  if (auto allowed = CheckBulk(shape, transfer); !allowed) return allowed.error();
  return countOrErrno(kernel_.Ioctl(fd, USBDEVFS_BULK, &transfer));
}

// Detach first: while a kernel driver holds the interface, the claim fails with EBUSY.
base::Result<> RealSystem::ClaimInterface(int fd, const UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = CheckInterface(shape, shape.ClaimRefusal, interfaceNumber); !allowed) return allowed;
  return interfaceRequest(kernel_, fd, USBDEVFS_CLAIMINTERFACE, interfaceNumber);
}

base::Result<> RealSystem::ReleaseInterface(int fd, const UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = CheckInterface(shape, shape.ReleaseRefusal, interfaceNumber); !allowed) return allowed;
  return interfaceRequest(kernel_, fd, USBDEVFS_RELEASEINTERFACE, interfaceNumber);
}

base::Result<> RealSystem::DetachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = CheckInterface(shape, shape.DetachRefusal, interfaceNumber); !allowed) return allowed;
  const int code = driverRequest(kernel_, fd, interfaceNumber, USBDEVFS_DISCONNECT);
  // A repeated detach finds no driver, gets ENODATA and succeeds as well.
  if (code != 0 && code != ENODATA) return SystemError(code);
  return {};
}

// Release the interface first: one still claimed through usbfs also answers EBUSY, which passes
// here as attached although the kernel driver is not back.
base::Result<> RealSystem::AttachDriver(int fd, const UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = CheckInterface(shape, shape.AttachRefusal, interfaceNumber); !allowed) return allowed;
  const int code = driverRequest(kernel_, fd, interfaceNumber, USBDEVFS_CONNECT);
  if (code != 0 && code != EBUSY && code != ENODATA) return SystemError(code);
  return {};
}

// The same clock WaitReadable measures by, so a deadline can be built as Now() plus a duration.
Clock::time_point RealSystem::Now() { return Clock::now(); }

void RealSystem::Sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace usb

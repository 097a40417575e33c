#include "xfkey/hidraw.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/node_lock.h"
#include "base/signals.h"
#include "base/text.h"
#include "xfkey/identity.h"
#include "xfkey/messages.h"
#include "xfkey/traced_calls.h"

namespace xfkey {

namespace {

constexpr std::size_t kOutputSize = 65;
constexpr std::array<std::uint8_t, 6> kSentCommands = {0x01, 0x02, 0x04, 0x06, 0x07, 0x08};

const base::Bytes& pinnedVendorDescriptor() {
  static const base::Bytes bytes = base::HexDecode(pinnedReportDescriptors[3]).value();
  return bytes;
}

base::Result<std::string> resolveLinks(const hidrawCalls& calls, const std::string& path) {
  std::string resolved = calls.realpath(path);
  if (resolved.empty()) return base::Error::FromErrno("realpath", path, errno);
  return resolved;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool sameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

}  // namespace

hidrawCalls systemHidrawCalls() {
  hidrawCalls calls;
  calls.open = [](const std::string& path, int flags) { return ::open(path.c_str(), flags); };
  calls.close = [](int fd) { return ::close(fd); };
  calls.fstat = [](int fd, struct stat* out) { return ::fstat(fd, out); };
  calls.lstat = [](const std::string& path, struct stat* out) { return ::lstat(path.c_str(), out); };
  calls.realpath = [](const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
  };
  calls.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
  calls.duplicate = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); };
  calls.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
  calls.select = [](int nfds, fd_set* readable, struct timeval* timeout) {
    return ::select(nfds, readable, nullptr, nullptr, timeout);
  };
  calls.read = [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); };
  calls.flock = [](int fd, int operation) {
    int result;
    while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return result;
  };
  calls.revalidate = revalidateCandidateAt;
  calls.matchChildren = matchChildren;
  if (base::Tracer* tracer = base::ActiveTracer()) return tracedHidrawCalls(std::move(calls), *tracer);
  return calls;
}

hidrawTransport::hidrawTransport(int fd, Candidate target, systemRoots roots)
    : fd_(fd), target_(std::move(target)), roots_(std::move(roots)) {}

hidrawTransport::~hidrawTransport() {
  if (fd_ >= 0) roots_.calls.close(fd_);
}

base::Result<> hidrawTransport::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (roots_.calls.close(fd) != 0) return base::Error::FromErrno("close", target_.VendorNode.Path, errno);
  return {};
}

base::Result<std::size_t> hidrawTransport::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = roots_.calls.read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Error::FromErrno("read", target_.VendorNode.Path, errno);
  }
}

base::Result<std::shared_ptr<writeQueue>> hidrawTransport::StartWrite(std::span<const std::uint8_t> buffer,
                                                                      Deadline deadline) {
  bool known = buffer.size() == kOutputSize && buffer[0] == 0 && buffer[1] == 0xaf &&
               std::ranges::find(kSentCommands, buffer[2]) != kSentCommands.end();
  if (!known) return base::Error(msg::kRefusedReport);

  const hidrawCalls& calls = roots_.calls;
  int duplicate = calls.duplicate(fd_);
  if (duplicate < 0) return base::Error::FromErrno("fcntl F_DUPFD_CLOEXEC", target_.VendorNode.Path, errno);

  auto queue = std::make_shared<writeQueue>();
  // The task owns the duplicate and is never cancelled: once handed to the
  // kernel a write may still complete after the caller stopped waiting, and
  // the caller's descriptor may be closed by then.
  auto task = [duplicate, queue, deadline, path = target_.VendorNode.Path, write = calls.write, close = calls.close,
               bytes = std::vector<std::uint8_t>(buffer.begin(), buffer.end())] {
    if (Clock::now() >= deadline) {
      queue->put({0, deadlineError()});
    } else {
      ssize_t n = write(duplicate, bytes.data(), bytes.size());
      if (n < 0) {
        queue->put({0, base::Error::FromErrno("write", path, errno)});
      } else {
        queue->put({static_cast<std::size_t>(n), std::nullopt});
      }
    }
    close(duplicate);
  };
  if (auto started = base::StartDetached(std::move(task)); !started) {
    calls.close(duplicate);
    return base::Error::FromErrno("start write task", target_.VendorNode.Path, started.error().SysCode());
  }
  return queue;
}

base::Result<> hidrawTransport::Wait(bool forWrite, Deadline deadline) {
  if (Clock::now() >= deadline) return deadlineError();
  if (forWrite) return {};
  if (fd_ >= FD_SETSIZE) return base::Error(msg::kSelectBound);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return deadlineError();
    timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd_, &readable);
    int n = roots_.calls.select(fd_ + 1, &readable, &timeout);
    if (n < 0 && errno == EINTR) continue;  // a signal is not the deadline
    if (n < 0) return base::Error::FromErrno("select", target_.VendorNode.Path, errno);
    if (n > 0 && FD_ISSET(fd_, &readable) && Clock::now() < deadline) return {};
    return deadlineError();
  }
}

base::Result<> checkRawInfo(const hidraw_devinfo& info) {
  if (info.bustype != BUS_USB || static_cast<std::uint16_t>(info.vendor) != kVendorID ||
      static_cast<std::uint16_t>(info.product) != kProductID) {
    return base::Error(msg::kHIDIdentity);
  }
  return {};
}

base::Result<> checkDescriptorSize(int size) {
  if (size < 0 || static_cast<std::size_t>(size) != pinnedVendorDescriptor().size()) {
    return base::Error(msg::kDescriptorLength);
  }
  return {};
}

base::Result<> checkDescriptor(const hidraw_report_descriptor& descriptor, int requestedSize) {
  const base::Bytes& pinned = pinnedVendorDescriptor();
  if (descriptor.size != static_cast<std::uint32_t>(requestedSize) || descriptor.size != pinned.size() ||
      !std::equal(pinned.begin(), pinned.end(), descriptor.value)) {
    return base::Error(msg::kDescriptorContent);
  }
  return {};
}

base::Result<> hidrawTransport::Validate() {
  const hidrawCalls& calls = roots_.calls;
  auto fresh = calls.revalidate(roots_.sysfs, roots_.dev, target_);
  if (!fresh) return fresh.error();
  const std::string& path = fresh->VendorNode.Path;

  struct stat opened;
  struct stat named;
  if (calls.fstat(fd_, &opened) != 0) return base::Error::FromErrno("fstat", path, errno);
  if (calls.lstat(path, &named) != 0) return base::Error::FromErrno("lstat", path, errno);
  const auto& identity = target_.VendorNode.identity;
  if (static_cast<std::uint64_t>(opened.st_dev) != identity[0] ||
      static_cast<std::uint64_t>(opened.st_ino) != identity[1] ||
      static_cast<std::uint64_t>(opened.st_rdev) != identity[2]) {
    return base::Error(msg::kNodeIdentityChanged);
  }
  if (!S_ISCHR(opened.st_mode) || !S_ISCHR(named.st_mode) || !sameNode(opened, named)) {
    return base::Error(msg::kNodeMismatch);
  }

  auto device = resolveLinks(
      calls, fmt::format("{}/{}:{}/device", roots_.devChar, ::major(opened.st_rdev), ::minor(opened.st_rdev)));
  if (!device) return device.error();
  std::vector<std::string> mapping = calls.matchChildren(
      fmt::format("{}/{}:1.{}", fresh->SysfsPath, fresh->PhysicalPath, kVendorInterface), "hidraw/" + baseName(path));
  if (mapping.size() != 1) return base::Error(msg::kMappingDisappeared);
  auto hidDevice = resolveLinks(calls, parentOf(parentOf(mapping.front())));
  if (!hidDevice) return hidDevice.error();
  if (*hidDevice != *device) return base::Error(msg::kNotVendorInterface);

  hidraw_devinfo info{};
  if (calls.ioctl(fd_, HIDIOCGRAWINFO, &info) != 0) return base::Error::FromErrno("ioctl HIDIOCGRAWINFO", path, errno);
  if (auto ok = checkRawInfo(info); !ok) return ok;
  int size = 0;
  if (calls.ioctl(fd_, HIDIOCGRDESCSIZE, &size) != 0) return base::Error::FromErrno("ioctl HIDIOCGRDESCSIZE", path, errno);
  if (auto ok = checkDescriptorSize(size); !ok) return ok;
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  descriptor->size = static_cast<std::uint32_t>(size);
  if (calls.ioctl(fd_, HIDIOCGRDESC, descriptor.get()) != 0) return base::Error::FromErrno("ioctl HIDIOCGRDESC", path, errno);
  return checkDescriptor(*descriptor, size);
}

base::Result<std::unique_ptr<hidrawTransport>> openTargetAt(const Candidate& candidate, const systemRoots& roots) {
  auto fresh = roots.calls.revalidate(roots.sysfs, roots.dev, candidate);
  if (!fresh) return fresh.error();
  const std::string& path = fresh->VendorNode.Path;
  int fd = roots.calls.open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno("open", path, errno);
  auto transport = std::make_unique<hidrawTransport>(fd, std::move(*fresh), roots);
  auto ok = transport->Validate();
  // The node is locked once it is known to be the pad's, as long as it is
  // open, so that a second run is refused before it sends a byte.
  if (ok) {
    base::Result<> locked;
    if (roots.calls.flock(fd, base::kLockExclusiveNonBlocking) != 0) {
      locked = base::Error(base::SystemText(errno), errno);
    }
    ok = base::NodeLocked(locked, base::kLockHidraw);
  }
  if (!ok) {
    auto closed = transport->Close();
    return *base::Error::Join(ok.error(), base::ErrorOf(closed));
  }
  return transport;
}

base::Result<std::unique_ptr<hidrawTransport>> openTarget(const Candidate& candidate) {
  return openTargetAt(candidate, systemRoots{});
}

}  // namespace xfkey

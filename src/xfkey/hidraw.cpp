/*
 * Opens a pad's hidraw node, proves that it is the expected one, and moves reports over it under
 * deadlines. openTarget looks the candidate up again, opens the node, gives the descriptor to a
 * transport, and locks it once Validate has passed. A write runs in a detached task on its own
 * duplicate descriptor and answers through a shared queue, while a read is a Wait followed by a
 * Read on fd_. Once closed, fd_ is -1.
 */
#include "xfkey/hidraw.h"

#include <fmt/format.h>
#include <linux/input.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "base/node_lock.h"
#include "base/signals.h"
#include "base/hex.h"
#include "usb/guards.h"
#include "xfkey/identity.h"
#include "xfkey/messages.h"

namespace xfkey {

namespace {

constexpr std::size_t kOutputSize = 65;
constexpr std::array<std::uint8_t, 6> kSentCommands = {0x01, 0x02, 0x04, 0x06, 0x07, 0x08};
constexpr std::uint8_t kReportNumber[] = {0};

// Reads bytes 1 and 2, so the report must hold at least three. 00 af 06 passes; 00 af 03 does not,
// as 03 is not in the list.
bool sentRequest(std::span<const std::uint8_t> report) {
  return report[1] == 0xaf && std::ranges::find(kSentCommands, report[2]) != kSentCommands.end();
}

const base::Bytes& pinnedVendorDescriptor() {
  static const base::Bytes bytes = base::HexDecode(pinnedReportDescriptors[3]).value();
  return bytes;
}

// A system call's failure as this transport reports it: the call, the node
// and the system's text.
base::Error failed(std::string_view call, const std::string& path, const base::Error& err) {
  // An error without a system code did not come from the kernel, so it keeps its own text.
  if (err.SysCode() == 0) return err;
  return base::Error::FromErrno(call, path, err.SysCode());
}

base::Result<std::string> resolveLinks(usb::System& system, const std::string& path) {
  auto resolved = system.ResolveLinks(path);
  if (!resolved) return failed("realpath", path, resolved.error());
  return resolved;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// st_dev and st_ino identify the node's file, st_rdev the character device behind it; a node made
// anew can differ in any of them.
bool sameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

}  // namespace

const usb::ReportShape kRequestShape{kOutputSize, kReportNumber, msg::kRefusedReport, sentRequest};

hidrawTransport::hidrawTransport(usb::System& system, int fd, Candidate target, Roots roots)
    : system_(system), fd_(fd), target_(std::move(target)), roots_(std::move(roots)) {}

hidrawTransport::~hidrawTransport() {
  // A destructor cannot report a close error; a caller who wants it calls Close first, which
  // leaves nothing to close here.
  if (fd_ >= 0) (void)system_.Close(fd_);
}

base::Result<> hidrawTransport::Close() {
  if (fd_ < 0) return {};
  // Given up before the close, so that a failed close is not repeated on a number that may by then
  // belong to another file.
  int fd = std::exchange(fd_, -1);
  if (auto closed = system_.Close(fd); !closed) return failed("close", target_.VendorNode.Path, closed.error());
  return {};
}

base::Result<std::size_t> hidrawTransport::Read(std::span<std::uint8_t> buffer) {
  auto n = system_.Read(fd_, buffer);
  if (!n) return failed("read", target_.VendorNode.Path, n.error());
  return n;
}

base::Result<std::shared_ptr<writeQueue>> hidrawTransport::StartWrite(std::span<const std::uint8_t> buffer,
                                                                      Deadline deadline) {
  // Refused before a descriptor is duplicated; the system refuses it again
  // before the kernel would see it.
  if (auto known = usb::CheckReportWrite(kRequestShape, buffer); !known) return known.error();
  auto duplicate = system_.Duplicate(fd_);
  if (!duplicate) return failed("fcntl F_DUPFD_CLOEXEC", target_.VendorNode.Path, duplicate.error());

  // Shared by the task and the caller, so either may finish first.
  auto queue = std::make_shared<writeQueue>();
  // The task owns the duplicate and is never cancelled: once handed to the
  // kernel a write may still complete after the caller stopped waiting, and
  // the caller's descriptor may be closed by then. It closes the duplicate
  // before it reports, so that every call it makes has been made by the
  // time the caller goes on.
  auto task = [system = &system_, fd = *duplicate, queue, deadline, path = target_.VendorNode.Path,
               bytes = std::vector<std::uint8_t>(buffer.begin(), buffer.end())] {
    // This result stands when the task first runs after the deadline, and nothing is written then.
    writeResult result{0, deadlineError()};
    if (Clock::now() < deadline) {
      auto n = system->WriteReport(fd, kRequestShape, bytes);
      result = n ? writeResult{static_cast<std::size_t>(*n), std::nullopt}
                 : writeResult{0, failed("write", path, n.error())};
    }
    (void)system->Close(fd);
    queue->put(std::move(result));
  };
  // A task that did not start cannot close the duplicate, so it is closed here.
  if (auto started = base::StartDetached(std::move(task)); !started) {
    (void)system_.Close(*duplicate);
    return base::Error::FromErrno("start write task", target_.VendorNode.Path, started.error().SysCode());
  }
  return queue;
}

base::Result<> hidrawTransport::Wait(bool forWrite, Deadline deadline) {
  if (Clock::now() >= deadline) return deadlineError();
  // Writes have nothing to wait for here, since StartWrite leaves them to a task.
  if (forWrite) return {};
  // An fd_set has no room for descriptors from FD_SETSIZE up, and select on one would touch memory
  // outside it.
  if (fd_ >= FD_SETSIZE) return base::Error(msg::kSelectBound);
  auto readable = system_.WaitReadable(fd_, deadline);
  if (!readable) return failed("select", target_.VendorNode.Path, readable.error());
  if (!*readable) return deadlineError();
  return {};
}

base::Result<> checkRawInfo(const hidraw_devinfo& info) {
  // The kernel's struct holds signed 16-bit ids, so 0xAF88 arrives as -20600; without the cast it
  // would not equal kVendorID.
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
  // Both sizes are compared before the bytes, so std::equal reads no further into value than the
  // descriptor reaches.
  if (descriptor.size != static_cast<std::uint32_t>(requestedSize) || descriptor.size != pinned.size() ||
      !std::equal(pinned.begin(), pinned.end(), descriptor.value)) {
    return base::Error(msg::kDescriptorContent);
  }
  return {};
}

base::Result<> hidrawTransport::Validate() {
  auto fresh = revalidateCandidate(system_, roots_, target_);
  if (!fresh) return fresh.error();
  const std::string& path = fresh->VendorNode.Path;

  auto opened = system_.Fstat(fd_);
  if (!opened) return failed("fstat", path, opened.error());
  // lstat does not follow links, so a symbolic link put at the path fails the character device
  // test below.
  auto named = system_.Lstat(path);
  if (!named) return failed("lstat", path, named.error());
  const auto& identity = target_.VendorNode.identity;
  // Compares the open descriptor with the numbers recorded for the candidate; the next test
  // compares it with what the path names now.
  if (static_cast<std::uint64_t>(opened->st_dev) != identity[0] ||
      static_cast<std::uint64_t>(opened->st_ino) != identity[1] ||
      static_cast<std::uint64_t>(opened->st_rdev) != identity[2]) {
    return base::Error(msg::kNodeIdentityChanged);
  }
  if (!S_ISCHR(opened->st_mode) || !S_ISCHR(named->st_mode) || !sameNode(*opened, *named)) {
    return base::Error(msg::kNodeMismatch);
  }

  // First of two routes to the HID device, from the open node's numbers: 240:4 leads to
  // /sys/dev/char/240:4/device.
  auto device = resolveLinks(
      system_, fmt::format("{}/{}:{}/device", roots_.DevChar, ::major(opened->st_rdev), ::minor(opened->st_rdev)));
  if (!device) return device.error();
  std::vector<std::string> mapping =
      matchChildren(system_, fmt::format("{}/{}:1.{}", fresh->SysfsPath, fresh->PhysicalPath, kVendorInterface),
                    "hidraw/" + baseName(path));
  if (mapping.size() != 1) return base::Error(msg::kMappingDisappeared);
  // Dropping "hidraw/hidraw4" leaves the HID device's directory. Both routes are resolved to real
  // paths so that they compare as strings.
  auto hidDevice = resolveLinks(system_, parentOf(parentOf(mapping.front())));
  if (!hidDevice) return hidDevice.error();
  if (*hidDevice != *device) return base::Error(msg::kNotVendorInterface);

  // From here on the open descriptor itself is asked, independently of paths and sysfs.
  auto info = system_.RawInfo(fd_);
  if (!info) return failed("ioctl HIDIOCGRAWINFO", path, info.error());
  if (auto ok = checkRawInfo(*info); !ok) return ok;
  auto size = system_.ReportDescriptorSize(fd_);
  if (!size) return failed("ioctl HIDIOCGRDESCSIZE", path, size.error());
  if (auto ok = checkDescriptorSize(*size); !ok) return ok;
  auto descriptor = system_.ReportDescriptor(fd_, *size);
  if (!descriptor) return failed("ioctl HIDIOCGRDESC", path, descriptor.error());
  return checkDescriptor(*descriptor, *size);
}

base::Result<std::unique_ptr<hidrawTransport>> openTarget(usb::System& system, const Roots& roots,
                                                          const Candidate& candidate) {
  auto fresh = revalidateCandidate(system, roots, candidate);
  if (!fresh) return fresh.error();
  const std::string path = fresh->VendorNode.Path;
  auto fd = system.Open(path, kNodeOpenFlags);
  if (!fd) return failed("open", path, fd.error());
  auto transport = std::make_unique<hidrawTransport>(system, *fd, std::move(*fresh), roots);
  // The look before the open covered just the path; this one ties the opened descriptor to the
  // pad.
  auto ok = transport->Validate();
  // The node is locked once it is known to be the pad's, as long as it is
  // open, so that a second run is refused before it sends a byte.
  if (ok) ok = base::NodeLocked(system.Lock(*fd), base::kLockHidraw);
  if (!ok) {
    // Closed explicitly so that a close error is joined to the first one, where the destructor
    // would drop it.
    auto closed = transport->Close();
    return *base::Error::Join(ok.error(), base::ErrorOf(closed));
  }
  return transport;
}

}  // namespace xfkey

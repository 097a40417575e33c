/*
 * Turns raw ioctl, write, poll and read calls into calls of the fake USB system, and its results
 * back into return values with errno. Each entry point first counts itself in injected(), which
 * may make it fail before the system is touched. Poll and Read share ready_: a report that Poll
 * drew from the device waits there, by descriptor, until a Read takes it.
 */
#include "sim/usb/fake_kernel.h"

#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace sim {

namespace {

// The kernel's way of failing: -1 with errno.
int fail(int code) {
  errno = code;
  return -1;
}

// An error that carries no errno value becomes EIO, so that errno is not set to 0 beside a -1.
int failWith(const base::Error& error) { return fail(error.SysCode() != 0 ? error.SysCode() : EIO); }

constexpr std::size_t kLargestReport = 4096;

}  // namespace

FakeKernel::FakeKernel(FakeUsbSystem& system) : system_(system) {}

// Entries stay in place, but the count reaches nth just once, so one entry strikes one call.
void FakeKernel::failCall(KernelCall kind, int nth, int code) { failures_[{kind, nth}] = code; }

int FakeKernel::calls(KernelCall kind) const {
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

bool FakeKernel::injected(KernelCall kind) {
  const int n = ++counts_[kind];
  auto it = failures_.find({kind, n});
  if (it == failures_.end()) return false;
  errno = it->second;
  return true;
}

int FakeKernel::Ioctl(int fd, unsigned long request, void* argument) {
  if (injected(KernelCall::Ioctl)) return -1;
  // A result without a value becomes 0; one with a value, such as a byte count, is handed on as it
  // is.
  auto status = [](const base::Result<>& r) { return r ? 0 : failWith(r.error()); };
  auto count = [](const base::Result<int>& r) { return r ? *r : failWith(r.error()); };
  switch (request) {
    case USBDEVFS_CONTROL:
      return count(system_.deviceControl(fd, *static_cast<usb::usbControlTransfer*>(argument)));
    case USBDEVFS_BULK:
      return count(system_.deviceBulk(fd, *static_cast<usb::usbBulkTransfer*>(argument)));
    case USBDEVFS_CLAIMINTERFACE:
      return status(system_.deviceClaim(fd, static_cast<int>(*static_cast<unsigned int*>(argument))));
    case USBDEVFS_RELEASEINTERFACE:
      return status(system_.deviceRelease(fd, static_cast<int>(*static_cast<unsigned int*>(argument))));
    case USBDEVFS_IOCTL: {
      auto* command = static_cast<struct ::usbdevfs_ioctl*>(argument);
      if (static_cast<unsigned long>(command->ioctl_code) == USBDEVFS_DISCONNECT) {
        return status(system_.deviceDetach(fd, command->ifno));
      }
      if (static_cast<unsigned long>(command->ioctl_code) == USBDEVFS_CONNECT) {
        // The kernel answers a connect that binds a driver with 1.
        auto attached = system_.deviceAttach(fd, command->ifno);
        return attached ? 1 : failWith(attached.error());
      }
      return fail(ENOTTY);
    }
    case HIDIOCGRAWINFO: {
      auto info = system_.RawInfo(fd);
      if (!info) return failWith(info.error());
      *static_cast<struct ::hidraw_devinfo*>(argument) = *info;
      return 0;
    }
    case HIDIOCGRDESCSIZE: {
      auto size = system_.ReportDescriptorSize(fd);
      if (!size) return failWith(size.error());
      *static_cast<int*>(argument) = *size;
      return 0;
    }
    case HIDIOCGRDESC: {
      auto* asked = static_cast<struct ::hidraw_report_descriptor*>(argument);
      // The caller's size field says how many bytes it wants; on success the whole struct is
      // overwritten.
      auto descriptor = system_.ReportDescriptor(fd, static_cast<int>(asked->size));
      if (!descriptor) return failWith(descriptor.error());
      *asked = *descriptor;
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

ssize_t FakeKernel::Write(int fd, const void* data, std::size_t size) {
  if (injected(KernelCall::Write)) return -1;
  auto wrote = system_.deviceWrite(fd, std::span(static_cast<const std::uint8_t*>(data), size));
  return wrote ? *wrote : failWith(wrote.error());
}

int FakeKernel::Poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds) {
  if (injected(KernelCall::Poll)) return -1;
  if (count != 1) return fail(EINVAL);
  fds[0].revents = 0;
  // A report still waiting answers the poll at once. Asking the device again would overwrite it
  // and lose it.
  if (!ready_.contains(fds[0].fd)) {
    // Large enough for any report; the read cuts it to the caller's buffer.
    std::vector<std::uint8_t> buffer(kLargestReport);
    auto got = system_.deviceRead(fds[0].fd, buffer, timeoutMilliseconds);
    if (!got) {
      // poll tells of a timeout as 0 ready descriptors, not as an error.
      if (got.error().SysCode() == ETIMEDOUT) return 0;
      return failWith(got.error());
    }
    buffer.resize(static_cast<std::size_t>(*got));
    ready_[fds[0].fd] = std::move(buffer);
  }
  fds[0].revents = POLLIN;
  return 1;
}

ssize_t FakeKernel::Read(int fd, void* data, std::size_t size) {
  if (injected(KernelCall::Read)) return -1;
  auto it = ready_.find(fd);
  if (it == ready_.end()) {
    // A read without a poll before it takes what the node holds.
    std::vector<std::uint8_t> buffer(kLargestReport);
    auto got = system_.Read(fd, buffer);
    if (!got) return failWith(got.error());
    // With a 64-byte report and a size of 8, 8 bytes are copied and the other 56 are lost.
    const std::size_t n = std::min(size, *got);
    std::memcpy(data, buffer.data(), n);
    return static_cast<ssize_t>(n);
  }
  // hidraw hands out one report per read, cut to the buffer.
  const std::size_t n = std::min(size, it->second.size());
  std::memcpy(data, it->second.data(), n);
  // Dropped even when it was cut, so the next poll asks the device again.
  ready_.erase(it);
  return static_cast<ssize_t>(n);
}

}  // namespace sim

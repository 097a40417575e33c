// The kernel entry points in which the families' guarded device operations
// end. The real record calls the kernel; a test substitutes a fake to see
// exactly which requests a guard lets through.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace usb {

struct kernelCalls {
  std::function<int(int fd, unsigned long request, void* argument)> ioctl;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<ssize_t(int fd, void* data, std::size_t size)> read;
  std::function<int(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds)> poll;
};

kernelCalls systemKernelCalls();

// A failed system call as the device operations report it: the lower-case
// system text, with the errno kept; the caller adds what was being done.
base::Error systemError(int code);

// The hidraw calls behind a family's guard, which has already checked the
// report and the arguments. The write is repeated while it is interrupted
// (an interrupted write handed nothing to the device, so that is no retry);
// the read waits at most timeoutMilliseconds for a report, and silence gives
// ETIMEDOUT.
base::Result<int> writeHidraw(const kernelCalls& kernel, int fd, std::span<const std::uint8_t> report);
base::Result<int> pollAndReadHidraw(const kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                    int timeoutMilliseconds);

// The one report shape a family's hidraw guards let through: its length
// (with the report ID) and the report IDs it may begin with. writeRefusal
// names that shape, since the refusal is the family's own text.
struct hidrawReportShape {
  std::size_t Size;
  std::span<const std::uint8_t> IDs;
  const char* WriteRefusal;
};

// A write of exactly one report of the shape; anything else is refused
// before it reaches the kernel.
base::Result<int> guardedWriteHidraw(const kernelCalls& kernel, const hidrawReportShape& shape, int fd,
                                     std::span<const std::uint8_t> report);
// A read into a buffer of the shape's length with a timeout of at least
// 1 ms; silence gives ETIMEDOUT.
base::Result<int> guardedReadHidraw(const kernelCalls& kernel, const hidrawReportShape& shape, int fd,
                                    std::span<std::uint8_t> buffer, int timeoutMilliseconds);

}  // namespace usb

/*
 * Wraps the kernel calls in a replaceable record and builds the hidraw write and read on it. A
 * guarded function first holds the request against the report shape, then passes it to the plain
 * one, which repeats interrupted calls and turns other failures into errors carrying errno.
 */
#include "usb/kernel_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "usb/messages.h"

namespace usb {

// The loops below read errno after a negative result, so a substitute must set it as these calls
// do.
kernelCalls systemKernelCalls() {
  kernelCalls k;
  k.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
  k.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
  k.read = [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); };
  k.poll = [](struct ::pollfd* fds, ::nfds_t count, int timeout) { return ::poll(fds, count, timeout); };
  return k;
}

base::Error systemError(int code) { return base::Error(base::SystemText(code), code); }

base::Result<int> writeHidraw(const kernelCalls& kernel, int fd, std::span<const std::uint8_t> report) {
  for (;;) {
    const ssize_t n = kernel.write(fd, report.data(), report.size());
    // A short count is returned as it is; comparing it with the report length is left to the
    // caller.
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return systemError(errno);
  }
}

base::Result<int> pollAndReadHidraw(const kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                    int timeoutMilliseconds) {
  for (;;) {
    struct ::pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int ready = kernel.poll(&p, 1, timeoutMilliseconds);
    // Poll also counts error and hang-up conditions that were not asked for; the read below is
    // left to report them.
    if (ready > 0) break;
    if (ready == 0) return systemError(ETIMEDOUT);
    if (errno != EINTR) return systemError(errno);
  }
  for (;;) {
    const ssize_t n = kernel.read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return systemError(errno);
  }
}

base::Result<int> guardedWriteHidraw(const kernelCalls& kernel, const hidrawReportShape& shape, int fd,
                                     std::span<const std::uint8_t> report) {
  if (report.size() != shape.Size || std::find(shape.IDs.begin(), shape.IDs.end(), report[0]) == shape.IDs.end()) {
    return base::Error(shape.WriteRefusal);
  }
  return writeHidraw(kernel, fd, report);
}

base::Result<int> guardedReadHidraw(const kernelCalls& kernel, const hidrawReportShape& shape, int fd,
                                    std::span<std::uint8_t> buffer, int timeoutMilliseconds) {
  // These bounds matter to poll, which ignores a negative descriptor and takes a negative timeout
  // as a wait without end.
  if (fd < 0 || buffer.size() != shape.Size || timeoutMilliseconds < 1) return base::Error(msg::kInvalidHidrawRead);
  return pollAndReadHidraw(kernel, fd, buffer, timeoutMilliseconds);
}

}  // namespace usb

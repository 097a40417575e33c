/*
 * Fills a table of kernel entry points with thin lambdas that pass ioctl, write, read and poll
 * results back unchanged, and turns an error code into a base::Error carrying its system text.
 */
#include "ch57/kernel_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace ch57 {

kernelCalls systemKernelCalls() {
  kernelCalls k;
  k.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
  k.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
  k.read = [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); };
  k.poll = [](struct ::pollfd* fds, ::nfds_t count, int timeout) { return ::poll(fds, count, timeout); };
  return k;
}

base::Error systemError(int code) { return base::Error(base::SystemText(code), code); }

}  // namespace ch57

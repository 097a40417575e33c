// The kernel entry points in which the guarded device operations end. The
// real record calls the kernel; a test substitutes a fake to see exactly
// which requests a guard lets through.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace ch57 {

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

}  // namespace ch57

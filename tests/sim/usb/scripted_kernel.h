// Kernel entry points that follow a script, for the tests of the real
// system's hidraw calls: which calls it makes, with what, and how it treats
// failures and interrupted calls.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb/real_system.h"

namespace sim {

struct ScriptedKernel final : usb::Kernel {
  std::vector<int> pollResults;  // one per call; -1 fails with pollErrno
  int pollErrno = EINTR;
  std::vector<int> pollTimeouts;
  std::vector<int> readErrnos;  // errnos of the first reads, then success
  std::vector<int> writeErrnos;  // errnos of the first writes, then success
  std::uint8_t readReportID = 3;  // the first byte a successful read fills
  int writes = 0;
  int reads = 0;
  int ioctls = 0;

  int Poll(struct ::pollfd* fds, ::nfds_t, int timeout) override {
    pollTimeouts.push_back(timeout);
    const int r = pollResults.at(pollTimeouts.size() - 1);
    if (r < 0) errno = pollErrno;
    if (r > 0) fds[0].revents = POLLIN;
    return r;
  }
  ssize_t Read(int, void* data, std::size_t size) override {
    if (static_cast<std::size_t>(reads) < readErrnos.size()) {
      errno = readErrnos[static_cast<std::size_t>(reads++)];
      return -1;
    }
    ++reads;
    if (size > 0) static_cast<std::uint8_t*>(data)[0] = readReportID;
    return static_cast<ssize_t>(size);
  }
  ssize_t Write(int, const void*, std::size_t size) override {
    if (static_cast<std::size_t>(writes) < writeErrnos.size()) {
      errno = writeErrnos[static_cast<std::size_t>(writes++)];
      return -1;
    }
    ++writes;
    return static_cast<ssize_t>(size);
  }
  int Ioctl(int, unsigned long, void*) override {
    ++ioctls;
    errno = ENOTTY;
    return -1;
  }
};

}  // namespace sim

// A pad that takes perReply to answer each report, as a pad polled once per
// millisecond does: every poll of its node waits that long first. The waits
// are timed as they really ran, so that a command's time over them says
// what the tool itself costs beside the pad (1.00: nothing).
#pragma once

#include <chrono>
#include <thread>

#include "usb/kernel_calls.h"

namespace bench {

class slowReplies {
 public:
  explicit slowReplies(std::chrono::microseconds perReply) : perReply_(perReply) {}

  usb::kernelCalls over(usb::kernelCalls kernel) {
    if (perReply_.count() == 0) return kernel;
    kernel.poll = [inner = kernel.poll, this](struct ::pollfd* fds, ::nfds_t count, int timeout) {
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(perReply_);
      waited_ += std::chrono::steady_clock::now() - start;
      ++replies_;
      return inner(fds, count, timeout);
    };
    return kernel;
  }

  // What the pad's answers took so far, and how many there were.
  std::chrono::nanoseconds waited() const { return waited_; }
  long long replies() const { return replies_; }

 private:
  std::chrono::microseconds perReply_;
  std::chrono::nanoseconds waited_{0};
  long long replies_ = 0;
};

}  // namespace bench

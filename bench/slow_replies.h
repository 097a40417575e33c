// A pad that takes perReply to answer each report, as a pad polled once per
// millisecond does: every read of a reply, and every wait for one, waits
// that long first. The waits are timed as they really ran, so that a
// command's time over them says what the tool itself costs beside the pad
// (1.00: nothing).
#pragma once

#include <chrono>
#include <thread>

#include "sim/usb/forwarding_system.h"

namespace bench {

class slowReplies final : public sim::ForwardingSystem {
 public:
  slowReplies(usb::System& inner, std::chrono::microseconds perReply) : ForwardingSystem(inner), perReply_(perReply) {}

  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override {
    wait();
    return ForwardingSystem::ReadReport(fd, shape, buffer, timeoutMilliseconds);
  }
  base::Result<bool> WaitReadable(int fd, usb::Clock::time_point deadline) override {
    wait();
    return ForwardingSystem::WaitReadable(fd, deadline);
  }

  // What the pad's answers took so far, and how many there were.
  std::chrono::nanoseconds waited() const { return waited_; }
  long long replies() const { return replies_; }

 private:
  void wait() {
    if (perReply_.count() == 0) return;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(perReply_);
    waited_ += std::chrono::steady_clock::now() - start;
    ++replies_;
  }

  std::chrono::microseconds perReply_;
  std::chrono::nanoseconds waited_{0};
  long long replies_ = 0;
};

}  // namespace bench

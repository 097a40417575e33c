// The seam through which every XFKEY exchange runs. The hidraw transport is
// its real form; the confirmed apply wraps it to learn when a write reached
// the kernel; tests serve a simulated pad through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/error.h"

namespace xfkey {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The bytes written, also when the write failed.
using writeResult = base::Partial<std::size_t>;

// A queue with room for one result: the write task puts its result without
// ever blocking, whether or not anybody still waits for it.
class writeQueue {
 public:
  void put(writeResult result) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (slot_) return;
      slot_ = std::move(result);
    }
    cv_.notify_all();
  }
  // The result, or none when the deadline came first.
  std::optional<writeResult> waitUntil(Deadline deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [this] { return slot_.has_value(); });
    return slot_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<writeResult> slot_;
};

class queryTransport {
 public:
  virtual ~queryTransport() = default;
  // One read of an input report.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Starts writing the buffer as one output report in a task of its own and
  // returns at once; the buffer is copied.
  virtual base::Result<std::shared_ptr<writeQueue>> StartWrite(std::span<const std::uint8_t> buffer,
                                                               Deadline deadline) = 0;
  // Proves that the descriptor is still the selected device's vendor interface.
  virtual base::Result<> Validate() = 0;
  // Waits until the node can be read (writes return at once) or the deadline.
  virtual base::Result<> Wait(bool forWrite, Deadline deadline) = 0;
};

// The error of a passed deadline.
inline base::Error deadlineError() { return base::Error("i/o timeout", ETIMEDOUT); }

}  // namespace xfkey

// The SayoDevice operations record: the shared file-system operations, and
// hidraw guards that let through only 64-byte reports with report ID 0x21
// (second generation) or 0x02 (first generation and bootloader), reads with
// a 64-byte buffer and a timeout of at least 1 ms, the lock, the clock and
// the bound of the wait for a bootloader.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "usb/kernel_calls.h"
#include "usb/probe_ops.h"

namespace sayo {

inline constexpr int kReportSize = 64;
inline constexpr std::uint8_t kReportIDV2 = 0x21;
inline constexpr std::uint8_t kReportIDV1 = 0x02;
inline constexpr std::chrono::seconds kBootloaderTimeout{30};

base::Result<int> guardedWriteHidrawReport(const usb::kernelCalls& kernel, int fd,
                                           std::span<const std::uint8_t> report);
base::Result<int> guardedReadHidrawReport(const usb::kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds);

// Sets the hidraw entries of ops to the guards over kernel.
void setHidrawOps(usb::probeOps& ops, const usb::kernelCalls& kernel);

// The real record: file-system operations, access, flock, sleep and now,
// the guards over the real kernel, and a 30-second bootloader wait.
usb::probeOps systemProbeOps();

// The record's clock, with the system's clock and sleep in place of an
// entry that is absent.
struct clock {
  std::function<usb::Clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
clock clockOf(const usb::probeOps& ops);

}  // namespace sayo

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
#include <string>

#include "base/error.h"
#include "sayo/packets.h"
#include "usb/kernel_calls.h"
#include "usb/probe_ops.h"

namespace sayo {

inline constexpr int kReportSize = 64;
inline constexpr std::chrono::seconds kBootloaderTimeout{30};

base::Result<int> guardedWriteHidrawReport(const usb::kernelCalls& kernel, int fd,
                                           std::span<const std::uint8_t> report);
base::Result<int> guardedReadHidrawReport(const usb::kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds);

// Sets the hidraw entries of ops to the guards over kernel.
void setHidrawOps(usb::probeOps& ops, const usb::kernelCalls& kernel);

// The three texts of one exchange: the write's failure, a short write
// (given the count) and the read's failure.
struct exchangeTexts {
  std::string write;
  std::function<std::string(int count)> shortWrite;
  std::string read;
};

// Writes one report, then reads one reply into reply with the timeout;
// gives the count the read gave. Failures are wrapped with the texts.
base::Result<int> exchangeReport(const usb::probeOps& ops, int fd, const Packet& report, const exchangeTexts& texts,
                                 Packet& reply, int timeoutMilliseconds);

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

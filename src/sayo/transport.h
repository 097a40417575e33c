// What a SayoDevice pad's node carries: 64-byte reports with report ID 0x21
// (second generation) or 0x02 (first generation and bootloader), both
// ways; and one exchange of a report and its reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "sayo/packets.h"
#include "usb/system.h"

namespace sayo {

inline constexpr int kReportSize = 64;
inline constexpr std::chrono::seconds kBootloaderTimeout{30};

extern const usb::ReportShape kSayoReport;

// The three texts of one exchange: the write's failure, a short write
// (given the count) and the read's failure, each made only when it is
// needed, since nearly every exchange succeeds.
struct exchangeTexts {
  std::function<std::string()> write;
  std::function<std::string(int count)> shortWrite;
  std::function<std::string()> read;
};

// Writes one report, then reads one reply into reply with the timeout;
// gives the count the read gave. Failures are wrapped with the texts.
base::Result<int> exchangeReport(usb::System& system, int fd, const Packet& report, const exchangeTexts& texts,
                                 Packet& reply, int timeoutMilliseconds);

}  // namespace sayo

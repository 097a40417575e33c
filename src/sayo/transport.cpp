/*
 * Performs one write and one read on a pad's node, both checked against the same report shape, and
 * tells by its error text which step failed.
 */
#include "sayo/transport.h"

#include "sayo/device_messages.h"

namespace sayo {

namespace {

constexpr std::uint8_t kReportIDs[] = {kReportIDV2, kReportIDV1};

}  // namespace

const usb::ReportShape kSayoReport{kReportSize, kReportIDs, msg::kRefusedHidrawWrite};

base::Result<int> exchangeReport(usb::System& system, int fd, const Packet& report, const exchangeTexts& texts,
                                 Packet& reply, int timeoutMilliseconds) {
  auto wrote = system.WriteReport(fd, kSayoReport, report);
  if (!wrote) return base::Wrap(wrote.error(), texts.write());
  if (*wrote != kReportSize) return base::Error(texts.shortWrite(*wrote));
  // Cleared so that a short reply is followed by zeros, not by bytes of an earlier exchange.
  reply.fill(0);
  auto read = system.ReadReport(fd, kSayoReport, reply, timeoutMilliseconds);
  if (!read) return base::Wrap(read.error(), texts.read());
  return *read;
}

}  // namespace sayo

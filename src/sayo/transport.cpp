#include "sayo/transport.h"

#include <thread>

#include "sayo/device_messages.h"
#include "usb/traced_ops.h"

namespace sayo {

namespace {

constexpr std::uint8_t kReportIDs[] = {kReportIDV2, kReportIDV1};
constexpr usb::hidrawReportShape kHidrawShape{kReportSize, kReportIDs, msg::kRefusedHidrawWrite};

}  // namespace

base::Result<int> guardedWriteHidrawReport(const usb::kernelCalls& kernel, int fd,
                                           std::span<const std::uint8_t> report) {
  return usb::guardedWriteHidraw(kernel, kHidrawShape, fd, report);
}

base::Result<int> guardedReadHidrawReport(const usb::kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds) {
  return usb::guardedReadHidraw(kernel, kHidrawShape, fd, buffer, timeoutMilliseconds);
}

void setHidrawOps(usb::probeOps& ops, const usb::kernelCalls& kernel) {
  ops.writeHidrawReport = [kernel](int fd, std::span<const std::uint8_t> report) {
    return guardedWriteHidrawReport(kernel, fd, report);
  };
  ops.readHidrawReport = [kernel](int fd, std::span<std::uint8_t> buffer, int timeout) {
    return guardedReadHidrawReport(kernel, fd, buffer, timeout);
  };
}

base::Result<int> exchangeReport(const usb::probeOps& ops, int fd, const Packet& report, const exchangeTexts& texts,
                                 Packet& reply, int timeoutMilliseconds) {
  auto wrote = ops.writeHidrawReport(fd, report);
  if (!wrote) return base::Wrap(wrote.error(), texts.write);
  if (*wrote != kReportSize) return base::Error(texts.shortWrite(*wrote));
  reply.fill(0);
  auto read = ops.readHidrawReport(fd, reply, timeoutMilliseconds);
  if (!read) return base::Wrap(read.error(), texts.read);
  return *read;
}

usb::probeOps systemProbeOps() {
  usb::probeOps ops = usb::systemFileOps();
  setHidrawOps(ops, usb::systemKernelCalls());
  ops.bootloaderTimeout = kBootloaderTimeout;
  return usb::withActiveTrace(std::move(ops));
}

clock clockOf(const usb::probeOps& ops) {
  clock c;
  c.now = ops.now ? ops.now : [] { return usb::Clock::now(); };
  c.sleep = ops.sleep ? ops.sleep : [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

}  // namespace sayo

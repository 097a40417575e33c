// A system whose report writes and reads a test may bend one at a time: a
// hook set in place of the call gets it, with inner() to pass it on.
//
//   sim::BentSystem ops(sys);
//   ops.writeReport = [&](int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) {
//     auto wrote = ops.inner().WriteReport(fd, shape, report);
//     return wrote ? base::Result<int>(63) : wrote;
//   };
#pragma once

#include <functional>

#include "sim/usb/forwarding_system.h"

namespace sim {

class BentSystem final : public ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  usb::System& inner() { return inner_; }

  std::function<base::Result<int>(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report)>
      writeReport;
  std::function<base::Result<int>(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                                  int timeoutMilliseconds)>
      readReport;

  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override {
    return writeReport ? writeReport(fd, shape, report) : inner_.WriteReport(fd, shape, report);
  }
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override {
    return readReport ? readReport(fd, shape, buffer, timeoutMilliseconds)
                      : inner_.ReadReport(fd, shape, buffer, timeoutMilliseconds);
  }
};

}  // namespace sim

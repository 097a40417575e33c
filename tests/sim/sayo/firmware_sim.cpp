/*
 * Takes a pad off the simulated bus when a report makes it restart, and brings it back later.
 * WriteReport removes the device and notes when it is due; Sleep plugs it in again once that time
 * has come, so a caller that never sleeps never sees it return.
 */
#include "sim/sayo/firmware_sim.h"

#include <thread>
#include <utility>

#include "usb/real_system.h"

namespace sim {

FirmwareSim::FirmwareSim(FakeUsbSystem& system, SayoFirmwarePad& pad, std::string physicalPath, int bus,
                         int deviceNumber)
    : ForwardingSystem(system), system_(system), pad_(pad), path_(std::move(physicalPath)), bus_(bus),
      deviceNumber_(deviceNumber) {}

FakeUsbDevice& FirmwareSim::plug() {
  // Each plug takes the next device number, so a pad that returns has a new one on the same path.
  device_ = &system_.addDevice(path_, pad_, bus_, deviceNumber_++);
  if (onPlug) onPlug(*device_);
  return *device_;
}

void FirmwareSim::runDue() {
  if (!returns_ || system_.now() < *returns_) return;
  returns_.reset();
  plug();
}

base::Result<int> FirmwareSim::WriteReport(int fd, const usb::ReportShape& shape,
                                           std::span<const std::uint8_t> report) {
  if (onWrite) onWrite(report);
  auto wrote = inner_.WriteReport(fd, shape, report);
  if (!pad_.takeRestart() || !device_) return wrote;
  system_.removeDevice(*device_);
  device_ = nullptr;
  if (!pad_.gone()) returns_ = system_.now() + offBus;
  // The report has already reached the pad; only the result the caller sees becomes an error.
  if (leavingWriteError != 0) return usb::SystemError(leavingWriteError);
  return wrote;
}

base::Result<int> FirmwareSim::ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds) {
  if (replyDelay.count() > 0) {
    const auto start = usb::Clock::now();
    std::this_thread::sleep_for(replyDelay);
    replyTime += usb::Clock::now() - start;
  }
  return inner_.ReadReport(fd, shape, buffer, timeoutMilliseconds);
}

void FirmwareSim::Sleep(std::chrono::nanoseconds duration) {
  inner_.Sleep(duration);
  runDue();
}

}  // namespace sim

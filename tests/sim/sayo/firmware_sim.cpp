#include "sim/sayo/firmware_sim.h"

#include <thread>
#include <utility>

namespace sim {

FirmwareSim::FirmwareSim(FakeUsbSystem& system, SayoFirmwarePad& pad, std::string physicalPath, int bus,
                         int deviceNumber)
    : system_(system), pad_(pad), kernel_(system), path_(std::move(physicalPath)), bus_(bus),
      deviceNumber_(deviceNumber) {}

FakeUsbDevice& FirmwareSim::plug() {
  device_ = &system_.addDevice(path_, pad_, bus_, deviceNumber_++);
  if (onPlug) onPlug(*device_);
  return *device_;
}

void FirmwareSim::runDue() {
  if (!returns_ || system_.now() < *returns_) return;
  returns_.reset();
  plug();
}

usb::probeOps FirmwareSim::ops() {
  usb::probeOps ops = kernel_.ops();
  ops.writeHidrawReport = [this, inner = ops.writeHidrawReport](int fd, std::span<const std::uint8_t> report)
      -> base::Result<int> {
    if (onWrite) onWrite(report);
    auto wrote = inner(fd, report);
    if (!pad_.takeRestart() || !device_) return wrote;
    system_.removeDevice(*device_);
    device_ = nullptr;
    if (!pad_.gone()) returns_ = system_.now() + offBus;
    if (leavingWriteError != 0) return base::Error(base::SystemText(leavingWriteError), leavingWriteError);
    return wrote;
  };
  ops.readHidrawReport = [this, inner = ops.readHidrawReport](int fd, std::span<std::uint8_t> buffer,
                                                              int timeout) -> base::Result<int> {
    if (replyDelay.count() > 0) {
      const auto start = usb::Clock::now();
      std::this_thread::sleep_for(replyDelay);
      replyTime += usb::Clock::now() - start;
    }
    return inner(fd, buffer, timeout);
  };
  ops.sleep = [this, inner = ops.sleep](std::chrono::nanoseconds duration) {
    inner(duration);
    runDue();
  };
  return ops;
}

}  // namespace sim

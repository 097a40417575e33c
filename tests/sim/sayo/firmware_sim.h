// A SayoDevice pad whose firmware can be replaced, plugged into the fake USB
// system: when the pad leaves the bus (after the entry packets or
// EXECUTE_APP) it is unplugged at once and, unless it is gone for good,
// plugged in again on the same port with the next device number once the
// virtual clock has passed the re-enumeration time. The simulation is the
// system a flash runs on.
//
//   sim::FakeUsbSystem sys;
//   sim::SayoFirmwarePad pad(sim::SayoPad::Mode::V2, 0x000C, 0x0007);
//   sim::FirmwareSim sim(sys, pad);
//   sim.plug();
//   sayo::flashFirmware(sim, ...);
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim/models/sayo_bootloader.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/usb/forwarding_system.h"

namespace sim {

class FirmwareSim : public ForwardingSystem {
 public:
  FirmwareSim(FakeUsbSystem& system, SayoFirmwarePad& pad, std::string physicalPath = "1-2", int bus = 1,
              int deviceNumber = 7);

  // Plugs the pad in; bend it first.
  FakeUsbDevice& plug();

  // The pad as plugged in now; nullptr while it is off the bus.
  FakeUsbDevice* device() { return device_; }
  FakeUsbSystem& fake() { return system_; }

  // How long the pad stays off the bus when it restarts.
  std::chrono::nanoseconds offBus = std::chrono::milliseconds(300);
  // The write after which the pad leaves fails with this errno (the kernel
  // saw the device go) instead of completing; 0: it completes.
  int leavingWriteError = 0;
  // Runs every time the pad is plugged in again (to bend the new nodes).
  std::function<void(FakeUsbDevice& device)> onPlug;
  // Runs before every report write.
  std::function<void(std::span<const std::uint8_t> report)> onWrite;
  // Real time each reply of the bootloader takes (benchmarks); the time
  // actually spent is added up in replyTime.
  std::chrono::nanoseconds replyDelay{0};
  std::chrono::nanoseconds replyTime{0};

  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override;
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override;
  void Sleep(std::chrono::nanoseconds duration) override;

 private:
  void runDue();

  FakeUsbSystem& system_;
  SayoFirmwarePad& pad_;
  std::string path_;
  int bus_;
  int deviceNumber_;
  FakeUsbDevice* device_ = nullptr;
  std::optional<usb::Clock::time_point> returns_;
};

}  // namespace sim

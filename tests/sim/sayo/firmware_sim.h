// A SayoDevice pad whose firmware can be replaced, plugged into the fake USB
// system behind the package's own guards: when the pad leaves the bus (after
// the entry packets or EXECUTE_APP) it is unplugged at once and, unless it
// is gone for good, plugged in again on the same port with the next device
// number once the virtual clock has passed the re-enumeration time.
//
//   sim::FakeUsbSystem sys;
//   sim::SayoFirmwarePad pad(sim::SayoPad::Mode::V2, 0x000C, 0x0007);
//   sim::FirmwareSim sim(sys, pad);
//   usb::probeOps ops = sim.ops();
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/probe_ops.h"

namespace sim {

class FirmwareSim {
 public:
  FirmwareSim(FakeUsbSystem& system, SayoFirmwarePad& pad, std::string physicalPath = "1-2", int bus = 1,
              int deviceNumber = 7);

  // Plugs the pad in; bend it first.
  FakeUsbDevice& plug();
  // The guarded record with the restarts; valid while this object lives.
  usb::probeOps ops();

  // The pad as plugged in now; nullptr while it is off the bus.
  FakeUsbDevice* device() { return device_; }
  SayoKernel& kernel() { return kernel_; }

  // How long the pad stays off the bus when it restarts.
  std::chrono::nanoseconds offBus = std::chrono::milliseconds(300);
  // The write after which the pad leaves fails with this errno (the kernel
  // saw the device go) instead of completing; 0: it completes.
  int leavingWriteError = 0;
  // Runs every time the pad is plugged in again (to bend the new nodes).
  std::function<void(FakeUsbDevice& device)> onPlug;
  // Runs before every hidraw write that reaches the guards.
  std::function<void(std::span<const std::uint8_t> report)> onWrite;
  // Real time each reply of the bootloader takes (benchmarks); the time
  // actually spent is added up in replyTime.
  std::chrono::nanoseconds replyDelay{0};
  std::chrono::nanoseconds replyTime{0};

 private:
  void afterWrite();
  void runDue();

  FakeUsbSystem& system_;
  SayoFirmwarePad& pad_;
  SayoKernel kernel_;
  std::string path_;
  int bus_;
  int deviceNumber_;
  FakeUsbDevice* device_ = nullptr;
  std::optional<usb::Clock::time_point> returns_;
};

}  // namespace sim

// The kernel's USB/IP virtual host controller seen from user space: plugging
// an emulated device into one of its ports, waiting until the kernel has
// enumerated it and bound its drivers, and waiting until an unplugged port
// is free again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "usbip_emulator.h"

namespace rig {

class Vhci {
 public:
  // Finds the first controller and the number of its USB 2 bus; an error text
  // when the module is not loaded.
  static std::optional<Vhci> Find(std::string& error);

  // Connects a fresh socket pair to port (0-based) and serves the model on
  // it. Full speed, as every supported pad is.
  std::unique_ptr<UsbipDevice> plug(int port, sim::UsbDeviceModel& model, FaultRule rule, std::string& error) const;

  // Waits until the device on port is enumerated as the model describes it:
  // every interface present, every HID interface with an interrupt-IN
  // endpoint bound to a hidraw node, and its usbfs node made.
  bool waitReady(int port, const sim::UsbDeviceModel& model, std::chrono::milliseconds timeout,
                 std::string& error) const;

  // Waits until the port holds no device and takes a new one.
  bool waitFree(int port, std::chrono::milliseconds timeout) const;

  // "B-P": the sysfs name of the device on port.
  std::string physicalPath(int port) const;
  int bus() const { return bus_; }

 private:
  std::string root_;
  int bus_ = 0;
};

}  // namespace rig

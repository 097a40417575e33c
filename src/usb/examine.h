// What a diagnosis learns of a device from sysfs alone, in the terms the
// families' discovery uses: which kernel driver an interface has, the
// hidraw node the kernel made for a family's interface or why there is
// none, and whether the device names a serial number. Nothing is opened and
// nothing is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "usb/candidate.h"
#include "usb/family.h"
#include "usb/system.h"

namespace usb {

// The kernel driver whose hidraw nodes every family opens.
inline constexpr std::string_view kHIDDriver = "usbhid";

// The sysfs name of a device's interface: "1-3:1.1".
std::string interfaceName(const std::string& physicalPath, int number);

// The name of the driver bound to a sysfs interface directory; "" when
// none is.
std::string boundDriver(System& system, const std::string& interfaceDir);

// Whether the device directory holds a serial number that is not blank.
bool namesSerial(System& system, const std::string& deviceDir);

// The hidraw node of a family's interface as the kernel made it.
struct hidrawState {
  std::string Interface;    // its sysfs name, "1-3:1.1"
  std::string BoundDriver;  // "" when none is bound
  std::string Node;         // "/dev/hidraw4"; "" when there is none
  std::string Problem;      // why there is none, with the driver bound
};

hidrawState hidrawStateOf(System& system, const Family& family, const std::string& deviceRoot,
                          const DiscoveredCandidate& candidate);

// The family's discovery checks on the one device at sysfsRoot/name: why
// they refuse it, or its candidate, whether it names a serial number and,
// for a family that opens one, the hidraw node of its interface.
struct examined {
  std::optional<base::Error> Refusal;
  DiscoveredCandidate Candidate;
  bool Serial = false;
  hidrawState Hidraw;
};

examined examine(System& system, const Family& family, const std::string& sysfsRoot, const std::string& deviceRoot,
                 const std::string& name, bool hidraw);

}  // namespace usb

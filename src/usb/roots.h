// Where the running system shows its USB devices.
#pragma once

namespace usb {

inline constexpr const char* kSysfsRoot = "/sys/bus/usb/devices";
inline constexpr const char* kUSBFSRoot = "/dev/bus/usb";

}  // namespace usb

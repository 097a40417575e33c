// The texts of the shared USB discovery, all in one place. Family texts
// (structure and report-descriptor refusals, product rules) belong to the
// family packages and arrive through usb::Family.
#pragma once

namespace usb::msg {

// Holds refusal and context texts as plain constants. Those with {} are formats that need one
// value filled in before they are shown; the others are complete, and code such as checkBeforeHold
// returns them unchanged. A change to the placeholders must be matched where the text is used.
inline constexpr const char* kSysfsRootNotAbsolute = "sysfs root must be absolute";
// Returned by checkBeforeHold before it reads anything of the device again.
inline constexpr const char* kDeviceRootAbsolute = "USB device root must be absolute";
// Shared by CheckReportRead and guardedReadHidraw; it covers a negative descriptor as well as a
// wrong buffer length or a timeout below 1 ms.
inline constexpr const char* kInvalidHidrawRead = "invalid hidraw read buffer or timeout";
inline constexpr const char* kInspectCandidate = "inspect candidate {}";
inline constexpr const char* kInvalidRootOrPath = "invalid sysfs root or physical path";
inline constexpr const char* kSysfsPathMismatch = "sysfs path does not match the selected physical path";
inline constexpr const char* kNotLinuxDirectory = "sysfs device is not a directory with Linux identity";
inline constexpr const char* kBusMismatch = "bus number does not match physical path";
inline constexpr const char* kDevMismatch = "sysfs device number does not match USB bus and address";
inline constexpr const char* kChangedDuringInspection = "sysfs device changed during inspection";
inline constexpr const char* kInvalidNumber = "invalid {}";
// boundedRead decides this on the open descriptor, so the file judged is the one that would be
// read.
inline constexpr const char* kNotRegularFile = "sysfs attribute is not a regular file";
// The value is the limit, not the length found: with a limit of 16, a 40-byte attribute gives
// "exceeds 16 bytes", as reading stops at the 17th.
inline constexpr const char* kAttributeTooLong = "sysfs attribute exceeds {} bytes";
inline constexpr const char* kInvalidPhysicalPath = "invalid Linux USB physical path";
inline constexpr const char* kSelectedChanged = "selected descriptors, physical path or sysfs identity changed";
inline constexpr const char* kOneHIDDevice = "interface {} requires exactly one HID device";
inline constexpr const char* kReadReportDescriptor = "read interface {} report descriptor";
inline constexpr const char* kOneHidrawNode = "interface {} requires exactly one hidraw node";
inline constexpr const char* kInvalidDevAttribute = "invalid dev attribute";
inline constexpr const char* kUSBNumberOutOfRange = "USB device number is out of range";
inline constexpr const char* kNotUSBNode = "selected node is not the expected USB character device";
inline constexpr const char* kNotHidrawNode = "selected node is not the expected hidraw character device";
inline constexpr const char* kUSBNodeChanged = "opened USB node identity changed";
inline constexpr const char* kHidrawNodeChanged = "opened hidraw node identity changed";

}  // namespace usb::msg

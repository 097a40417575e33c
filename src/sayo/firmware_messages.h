// The texts of flashing a SayoDevice pad and of watching it restart. The
// write, short-write and read texts of an exchange are the queries' own
// (device_messages.h), filled with the packet's name.
#pragma once

namespace sayo::msg {

// Every packet of a flash, named: its write, a short write and (the
// queries' own text) its reply's read.
inline constexpr const char* kWritePacket = "write {}";
inline constexpr const char* kShortPacket = "write {} wrote {} bytes, want 64";

// Entry into the bootloader.
inline constexpr const char* kEntryV2 = "v2 bootloader entry packet";
inline constexpr const char* kEntryV1 = "v1 bootloader entry packet {}";
inline constexpr const char* kApplicationDescriptor = "vendor interface has the HID v2 application report descriptor";
inline constexpr const char* kApplicationDescriptorV1 = "vendor interface has the HID v1 application report descriptor";
inline constexpr const char* kInterface = "interface {}";

// Waiting for the bootloader.
inline constexpr const char* kStageInspect = "inspect";
inline constexpr const char* kStagePID = "PID check";
inline constexpr const char* kStageDescriptor = "report descriptor";
inline constexpr const char* kStageHidraw = "hidraw";
inline constexpr const char* kStageGetBootVersion = "GET_BOOT_VERSION";
inline constexpr const char* kPIDDiffers = "PID 0x{:04x} differs from manifest pid2 0x{:04x}";
inline constexpr const char* kReturnedToApplication = "returned to application mode";
inline constexpr const char* kNotLeftApplication = "device has not left application mode";
inline constexpr const char* kInsteadOfBootloader =
    "SayoDevice at USB path {} ({}) {} instead of staying in the bootloader";
inline constexpr const char* kHandshakeFailed = "SayoDevice at USB path {} ({}) failed the bootloader handshake: {}";
inline constexpr const char* kBootloaderTimedOut =
    "timed out waiting for SayoDevice bootloader at USB path {} after {} (last seen: {}, rejected at {}: {}){}";
inline constexpr const char* kNoCompatibleDevice = "no compatible device";
inline constexpr const char* kUdevHint =
    ". Check that a udev rule gives your user read and write access to the bootloader hidraw node";

// Bootloader steps.
inline constexpr const char* kGetBootVersion = "GET_BOOT_VERSION";
inline constexpr const char* kCheckFW = "CHECK_FW";
inline constexpr const char* kEraseFlash = "ERASE_FLASH";
inline constexpr const char* kWriteData = "WRITE_DATA at {:#x}";
inline constexpr const char* kVerify = "VERIFY";
inline constexpr const char* kExecuteApp = "EXECUTE_APP";
inline constexpr const char* kInvalidBootReply = "invalid {} reply ({} bytes, reply {})";
inline constexpr const char* kNotBootloader = "device is not in bootloader mode (GET_BOOT_VERSION reply {})";
inline constexpr const char* kModelMismatch =
    "bootloader model_code 0x{:04x} does not match expected 0x{:04x} (reply {})";
inline constexpr const char* kEraseFailed = "bootloader ERASE_FLASH failed (reply {})";
inline constexpr const char* kWriteFailed = "bootloader WRITE_DATA failed at offset {:#x} (reply {})";
inline constexpr const char* kVerifyFailed = "bootloader VERIFY failed (reply {})";

// Restart detection.
inline constexpr const char* kNoDevice = "no device";
inline constexpr const char* kNoCompatibleDeviceSeen = "no compatible device ({})";
inline constexpr const char* kNotReady = "{}, not ready ({})";
inline constexpr const char* kBootloaderMode = "bootloader mode ({})";
inline constexpr const char* kUnchangedDevice = "unchanged device ({})";
inline constexpr const char* kNotAccessible = "{}, not ready (access {}: {})";
inline constexpr const char* kApplication = "application ({})";

}  // namespace sayo::msg

// The texts of the SayoDevice device paths: matching, location, the guarded
// transport, the probe's queries and the writes of an apply.
#pragma once

namespace sayo::msg {

// Matching and location.
inline constexpr const char* kStructureRefusal =
    "USB descriptors do not match a supported SayoDevice candidate structure";
inline constexpr const char* kReportRefusal = "interface {} report descriptor differs from expected SayoDevice layout";

// Guards.
inline constexpr const char* kRefusedHidrawWrite = "refused hidraw write outside 64-byte report ID 0x21 or 0x02";

// The three texts of a probe query, filled with its name.
inline constexpr const char* kWriteQuery = "write {} query";
inline constexpr const char* kShortQuery = "write {} query wrote {} bytes, want 64";
inline constexpr const char* kReadReply = "read {} reply";
inline constexpr const char* kKeyQueryV2 = "0x10 key {}";
inline constexpr const char* kKeyQueryV1 = "0x16 key {}";
inline constexpr const char* kLightQueryV2 = "0x11 light";
inline constexpr const char* kLightQueryV1 = "0x10 light";
inline constexpr const char* kInfoQuery = "0x00 info";
inline constexpr const char* kCheckFWQuery = "bootloader CHECK_FW";

inline constexpr const char* kInvalidKeyReplyV2 = "invalid 0x10 key {} reply";
inline constexpr const char* kKeyReplyLengthV2 = "unexpected 0x10 key {} reply length ({:#04x}, {:#04x})";
inline constexpr const char* kInvalidLightReplyV2 = "invalid 0x11 light reply";
inline constexpr const char* kInvalidInfoReply = "invalid 0x00 info reply";
inline constexpr const char* kInvalidKeyReplyV1 = "invalid 0x16 key {} reply";
inline constexpr const char* kInvalidLightReplyV1 = "invalid 0x10 light reply";
inline constexpr const char* kInvalidCheckFW = "invalid bootloader CHECK_FW reply (reply {})";
inline constexpr const char* kInfoStatus = "unexpected 0x00 info status {:#04x}";
inline constexpr const char* kNotBootloaderReply = "bootloader report descriptor, but the 0x00 reply is not a bootloader reply";
// Probe failures of these kinds say a reply came but was wrong.
inline constexpr const char* kInvalidPrefix = "invalid ";
inline constexpr const char* kUnexpectedPrefix = "unexpected ";

// Apply.
inline constexpr const char* kBootloaderWrite = "device is in bootloader mode, settings writes are refused";
inline constexpr const char* kWriteReadBeforeWrite = "read-before-write report {} query";
inline constexpr const char* kShortReadBeforeWrite = "read-before-write report {} query wrote {} bytes, want 64";
inline constexpr const char* kReadReadBeforeWrite = "read-before-write report {} reply";
inline constexpr const char* kInvalidReadBeforeWrite = "invalid read-before-write report {} reply";
inline constexpr const char* kWriteReport = "write report {}";
inline constexpr const char* kShortReport = "write report {}: wrote {} bytes, want 64";
inline constexpr const char* kReadAck = "read report {} ACK";
inline constexpr const char* kInvalidAck = "invalid report {} ACK";
// The read of a written record after the save, numbered as its write.
inline constexpr const char* kWriteReadBack = "read-back report {} query";
inline constexpr const char* kShortReadBack = "read-back report {} query wrote {} bytes, want 64";
inline constexpr const char* kReadReadBack = "read-back report {} reply";
inline constexpr const char* kInvalidReadBack = "invalid read-back report {} reply";

}  // namespace sayo::msg

// The texts of the CH57x device paths: probes, writes and the guards of the
// usbfs and hidraw operations.
#pragma once

#include "pad/model.h"

namespace ch57::msg {

// Guards.
inline constexpr const char* kRefusedControl = "refused control request outside the read-only probe";
// The braces are a format field that takes the interface number, so a refusal for interface 0 ends
// "for interface 0"; a caller must pass one argument for each pair of braces.
inline constexpr const char* kRefusedClaim = "refused USB interface claim for interface {}";
inline constexpr const char* kRefusedRelease = "refused USB interface release for interface {}";
inline constexpr const char* kRefusedDetach = "refused USB driver detach for interface {}";
inline constexpr const char* kRefusedAttach = "refused USB driver attach for interface {}";
// Endpoint 0x02 has the direction bit 0x80 clear, which in USB addressing makes it endpoint 2,
// host to device.
inline constexpr const char* kRefusedBulk = "refused bulk transfer outside interface 1 endpoint 0x02 report write";
// The 65 bytes are one byte of report ID followed by 64 bytes of data; hidraw takes the ID as the
// first byte of the buffer.
inline constexpr const char* kRefusedHidrawWrite = "refused hidraw write outside 65-byte report ID 3";

// Shared by both families.
inline constexpr const char* kApplyCount = "apply requires 1..16 reports";
inline constexpr const char* kReportID = "report {} requires report ID 3";
inline constexpr const char* kWriteReport = "write report {}";
// The count written comes first and the count wanted second. A short write is a successful call
// with no errno, so it needs a text of its own.
inline constexpr const char* kShortWrite = "wrote {} bytes, want {}";
// A failure in a write's second session or later, around its own text.
inline constexpr const char* kInSession = "session {}";

// 8890 over usbfs.
inline constexpr const char* kControlBufferSize = "invalid control IN buffer size";
inline constexpr const char* kGetDescriptor = "GET_DESCRIPTOR";
inline constexpr const char* kDescriptorDiffers = "interface 1 report descriptor differs from published report ID 3 layout";
inline constexpr const char* kGetReport = "{} GET_REPORT";
inline constexpr const char* kGetReportID = "{} GET_REPORT returned report ID {}, want 3";
inline constexpr const char* kGetReportSize = "{} GET_REPORT returned {} bytes, want 65 including report ID";
inline constexpr const char* kInputWord = "input";
// Detaching has to come before the claim: usbfs refuses to claim an interface while a kernel
// driver is bound to it.
inline constexpr const char* kDetach = "detach interface 1 driver";
inline constexpr const char* kClaim = "claim interface 1";
inline constexpr const char* kRelease = "release interface 1";
// This follows the release, since a kernel driver cannot bind to an interface that usbfs still
// holds.
inline constexpr const char* kReattach = "re-attach kernel driver to interface 1";
inline constexpr const char* kWriteInit = "write initialisation packet";

// K884x over hidraw.
inline constexpr const char* kWriteLayoutQuery = "write 0xFB layout query";
inline constexpr const char* kShortLayoutQuery = "write 0xFB layout query wrote {} bytes, want 65";
inline constexpr const char* kReadLayoutReply = "read 0xFB layout reply";
inline constexpr const char* kInvalidLayoutReply = "invalid 0xFB layout reply";
// Keys fill the first field and knobs the second: 12 and 3 read as "(12 keys, 3 knobs)".
inline constexpr const char* kUnsupportedLayout = "unsupported 0xFB layout ({} keys, {} knobs)";
inline constexpr const char* kWriteSettingsQuery = "write 0xFA settings query";
inline constexpr const char* kShortSettingsQuery = "write 0xFA settings query wrote {} bytes, want 65";
inline constexpr const char* kReadSlotReport = "read 0xFA report {}";
inline constexpr const char* kInvalidSlotReport = "invalid 0xFA report {}";
// Driver::Apply asks for a read-back only when the plan writes a layer 1 slot that the probe could
// read.
inline constexpr const char* kReadBack = "read back the settings";

}  // namespace ch57::msg

namespace ch57::status {

// These are the shared enum's own values, so cardOf can copy a probe's status into the card
// without mapping it.
inline constexpr pad::ProbeStatus kRefused = pad::ProbeStatus::refused;
inline constexpr pad::ProbeStatus kReportDescriptorFailed = pad::ProbeStatus::reportDescriptorFailed;
inline constexpr pad::ProbeStatus kGetReportFailed = pad::ProbeStatus::getReportFailed;
inline constexpr pad::ProbeStatus kInvalidReport = pad::ProbeStatus::invalidReport;
inline constexpr pad::ProbeStatus kRawReportOnly = pad::ProbeStatus::rawReportOnly;
inline constexpr pad::ProbeStatus kCloseFailed = pad::ProbeStatus::closeFailed;

}  // namespace ch57::status

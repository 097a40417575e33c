// Every text the XFKEY driver can put in front of a user, in one place.
// Texts with placeholders are fmt format strings.
#pragma once

namespace xfkey::msg {

// Discovery reasons, in the order in which one record can collect them.
inline constexpr const char* kRevision = "revision must be 0100";
inline constexpr const char* kDescriptorDiffers = "descriptor differs from pinned specimen";
inline constexpr const char* kInterfaceNumber = "interface {}: missing or wrong number";
inline constexpr const char* kOneReportDescriptor = "interface {}: need exactly one cached report descriptor";
inline constexpr const char* kInterfaceReason = "interface {}: {}";
inline constexpr const char* kOneHidraw = "interface 3: need exactly one hidraw mapping";

// Selection.
inline constexpr const char* kMultipleCompatible = "multiple compatible devices require terminal selection";
inline constexpr const char* kSelectedFailedGuards = "selected physical path failed descriptor/revision guards";
inline constexpr const char* kNoCompatible = "no compatible candidate for physical path {}";

// Re-discovery and node validation.
inline constexpr const char* kCandidateChanged = "selected descriptor, path or node changed";
inline constexpr const char* kNodeIdentityChanged = "selected node identity changed";
inline constexpr const char* kNodeMismatch = "opened node identity mismatch";
inline constexpr const char* kMappingDisappeared = "vendor mapping disappeared";
inline constexpr const char* kNotVendorInterface = "opened device is not selected vendor interface";
inline constexpr const char* kHIDIdentity = "opened HID identity differs";
inline constexpr const char* kDescriptorLength = "opened report descriptor length differs";
inline constexpr const char* kDescriptorContent = "opened report descriptor differs";

// Transport.
inline constexpr const char* kSelectBound = "fd exceeds select bound";
inline constexpr const char* kRefusedReport = "refused output report: not a known 65-byte AF request";

// Exchange and queries.
inline constexpr const char* kShortWrite = "short report write: {} of 65; no retry";
inline constexpr const char* kReplyLength = "command {:02x}: need 64 reply bytes, got {}";
inline constexpr const char* kReplyHeader = "command {:02x}: wrong reply header";
inline constexpr const char* kNotAuthorised = "query {:02x} is not authorised";
inline constexpr const char* kUnsupportedModel = "unsupported model {:04x}, require 0112";
inline constexpr const char* kQueryStep = "AF {:02x}";

}  // namespace xfkey::msg

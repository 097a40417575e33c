// The K884x family over hidraw: locating and opening the node of interface
// 0, the 0xFB layout and 0xFA settings exchange of the probe, decoding the
// slot replies, and writing prepared reports. The pad's node carries only
// 65-byte reports with report ID 3, both ways.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "usb/discovery.h"
#include "usb/system.h"

namespace ch57 {

inline constexpr int kHidrawReportSize = 65;  // report ID 3, then 64 data bytes
inline constexpr int kHidrawReadTimeoutMilliseconds = 1000;

extern const usb::ReportShape kK884xReport;

// One 65-byte slot reply of a pad of layout kind below 10 (the FE reports)
// and of 10 and above (the FD reports). Bytes past the reply's end read
// as 0.
SlotBinding DecodeSlotReplyFE(std::span<const std::uint8_t> reply);
SlotBinding DecodeSlotReplyFD(std::span<const std::uint8_t> reply);

base::Partial<usb::hidrawLocation> locateK884xHidraw(usb::System& system,
                                                          const DiscoveredCandidate& selected);

// The layout query, then the settings query of the layout kind, on an open
// node; fills Status, Input, InputLength and Layout.
base::Result<> exchangeK884xLayoutAndSettings(usb::System& system, int fd, ProbeResult& result);

// The 0xFA settings query of a pad of the layout kind and every slot reply
// it gives, by slot. A first reply that never comes gives none when
// silenceIsNone holds (a pad that keeps its settings to itself), else its
// error. invalid, when given, is set when a reply came but was not a slot
// reply.
base::Result<std::optional<std::map<std::uint8_t, SlotBinding>>> querySettingsK884x(usb::System& system, int fd,
                                                                                  int kind, bool silenceIsNone,
                                                                                  bool* invalid = nullptr);

// The reports of one session, each as 64 bytes and a trailing zero.
base::Partial<ApplyCount> writeReportsK884x(usb::System& system, int fd, const std::vector<Report>& reports);

}  // namespace ch57

// The K884x family over hidraw: locating and opening the node of interface
// 0, the 0xFB layout and 0xFA settings exchange of the probe, decoding the
// slot replies, and writing prepared reports. The hidraw guards let through
// only 65-byte reports with report ID 3.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/kernel_calls.h"
#include "ch57/types.h"
#include "usb/discovery.h"
#include "usb/probe_ops.h"

namespace ch57 {

inline constexpr int kHidrawReportSize = 65;  // report ID 3, then 64 data bytes
inline constexpr int kHidrawReadTimeoutMilliseconds = 1000;

base::Result<int> guardedWriteHidrawReport(const kernelCalls& kernel, int fd, std::span<const std::uint8_t> report);
// Waits at most timeoutMilliseconds for a report; silence gives ETIMEDOUT.
base::Result<int> guardedReadHidrawReport(const kernelCalls& kernel, int fd, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds);

// Sets operations 15 and 16 of ops to the guards over kernel.
void setHidrawOps(usb::probeOps& ops, const kernelCalls& kernel);

// One 65-byte slot reply of a pad of layout kind below 10, and of 10 and
// above. Bytes past the reply's end read as 0.
SlotBinding DecodeFASlotKindLt10(std::span<const std::uint8_t> reply);
SlotBinding DecodeFASlotKindGe10(std::span<const std::uint8_t> reply);

base::Partial<usb::hidrawLocation> locate514CHidraw(const usb::probeOps& ops,
                                                          const DiscoveredCandidate& selected);

// The layout query, then the settings query of the layout kind, on an open
// node; fills Status, Input, InputLength and Layout.
base::Result<> exchange514CLayoutAndSettings(const usb::probeOps& ops, int fd, ProbeResult& result);

// The 0xFA settings query of a pad of the layout kind and every slot reply
// it gives, by slot. A first reply that never comes gives none when
// silenceIsNone holds (a pad that keeps its settings to itself), else its
// error. invalid, when given, is set when a reply came but was not a slot
// reply.
base::Result<std::optional<std::map<std::uint8_t, SlotBinding>>> querySettings514C(const usb::probeOps& ops, int fd,
                                                                                  int kind, bool silenceIsNone,
                                                                                  bool* invalid = nullptr);

// The reports of one session, each as 64 bytes and a trailing zero.
base::Partial<ApplyCount> writeReports514C(const usb::probeOps& ops, int fd, const std::vector<Report>& reports);

}  // namespace ch57

// The K884x family over hidraw: locating and opening the node of interface
// 0, the 0xFB layout and 0xFA settings exchange of the probe, decoding the
// slot replies, and writing prepared reports. The hidraw guards let through
// only 65-byte reports with report ID 3.
#pragma once

#include <cstdint>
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

// Probes result.Candidate and fills the rest of result, also on failure.
base::Result<> probe514C(const usb::probeOps& ops, const std::string& sysfsRoot, const std::string& deviceRoot,
                         ProbeResult& result);
base::Result<> exchange514CLayoutAndSettings(const usb::probeOps& ops, int fd, ProbeResult& result);

// The reports have passed the common checks of apply.
base::Partial<ApplyCount> apply514C(const usb::probeOps& ops, const std::string& sysfsRoot,
                                          const std::string& deviceRoot, const std::vector<Report>& reports,
                                          const DiscoveredCandidate& selected);

}  // namespace ch57

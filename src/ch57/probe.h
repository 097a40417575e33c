// The device access of the CH57x package: discovery, the probe that reads
// what a selected pad can tell, and the write of prepared reports, for both
// families (8890 over usbfs here, K884x over hidraw in k884x.h). Every system
// call goes through a usb::probeOps record; the public entry points use the
// real one.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "usb/discovery.h"
#include "usb/probe_ops.h"

namespace ch57 {

inline constexpr int kMaxApplyReports = 16;

// The real file-system operations and the package's guarded device ones.
usb::probeOps systemProbeOps();

base::Result<std::vector<DiscoveredCandidate>> DiscoverCandidates(const std::string& sysfsRoot);
// Probes result.Candidate and fills every other field of result, also on
// failure, so that the caller can show what was read before it.
base::Result<> ProbeCandidate(const std::string& sysfsRoot, const std::string& deviceRoot, ProbeResult& result);
base::Partial<ApplyCount> ApplyCandidate(const std::string& sysfsRoot, const std::string& deviceRoot,
                                               const std::vector<Report>& reports,
                                               const DiscoveredCandidate& candidate);

// The same over any operations record.
base::Result<std::vector<DiscoveredCandidate>> discover(const usb::probeOps& ops, const std::string& sysfsRoot);
base::Result<> probe(const usb::probeOps& ops, const std::string& sysfsRoot, const std::string& deviceRoot,
                     ProbeResult& result);
base::Partial<ApplyCount> apply(const usb::probeOps& ops, const std::string& sysfsRoot,
                                      const std::string& deviceRoot, const std::vector<Report>& reports,
                                      const DiscoveredCandidate& candidate);

// The 8890 probe.
base::Result<> probeReport(const usb::probeOps& ops, const std::string& sysfsRoot, const std::string& deviceRoot,
                           ProbeResult& result);
// A control IN request to interface 1 filling buffer (1..65 bytes).
base::Result<int> readControl(const usb::probeOps& ops, int fd, std::uint8_t requestType, std::uint8_t request,
                              std::uint16_t value, std::span<std::uint8_t> buffer);
// One 64-byte report to endpoint 0x02.
base::Result<> writeReport(const usb::probeOps& ops, int fd, const Report& report);

// Shared by both probes: closes the node, joins a close error to outcome and
// turns a successful status into "close-failed" when closing failed.
base::Result<> closeProbedNode(const usb::probeOps& ops, int fd, base::Result<> outcome, ProbeResult& result);

// The frame of both writes: the node is opened only once the selected pad
// has proved unchanged, checked again once open, then written, and closed on
// every way out with a close error joined.
struct nodeWrite {
  std::function<base::Result<usb::openedNode>()> open;
  std::function<base::Result<>(const usb::openedNode& node)> checkOpened;
  std::function<base::Partial<ApplyCount>(int fd)> write;
};
base::Partial<ApplyCount> writeOnNode(const usb::probeOps& ops, const std::string& sysfsRoot,
                                            const DiscoveredCandidate& selected, const nodeWrite& steps);

// Writes the reports in order with writeOne and stops at the first failure,
// which names the report (counted from 1). Written counts the reports that
// completed.
base::Partial<ApplyCount> writeEach(const std::vector<Report>& reports,
                                          const std::function<base::Result<>(const Report& report)>& writeOne);

}  // namespace ch57

// The device access of the CH57x package: discovery, the probe that reads
// what a selected pad can tell, and the write of prepared reports, for both
// families (8890 over usbfs here, K884x over hidraw in k884x.h). Every system
// call goes through the usb::System it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "pad/model.h"
#include "usb/discovery.h"
#include "usb/vendors.h"
#include "usb/held_node.h"
#include "usb/system.h"

namespace ch57 {

inline constexpr int kMaxApplyReports = 16;

// The node of a pad that a write's probe opened and locked, kept to the end
// of the write; Located is the K884x hidraw node it is (empty for an 8890).
struct heldPad final : pad::OpenNode {
  usb::heldNode Node;
  usb::hidrawLocation Located;
  base::Result<> Close() override { return Node.close(); }
};

base::Result<std::vector<DiscoveredCandidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                                        usb::VendorIDs* seen = nullptr);
// Probes result.Candidate and fills every other field of result, also on
// failure, so that the caller can show what was read before it.
base::Result<> probe(usb::System& system, const std::string& sysfsRoot, const std::string& deviceRoot,
                     ProbeResult& result);
// The same for a write, keeping the node open and locked once the probe
// succeeded.
base::Result<std::shared_ptr<heldPad>> probeHeld(usb::System& system, const std::string& sysfsRoot,
                                                 const std::string& deviceRoot, ProbeResult& result);

// The root check, revalidation and the opened, checked and locked node of
// the selected pad, before any request: the usbfs node of an 8890, the
// hidraw node of interface 0 of a K884x. Descriptor: the report descriptor
// that locating a K884x node read, also on failure; Located: the location
// succeeded.
using heldOpen = usb::heldOpen<heldPad>;
base::Partial<heldOpen> holdPad(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected);

// The checks of a write on one session of reports: 1..16 of them, each of
// report ID 3 (numbered from 1 in the refusal).
base::Result<> checkSession(const Reports& reports);
// The reports of a write's changes as the sessions that send them: as many
// whole changes as 16 reports hold go together, in order, and each session
// passes checkSession, so that a plan that has its sessions will be sent.
base::Result<std::vector<Reports>> Sessions(const std::vector<Reports>& changes);

// Writes each session through the node its probe holds, proving before each
// that the pad is still the one selected; with readBackKind, a K884x pad of
// that layout kind is then asked its settings once (ReadBack). The node is
// closed at the end. Written counts the reports of every session that
// completed.
base::Partial<ApplyCount> apply(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const std::vector<Reports>& sessions,
                                const DiscoveredCandidate& candidate, heldPad& pad,
                                std::optional<int> readBackKind);

// A control IN request to interface 1 filling buffer (1..65 bytes).
base::Result<int> readControl(usb::System& system, int fd, std::uint8_t requestType, std::uint8_t request,
                              std::uint16_t value, std::span<std::uint8_t> buffer);
// One 64-byte report to endpoint 0x02.
base::Result<> writeReport(usb::System& system, int fd, const Report& report);

// Writes the reports in order with writeOne and stops at the first failure,
// which names the report (counted from 1). Written counts the reports that
// completed.
base::Partial<ApplyCount> writeEach(const std::vector<Report>& reports,
                                    const std::function<base::Result<>(const Report& report)>& writeOne);

}  // namespace ch57

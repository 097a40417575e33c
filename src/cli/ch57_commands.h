// The CH57x side of every command: refuse what the pads cannot carry, print
// a pad's card (its layout and bindings where it can tell them, else the
// raw bytes read), turn the command into reports with the right profile,
// show the planned change, write, and end with one line that says what
// state the pad may be in. Devices are reached only through deviceAccess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "ch57/encode.h"
#include "ch57/profile.h"
#include "ch57/types.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/descriptions.h"
#include "cli/human.h"

namespace cli {

// "CH57x Macropad (1189:8890)".
std::string ch57ProductName(const ch57::DiscoveredCandidate& candidate);

struct ch57Identity {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};
// The pad's identity for every family decision; a candidate without one
// counts as an 8890 pad.
ch57Identity ch57VIDPID(const ch57::DiscoveredCandidate& candidate);

// Refuses, before any device access, what the pad's family cannot carry.
base::Result<> checkCH57CapabilitiesFor(const publicCommand& cmd, const ch57::DiscoveredCandidate& candidate);

base::Result<> runCH57Write(const publicCommand& cmd, int n, const human& out,
                            const ch57::DiscoveredCandidate& candidate, deviceAccess& access);
// The card of one pad: heading, then what its probe could read.
base::Result<> runCH57Selected(const publicCommand& cmd, int n, const human& out,
                               const ch57::DiscoveredCandidate& candidate, deviceAccess& access);

struct ch57Write {
  ch57::Reports Reports;
  std::vector<base::changeView> Changes;
};

// Probes a K884x pad, checks the control against its layout, encodes the
// command for its variant and prints its card.
base::Result<ch57Write> prepare514CWrite(const publicCommand& cmd, const std::string& sysfsRoot,
                                         const std::string& usbfsRoot, int n, const human& out,
                                         const ch57::DiscoveredCandidate& candidate, deviceAccess& access);
base::Result<ch57Write> encodeCH57ReportsWithProfile(const publicCommand& cmd, const ch57::Profile& profile,
                                                     const std::string& before);

void renderCH57CardHeading(const publicCommand& cmd, int n, const human& out,
                           const ch57::DiscoveredCandidate& candidate);
void renderCH57ProbeOutcome(const human& out, const ch57::ProbeResult& result);


base::Result<ch57::MouseEvent> ch57MouseEventFor(std::string_view product, int buttons, int x, int y, int wheel);
base::Result<ch57::MouseEvent> ch57MouseEvent(const base::MouseAction& action);

std::string formatCH57SlotBinding(const ch57::SlotBinding& binding);

}  // namespace cli

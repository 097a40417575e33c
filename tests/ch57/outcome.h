#pragma once

#include <string>
#include <vector>

#include "ch57/probe.h"
#include "sim/outcome.h"

namespace ch57 {

using sim::expectOutcome;

// One session of reports written as a write leaves a pad: its node opened,
// checked and locked first, then written through and closed.
inline base::Partial<ApplyCount> holdAndApply(usb::System& system, const std::string& sysfsRoot,
                                              const std::string& deviceRoot, const std::vector<Report>& reports,
                                              const DiscoveredCandidate& candidate) {
  auto held = holdPad(system, sysfsRoot, deviceRoot, candidate);
  if (held.err) return {{}, std::move(held.err)};
  return apply(system, sysfsRoot, deviceRoot, {reports}, candidate, *held.value.Pad, std::nullopt);
}

}  // namespace ch57

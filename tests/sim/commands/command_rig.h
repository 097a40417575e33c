// What every command test shares: the registry's drivers watched, with a
// hook where each write sequence begins, and the texts of sim/texts.h.
#pragma once

#include <functional>

#include "pad/driver.h"
#include "sim/texts.h"

namespace sim {

// What a run asked of its drivers.
struct DriverCalls {
  int probes = 0;   // inspections and the probes of changes
  int applies = 0;  // writes and flashes
  // Runs as each write sequence begins: before an Apply, and before a
  // firmware part's Flash.
  std::function<void()> beforeWrite;
  // Runs as a flash returns, before the wait for the restarted pad.
  std::function<void()> afterFlash;
};

// The same drivers, counting into calls, which must outlive them.
pad::Registry Watched(pad::Registry drivers, DriverCalls& calls);

}  // namespace sim

// What every command test shares: registries of drivers over simulated
// operations, and the texts of sim/texts.h.
// An operations record starts with every call refusing, so a rig that leaves
// one out fails that call instead of reaching the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ch57/driver.h"
#include "pad/driver.h"
#include "sayo/driver.h"
#include "sim/texts.h"
#include "xfkey/driver.h"

namespace sim {

// Every operation fails with "<family> <operation> is not simulated".
xfkey::Operations UnsimulatedXFKEY();
ch57::Operations UnsimulatedCH57();
sayo::Operations UnsimulatedSayo();

// The one driver of a family over the real system's roots.
pad::Registry Registry(const xfkey::Operations& ops);
pad::Registry Registry(const ch57::Operations& ops);
pad::Registry Registry(const sayo::Operations& ops);

}  // namespace sim

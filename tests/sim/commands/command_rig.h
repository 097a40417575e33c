// What every command test shares: the registry's drivers with a hook at the
// start of each write sequence, and the texts of sim/texts.h.
#pragma once

#include <functional>

#include "pad/driver.h"
#include "sim/texts.h"

namespace sim {

// The same drivers, each calling beforeWrite as its write sequence begins:
// before an Apply, and before a firmware part's Flash.
pad::Registry WithWriteHook(pad::Registry drivers, std::function<void()> beforeWrite);

}  // namespace sim

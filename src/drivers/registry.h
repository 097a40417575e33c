// The one list of the families' drivers. The dispatcher gathers devices in
// this order, and the generators of the udev rules and the manual page read
// every family's identity from it.
#pragma once

#include "pad/driver.h"

namespace drivers {

// Every family's driver over the real system and network.
pad::Registry Builtin();

// The scan of the real system's USB devices by vendor, through the shared
// sysfs reader.
pad::VendorScan SystemScan();

}  // namespace drivers

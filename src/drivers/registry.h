// The one list of the families' drivers. The dispatcher gathers devices in
// this order, and the generators of the udev rules and the manual page read
// every family's identity from it.
#pragma once

#include "pad/driver.h"
#include "sayo/downloads.h"
#include "usb/system.h"

namespace drivers {

// Every family's driver over the system it runs on, which must outlive
// them: the real one in a run, a simulated one or a trace in a test.
// firmware is where the SayoDevice firmware comes from. The drivers share
// the vendor ids their discoveries read: a registry serves one run.
pad::Registry Builtin(usb::System& system, sayo::Downloads& firmware = sayo::VendorDownloads());

// The scan of the system's USB devices by vendor, through the shared sysfs
// reader.
pad::VendorScan SystemScan(usb::System& system);

}  // namespace drivers

// A probeOps record that passes every call to another one, recording it in
// a FaultLog and failing the one the log names: the seam through which a
// fault matrix reaches every call of a USB family's write sequence.
#pragma once

#include "sim/faults/faults.h"
#include "usb/probe_ops.h"

namespace sim {

// Both inner and log must outlive the record.
usb::probeOps faultyOps(const usb::probeOps& inner, FaultLog& log);

}  // namespace sim

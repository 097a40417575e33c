// tessapad doctor: what every family makes of each USB device of the
// vendors it serves, and what the machine says of the pads' nodes, as lines
// or one JSON document. Nothing is sent to a pad.
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "cli/streams.h"
#include "doctor/host.h"
#include "pad/driver.h"

namespace cli {

// Fails, after the findings, when a supported pad cannot be used or there
// is none; scan lists the USB devices of the registry's vendors.
base::Result<> runDoctor(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers,
                         const pad::VendorScan& scan, doctor::Host& host);

}  // namespace cli

// Pads plugged into a simulated sysfs and /dev, reached by the registry's
// real drivers through the whole command line; what the run asked of the
// drivers is counted.
#pragma once

#include <string>
#include <vector>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/commands/command_rig.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {

struct padRig {
  sim::FakeUsbSystem sys;
  sim::StringWriter out, err;
  sim::DriverCalls calls;

  // The output of the last run only.
  base::Result<> run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    Streams streams{-1, &out, &err};
    return runPublic(args, streams, drivers());
  }
  pad::Registry drivers() { return sim::Watched(drivers::Builtin(sys), calls); }
};

}  // namespace cli

// The outer shell of a run: parse, header, help or dispatch, error report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/state_files.h"
#include "doctor/host.h"
#include "pad/driver.h"
#include "cli/streams.h"
#include "usb/system.h"

namespace cli {

// The exit status of a refused command line (or layout).
inline constexpr int kStatusRefused = 2;

// An error that carries the process exit status.
base::Error CLIError(base::Error err, int code);
// 0 for no error; the code of the first CLIError from the outside in; else 1.
int ExitCode(const std::optional<base::Error>& err);

// The whole command line over the real system.
base::Result<> RunIO(const std::vector<std::string>& args, int in, Writer& out, Writer& err);

// The drivers of a run over the system it runs on.
using DriversOver = std::function<pad::Registry(usb::System& system)>;
// The whole command line over the devices of system: every registered
// family's driver over it (or those drivers gives), and the vendor scan;
// with --verbose the system is traced, whatever family asks it. files as
// for run; host is the machine doctor looks at.
base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, usb::System& system,
                         base::StateFiles* files = nullptr, doctor::Host* host = nullptr);
base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, usb::System& system,
                         const DriversOver& drivers, base::StateFiles* files = nullptr, doctor::Host* host = nullptr);
// The whole command line against the given drivers; scan, files and host
// as for run.
base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, const pad::Registry& drivers,
                         const pad::VendorScan& scan = {}, base::StateFiles* files = nullptr,
                         doctor::Host* host = nullptr);

}  // namespace cli

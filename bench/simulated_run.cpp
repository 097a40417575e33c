// The tool's own entry point over one simulated second-generation
// SayoDevice pad instead of the system's
// devices, behind every family's driver: the others find nothing. The arguments are the
// command line, so that `simulated_run` and `simulated_run --help` differ
// only in what the command does; bench/instruction-ratio counts both.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/streams.h"
#include "sim/models/sayo_pad.h"
#include "sim/usb/fake_usb_system.h"

int main(int argc, char** argv) {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  // A 2x3P as it ships: six keys, each with a binding, and one lighting
  // record per key.
  std::vector<sim::SayoKey> keys(6);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i].layers[0] = {0, {0x01, static_cast<std::uint8_t>(0x04 + i), 0, 0}};
  }
  pad.setKeys(keys);
  pad.setLights(std::vector<sim::SayoLight>(keys.size(), sim::SayoLight{2, 0, 0x20, 0x40, 0x60}));
  sys.addDevice("1-4", pad, 1, 3);

  std::vector<std::string> args(argv + 1, argv + argc);
  cli::FdWriter out(STDOUT_FILENO);
  cli::FdWriter err(STDERR_FILENO);
  cli::Streams streams{STDIN_FILENO, &out, &err};
  base::Result<> result = cli::runPublic(args, streams, sys);
  return cli::ExitCode(result ? std::nullopt : std::optional<base::Error>(result.error()));
}

#include <unistd.h>

#include <string>
#include <vector>

#include "base/signals.h"
#include "cli/entry.h"
#include "cli/streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a device node must never become a standard
  // stream, or whatever writes to that stream would write to the pad.
  if (base::Result<> filled = base::FillStandardDescriptors(); !filled) return 1;
  base::IgnoreBrokenPipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::FdWriter out(STDOUT_FILENO);
  cli::FdWriter err(STDERR_FILENO);
  base::Result<> result = cli::RunIO(args, STDIN_FILENO, out, err);
  // Whatever a write sequence kept back, should nothing have followed it.
  const std::optional<base::Error> outKept = out.Flush();
  const std::optional<base::Error> errKept = err.Flush();
  if (result && (outKept || errKept)) return 1;
  return cli::ExitCode(result ? std::nullopt : std::optional<base::Error>(result.error()));
}

#include <unistd.h>

#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/streams.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::FdWriter out(STDOUT_FILENO);
  cli::FdWriter err(STDERR_FILENO);
  base::Result<> result = cli::RunIO(args, STDIN_FILENO, out, err);
  return cli::ExitCode(result ? std::nullopt : std::optional<base::Error>(result.error()));
}

// One run of the whole command line for a fault matrix: what it printed,
// how it ended and every call its write sequence made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "sim/faults/faults.h"
#include "sim/writers.h"

namespace cli {

// settle, when given, runs before the calls are read (a write task may
// still be closing its descriptor).
inline sim::SequenceRun runSequence(const std::vector<std::string>& args, const pad::Registry& drivers,
                                    const sim::FaultLog& log, const std::function<void()>& settle = {}) {
  sim::StringWriter out, err;
  auto ran = runPublic(args, Streams{-1, &out, &err}, drivers);
  if (settle) settle();
  sim::SequenceRun run;
  if (!ran) run.Error = ran.error().Text();
  run.ExitCode = ExitCode(base::ErrorOf(ran));
  run.Out = out.str();
  run.Calls = log.calls();
  return run;
}

}  // namespace cli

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
// still be closing its descriptor); files is where a firmware update saves
// the pad's layout.
inline sim::SequenceRun runSequence(const std::vector<std::string>& args, const pad::Registry& drivers,
                                    const sim::FaultLog& log, const std::function<void()>& settle = {},
                                    base::StateFiles* files = nullptr) {
  sim::StringWriter out, err;
  sim::ClosingPipeWriter closing(log.outputClosedAt().value_or(0));
  Writer* stdOut = log.outputClosedAt() ? static_cast<Writer*>(&closing) : &out;
  auto ran = runPublic(args, Streams{-1, stdOut, &err}, drivers, {}, files);
  if (settle) settle();
  sim::SequenceRun run;
  if (!ran) run.Error = ran.error().Text();
  run.ExitCode = ExitCode(base::ErrorOf(ran));
  run.Out = log.outputClosedAt() ? closing.str() : out.str();
  run.OutWrites = log.outputClosedAt() ? closing.calls() : out.calls();
  run.Calls = log.calls();
  return run;
}

}  // namespace cli

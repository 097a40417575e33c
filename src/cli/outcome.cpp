/*
 * Prints the closing lines of a failed write, and turns a signal held back during a write sequence
 * into an error of the command.
 */
#include "cli/outcome.h"

#include "base/message.h"
#include "base/signals.h"

namespace cli {

void failedWriteLines(const human& out, bool writeAttempted) {
  if (writeAttempted) {
    out.line(kStyleRed, kUncertain);
  } else {
    out.line("", kStoppedBeforeUpload);
  }
  out.line(kStyleYellow, kStop);
}

base::Result<> endHeldSignal(base::Result<> ran, const human& out) {
  const int held = base::TakeHeldSignal();
  // Zero means no signal was held, so the run's result passes through untouched.
  if (held == 0) return ran;
  const std::string name = base::SignalName(held);
  out.line(kStyleYellow, base::Messagef(kInterruptedLine, name));
  base::Error interrupted = base::Errorf(kInterrupted, name);
  if (ran) return interrupted;
  return *base::Error::Join(ran.error(), std::move(interrupted));
}

}  // namespace cli

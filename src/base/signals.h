// What a run does about signals and missing standard descriptors, so that
// neither a closed stream nor a key press stops it half-way through
// writing a pad.
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include "base/error.h"

namespace base {

// Once at start: a write to a closed pipe then fails with EPIPE, which the
// output reports, instead of ending the process wherever it stands.
void IgnoreBrokenPipe();

// Once at start, before anything is opened: /dev/null on each of the
// descriptors 0 to 2 that is not open, so that no device node opened later
// takes the place of a standard stream. It is opened read-only, so a write
// to a stream that was closed still fails as it did.
Result<> FillStandardDescriptors();

// Keeps SIGINT, SIGTERM and SIGHUP from ending the run while it lives; the
// one created first covers any made inside it. When the outermost one ends
// it takes any of them that arrived meanwhile, so the run can end in order
// afterwards, and the signals reach the run at once again.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  bool outermost_ = false;
  sigset_t before_{};
};

// Runs task on a detached thread of its own that never takes SIGINT,
// SIGTERM or SIGHUP, so that a signal sent to the process always reaches
// the run's own thread, where a hold keeps it, and never a helper thread
// that may outlive the request it served. The error says why no thread
// could start.
Result<> StartDetached(std::function<void()> task);

// A signal a hold took since the last call, or 0; taking it clears it.
// Pending signals carry no order of arrival: of several that arrived
// during one hold, the one of lowest number counts.
int TakeHeldSignal();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
std::string SignalName(int signal);

}  // namespace base

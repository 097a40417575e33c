// What a run does about signals and missing standard descriptors, so that
// neither a closed stream nor a key press stops it half-way through
// writing a pad.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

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

// The signals a hold keeps: every one whose default action ends the process
// and that a program may catch, but for those a fault of the program itself
// raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which
// must still end it, and SIGPIPE, which the run ignores.
const std::vector<int>& HeldSignals();

// Keeps the held signals from ending the run while it lives; the one created
// first covers any made inside it. When the outermost one ends it takes any
// of them that arrived meanwhile, so the run can end in order afterwards,
// and the signals reach the run at once again. A signal the caller ignores
// (as nohup ignores SIGHUP) is left as it is: it stays ignored and is never
// taken for an interruption.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  bool outermost_ = false;
  sigset_t before_{};
  sigset_t blocked_{};
};

// Runs task on a detached thread of its own that never takes a held signal,
// so that a signal sent to the process always reaches the run's own thread,
// where a hold keeps it, and never a helper thread that may outlive the
// request it served. The error says why no thread could start.
Result<> StartDetached(std::function<void()> task);

// True while a hold lives, from any thread: a write sequence is running,
// and nothing may make it wait, such as output that nobody reads.
bool InWriteSequence();

// A signal a hold took since the last call, or 0; taking it clears it.
// Pending signals carry no order of arrival: of several that arrived
// during one hold, the one of lowest number counts.
int TakeHeldSignal();

// "SIGINT", "SIGQUIT", "SIGUSR1", ...; "signal N" for one without a name.
std::string SignalName(int signal);

}  // namespace base

// Fault injection for the write sequences: one run records every call a
// sequence makes through its seam, then each later run fails one recorded
// call in one way. The matrix tests walk every call and every way it can
// go wrong, and check what the run did after the failure.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

enum class Fault {
  Error,       // the call fails with EIO
  Timeout,     // the call fails as a transfer that ran out of time
  Short,       // the call completes with one byte fewer than asked
  WrongReply,  // the call completes, but what it read differs
  Interrupted,     // the call fails with EINTR
  Busy,            // a lock is held elsewhere: EWOULDBLOCK, as a second run meets
  Empty,           // a read completes with no bytes, as on a pad that was unplugged
  WrongCommand,    // a reply that differs only in its command byte
  ErrorThenClose,  // the call fails with EIO, and the next close fails too
};
std::string_view faultName(Fault fault);
// Whether the fault takes the place of the call with an error, and which.
bool failsCall(Fault fault);
int errnoOf(Fault fault);

// The part a call plays in a write sequence. Each taking role has its
// giving-back role, which must follow on every way out.
enum class CallRole {
  Other,     // a look at the file system, a check
  Exchange,  // a request to the device that only asks
  Submit,  // hands bytes to the device: from here on its state is uncertain
  Open,
  Close,
  Detach,
  Attach,
  Claim,
  Release,
  Lock,
  Unlock,
};

struct RecordedCall {
  std::string Name;    // the operation, such as "open" or "writeBulkOut"
  std::string Detail;  // its path, descriptor or request
  CallRole Role = CallRole::Other;
  std::vector<Fault> Ways;  // the faults this call can meet
  bool Failed = false;      // the call gave an error, injected or not
};

// The calls of one run and the one fault it injects.
class FaultLog {
 public:
  // Records a call and tells whether it is the one to fail, and how.
  std::optional<Fault> enter(std::string name, std::string detail, CallRole role, std::vector<Fault> ways);
  // Marks the last recorded call as failed.
  void failed();

  void inject(std::size_t index, Fault fault) { target_ = {index, fault}; }
  // Whether the run is one that injects something.
  bool injecting() const { return target_ || signal_ || outputClosedAt_; }
  // Sends the signal to the whole process, as a terminal or kill does, when
  // the call of that index is entered, before it runs.
  void signalAt(std::size_t index, int signal) { signal_ = {index, signal}; }
  // Standard output refuses every write from its write of that count on
  // (counted from 0) with EPIPE, as a pipe does once its reader has gone.
  void closeOutputAt(int write) { outputClosedAt_ = write; }
  std::optional<int> outputClosedAt() const { return outputClosedAt_; }
  const std::vector<RecordedCall>& calls() const { return calls_; }

 private:
  std::vector<RecordedCall> calls_;
  std::optional<std::pair<std::size_t, Fault>> target_;
  std::optional<std::pair<std::size_t, int>> signal_;
  bool closeFails_ = false;
  std::optional<int> outputClosedAt_;
};

// The fault sets of the usual kinds of call.
std::vector<Fault> failOnly();
std::vector<Fault> lookFaults();      // a look can fail or see something else
std::vector<Fault> sendFaults();      // error, timeout, short
std::vector<Fault> transferFaults();  // all four
// The further faults of the calls of a write sequence's seam: a submit
// may also be interrupted, a reply may also be empty or wrong only in its
// command, and either may fail with a failing close after it; a lock may
// be held elsewhere.
std::vector<Fault> submitFaults();
std::vector<Fault> replyFaults();
std::vector<Fault> lockFaults();

// The checks every injected run must pass, over its calls: after the failed
// call no request reaches the device and nothing is taken (so nothing is
// retried; looks of the check that failed may still finish), and every
// successful taking call before it is given back after it. A silent fault
// (a wrong answer the call itself cannot see) only forbids handing bytes
// to the device afterwards. Gives what is wrong, or "" when all holds.
std::string checkAfterFailure(const std::vector<RecordedCall>& calls, std::size_t failedAt, bool silent);

// The index of the first call that hands bytes to the device, or the count
// of calls when there is none.
std::size_t firstSubmit(const std::vector<RecordedCall>& calls);

}  // namespace sim

namespace sim {

// What one run of a write sequence through runPublic left behind.
struct SequenceRun {
  std::optional<std::string> Error;  // the error text, none on success
  int ExitCode = 0;
  std::string Out;
  std::vector<RecordedCall> Calls;
  int OutWrites = 0;  // the writes to standard output, refused ones included
};

// The verdict a run must close with. Absorbed: a failure the sequence
// rightly does without (the close of a write task's duplicate); the run
// must then go exactly as the clean one. Tolerated: a failure inside a
// polling wait, which the next poll may get past; the run then ends
// confirmed, or uncertain, and sends nothing more often than the clean run
// but the failed call itself. Verified: a failure after the pad verified
// what it was sent; the run ends with the verified line, or confirmed when
// the pad restarted anyway.
// NotStarted: a failure in discovery or the probe, before the write began;
// the run must end with an error and send nothing to the pad after it, or
// get past it (a probe that shows less) and save as the clean run did.
enum class Verdict { Untouched, Uncertain, Confirmed, Absorbed, Tolerated, Verified, NotStarted };

// The name of the call a run logs, without any fault, where its write
// begins, so that a verdict can tell the phases apart.
inline constexpr std::string_view kWriteBegins = "write begins";

// The closing lines of the three states, as every write command prints them.
struct ClosingLines {
  std::string Untouched;
  std::string Uncertain;
  std::string Confirmed;  // empty where no failed run can ever be confirmed
  std::string Verified = {};  // written and verified, not confirmed
};

// The state a run must name when call failedAt failed in the given way:
// untouched before the first call that hands bytes to the device,
// uncertain from it on.
Verdict expectedVerdict(const std::vector<RecordedCall>& clean, std::size_t failedAt);

// Runs the sequence once clean, then once per recorded call and way with
// that call failing, and reports through gtest every run that sends or
// retries after the failure, skips a giving-back call, exits other than 1
// or closes with another state than expectVerdict gives. A silent fault
// (a wrong or short answer) may also leave the run exactly as the clean one.
// Gives the number of injection points (calls) and of runs.
struct MatrixSize {
  std::size_t Points = 0;
  std::size_t Runs = 0;
  std::size_t Unseen = 0;  // silent faults that changed nothing the run did
};
MatrixSize runFaultMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce, const ClosingLines& lines,
                          const std::function<Verdict(const std::vector<RecordedCall>& clean, std::size_t failedAt,
                                                      Fault fault)>& expectVerdict);

// A signal of those a write sequence holds (SIGINT, SIGTERM, SIGHUP, taking
// turns), sent as each recorded call of the clean run begins, one run per
// call, with a counting handler in place of the default action. Before
// the sequence opens its node (where the log holds the open) the signal
// must arrive at once (the default would end the run there, the pad
// untouched), and the run then goes as the clean one. From the first call that hands bytes to the pad to the
// last call it must be held: the run makes every call of the clean run,
// prints what it printed, then the interrupted line, and ends with the
// interrupted error and status 1. Gives the number of runs.
std::size_t runSignalMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce);

// Standard output closed by its reader at each of its writes in turn: the
// write sequence is never cut short (either nothing reached the pad or
// every call of the clean run was made), and the run ends with the broken
// pipe among its errors and status 1. Gives the number of runs.
std::size_t runClosedOutputMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce);

}  // namespace sim

#include "sim/faults/faults.h"

#include "base/signals.h"

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace sim {

namespace {

bool givesBack(CallRole role) {
  return role == CallRole::Close || role == CallRole::Attach || role == CallRole::Release ||
         role == CallRole::Unlock;
}

// The giving-back role of a taking one, or Other.
CallRole giveBackOf(CallRole role) {
  switch (role) {
    case CallRole::Open: return CallRole::Close;
    case CallRole::Detach: return CallRole::Attach;
    case CallRole::Claim: return CallRole::Release;
    case CallRole::Lock: return CallRole::Unlock;
    default: return CallRole::Other;
  }
}

}  // namespace

std::string_view faultName(Fault fault) {
  switch (fault) {
    case Fault::Error: return "error";
    case Fault::Timeout: return "timeout";
    case Fault::Short: return "short";
    case Fault::WrongReply: return "wrong reply";
    case Fault::Interrupted: return "interrupted";
    case Fault::Busy: return "locked elsewhere";
    case Fault::Empty: return "empty read";
    case Fault::WrongCommand: return "wrong command byte";
    case Fault::ErrorThenClose: return "error, then a failing close";
  }
  return "?";
}

bool failsCall(Fault fault) {
  return fault == Fault::Error || fault == Fault::Timeout || fault == Fault::Interrupted || fault == Fault::Busy ||
         fault == Fault::ErrorThenClose;
}

int errnoOf(Fault fault) {
  switch (fault) {
    case Fault::Timeout: return ETIMEDOUT;
    case Fault::Interrupted: return EINTR;
    case Fault::Busy: return EWOULDBLOCK;
    default: return EIO;
  }
}

std::optional<Fault> FaultLog::enter(std::string name, std::string detail, CallRole role, std::vector<Fault> ways) {
  calls_.push_back({std::move(name), std::move(detail), role, std::move(ways), false});
  if (signal_ && signal_->first == calls_.size() - 1) kill(getpid(), signal_->second);
  if (closeFails_ && role == CallRole::Close) {
    closeFails_ = false;
    return Fault::Error;
  }
  if (target_ && target_->first == calls_.size() - 1) {
    if (target_->second == Fault::ErrorThenClose) closeFails_ = true;
    return target_->second;
  }
  return std::nullopt;
}

void FaultLog::failed() {
  if (!calls_.empty()) calls_.back().Failed = true;
}

std::vector<Fault> failOnly() { return {Fault::Error}; }
std::vector<Fault> lookFaults() { return {Fault::Error, Fault::WrongReply}; }
std::vector<Fault> sendFaults() { return {Fault::Error, Fault::Timeout, Fault::Short}; }
std::vector<Fault> transferFaults() { return {Fault::Error, Fault::Timeout, Fault::Short, Fault::WrongReply}; }
std::vector<Fault> submitFaults() {
  return {Fault::Error, Fault::Timeout, Fault::Short, Fault::Interrupted, Fault::ErrorThenClose};
}
std::vector<Fault> replyFaults() {
  return {Fault::Error, Fault::Timeout, Fault::Short, Fault::WrongReply, Fault::Interrupted,
          Fault::Empty, Fault::WrongCommand, Fault::ErrorThenClose};
}
std::vector<Fault> lockFaults() { return {Fault::Error, Fault::Busy}; }

std::string checkAfterFailure(const std::vector<RecordedCall>& calls, std::size_t failedAt, bool silent) {
  if (failedAt >= calls.size()) return fmt::format("the run stopped before call {}", failedAt);
  for (std::size_t i = failedAt + 1; i < calls.size(); ++i) {
    const RecordedCall& call = calls[i];
    // A look may be taken again within the check that failed (discovery
    // stats a device directory before and after reading it); a request to
    // the device or a taking call is a retry or a step past the failure.
    const bool stepsOn = silent ? call.Role == CallRole::Submit : call.Role != CallRole::Other;
    if (stepsOn && !givesBack(call.Role)) {
      return fmt::format("call {} ({} {}) came after the failure", i, call.Name, call.Detail);
    }
  }
  // Each successful taking call before the failure is given back later,
  // innermost first, so the count of later giving-back calls of its kind
  // must cover every such taking call.
  for (CallRole taking : {CallRole::Open, CallRole::Detach, CallRole::Claim, CallRole::Lock}) {
    int taken = 0;
    int given = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].Role == taking && !calls[i].Failed && i < failedAt) ++taken;
      // Closing a descriptor also gives back the lock held on it.
      const bool back = calls[i].Role == giveBackOf(taking) ||
                        (taking == CallRole::Lock && calls[i].Role == CallRole::Close);
      if (back && i < failedAt && taken > 0) --taken;
      if (back && i >= failedAt) ++given;
    }
    if (given < taken) {
      return fmt::format("{} taking call(s) before the failure were not given back", taken - given);
    }
  }
  return "";
}

std::size_t firstSubmit(const std::vector<RecordedCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Role == CallRole::Submit) return i;
  }
  return calls.size();
}

}  // namespace sim

#include <gtest/gtest.h>

namespace sim {

Verdict expectedVerdict(const std::vector<RecordedCall>& clean, std::size_t failedAt) {
  return failedAt < firstSubmit(clean) ? Verdict::Untouched : Verdict::Uncertain;
}

namespace {

std::string describe(const RecordedCall& call, std::size_t index, Fault fault) {
  return fmt::format("call {} {} {} fails ({})", index, call.Name, call.Detail, faultName(fault));
}

bool sameCalls(const std::vector<RecordedCall>& a, const std::vector<RecordedCall>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Detail != b[i].Detail) return false;
  }
  return true;
}

// A request sent more often than in the clean run, other than the failed
// call itself and the requests of a polling wait (polls), or "".
std::string resentBeyond(const std::vector<RecordedCall>& run, const std::vector<RecordedCall>& clean,
                         const RecordedCall& failed, const std::vector<std::string>& polls) {
  // The same bytes count as the same request on any descriptor: a poll
  // opens the node afresh.
  auto bytesOf = [](const RecordedCall& c) {
    std::string_view d = c.Detail;
    if (d.starts_with("fd ")) d.remove_prefix(std::min(d.size(), d.find(' ', 3) + 1));
    return std::string(d);
  };
  auto count = [&](const std::vector<RecordedCall>& calls, const RecordedCall& call) {
    return std::count_if(calls.begin(), calls.end(), [&](const RecordedCall& c) {
      return c.Role == CallRole::Submit && c.Name == call.Name && bytesOf(c) == bytesOf(call);
    });
  };
  for (const RecordedCall& call : run) {
    if (call.Role != CallRole::Submit || (call.Name == failed.Name && bytesOf(call) == bytesOf(failed))) continue;
    if (std::ranges::find(polls, bytesOf(call)) != polls.end()) continue;
    if (count(run, call) > count(clean, call)) return fmt::format("{} {} was sent again", call.Name, call.Detail);
  }
  return "";
}

bool holds(const std::string& out, const std::string& line) { return !line.empty() && out.find(line) != std::string::npos; }

}  // namespace

MatrixSize runFaultMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce, const ClosingLines& lines,
                          const std::function<Verdict(const std::vector<RecordedCall>& clean, std::size_t failedAt,
                                                      Fault fault)>& expectVerdict) {
  FaultLog cleanLog;
  const SequenceRun clean = runOnce(cleanLog);
  EXPECT_FALSE(clean.Error) << "the clean run failed: " << *clean.Error;
  const std::vector<RecordedCall>& calls = clean.Calls;
  EXPECT_LT(firstSubmit(calls), calls.size()) << "the clean run submitted nothing";
  if (!lines.Confirmed.empty()) {
    EXPECT_TRUE(holds(clean.Out, lines.Confirmed)) << "the clean run did not confirm: " << clean.Out;
  }

  MatrixSize size;
  size.Points = calls.size();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    for (Fault fault : calls[index].Ways) {
      ++size.Runs;
      const std::string what = describe(calls[index], index, fault);
      SCOPED_TRACE(what);
      FaultLog log;
      log.inject(index, fault);
      const SequenceRun run = runOnce(log);
      // The same calls as the clean run up to the failed one.
      std::size_t same = 0;
      while (same <= index && same < run.Calls.size() && run.Calls[same].Name == calls[same].Name &&
             run.Calls[same].Detail == calls[same].Detail) {
        ++same;
      }
      const bool samePrefix = same > index;
      EXPECT_TRUE(samePrefix) << "the run took another way before the failure, at call " << same << ": "
                              << (same < run.Calls.size() ? run.Calls[same].Name + " " + run.Calls[same].Detail
                                                          : std::string("none"))
                              << " instead of " << calls[same].Name << " " << calls[same].Detail;
      if (!samePrefix) continue;
      // A wrong or short answer to a look is seen only by the check that
      // compares it, which may come after more looks, an open or a request;
      // one that no check compares (a report descriptor cut after the
      // signature that identifies it) leaves the run as it was.
      // A look that failed in the clean run too (a path a glob tries that is
      // not there) fails the same way with any other error.
      const bool silent = fault == Fault::WrongReply || fault == Fault::WrongCommand ||
                          ((fault == Fault::Short || fault == Fault::Empty) && calls[index].Role != CallRole::Submit) ||
                          (calls[index].Failed && calls[index].Role == CallRole::Other);
      if (silent && !run.Error && run.Out == clean.Out && sameCalls(run.Calls, calls)) {
        ++size.Unseen;
        continue;
      }
      const Verdict verdict = expectVerdict(calls, index, fault);
      if (verdict == Verdict::NotStarted) {
        const bool wrote = std::ranges::any_of(run.Calls, [](const RecordedCall& c) { return c.Name == kWriteBegins; });
        // A probe may get past a failed query with less to show (a K884x pad
        // whose settings do not answer is shown write-only); a write that
        // still begins must then be the clean one.
        if (wrote) {
          EXPECT_FALSE(run.Error.has_value()) << *run.Error;
          EXPECT_TRUE(holds(run.Out, lines.Confirmed)) << run.Out;
          continue;
        }
        EXPECT_EQ(checkAfterFailure(run.Calls, index, silent), "") << run.Out;
        EXPECT_TRUE(run.Error.has_value()) << "a failure reported as success:\n" << run.Out;
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_FALSE(holds(run.Out, lines.Confirmed) || holds(run.Out, lines.Uncertain)) << run.Out;
        continue;
      }
      if (verdict == Verdict::Absorbed) {
        EXPECT_FALSE(run.Error.has_value()) << *run.Error;
        EXPECT_EQ(run.Out, clean.Out);
        EXPECT_EQ(run.Calls.size(), calls.size());
        continue;
      }
      if (verdict == Verdict::Tolerated || verdict == Verdict::Verified) {
        if (verdict == Verdict::Tolerated) {
          // The requests of the wait itself are asked again by every poll.
          std::vector<std::string> polls;
          for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].Role == CallRole::Submit && expectVerdict(calls, i, Fault::Error) == Verdict::Tolerated) {
              polls.push_back(calls[i].Detail.substr(std::min(calls[i].Detail.size(), calls[i].Detail.find(' ', 3) + 1)));
            }
          }
          EXPECT_EQ(resentBeyond(run.Calls, calls, calls[index], polls), "") << run.Out;
        } else {
          EXPECT_EQ(checkAfterFailure(run.Calls, index, silent), "") << run.Out;
        }
        const std::string& failedLine = verdict == Verdict::Tolerated ? lines.Uncertain : lines.Verified;
        if (!run.Error) {
          EXPECT_TRUE(holds(run.Out, lines.Confirmed)) << "a run that got past the failure:\n" << run.Out;
        } else {
          EXPECT_EQ(run.ExitCode, 1);
          EXPECT_TRUE(holds(run.Out, failedLine)) << "wanted \"" << failedLine << "\" in:\n" << run.Out;
          EXPECT_FALSE(holds(run.Out, lines.Confirmed) || holds(run.Out, lines.Untouched)) << run.Out;
        }
        continue;
      }
      EXPECT_EQ(checkAfterFailure(run.Calls, index, silent), "") << run.Out;
      EXPECT_TRUE(run.Error.has_value()) << "a failure reported as success:\n" << run.Out;
      EXPECT_EQ(run.ExitCode, 1);
      const std::string& wanted = verdict == Verdict::Untouched   ? lines.Untouched
                                  : verdict == Verdict::Uncertain ? lines.Uncertain
                                                                  : lines.Confirmed;
      EXPECT_TRUE(holds(run.Out, wanted)) << "wanted \"" << wanted << "\" in:\n" << run.Out;
      for (const std::string* other : {&lines.Untouched, &lines.Uncertain, &lines.Confirmed}) {
        if (other == &wanted) continue;
        EXPECT_FALSE(holds(run.Out, *other)) << "closing line of another state:\n" << run.Out;
      }
    }
  }
  return size;
}

namespace {

volatile sig_atomic_t arrived = 0;
void countSignal(int) { arrived = arrived + 1; }

// A counting handler for the held signals while it lives, none of them
// blocked.
class countingHandlers {
 public:
  countingHandlers() {
    struct sigaction counting {};
    counting.sa_handler = countSignal;
    sigemptyset(&counting.sa_mask);
    before_.resize(kSignals.size());
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &counting, &before_[i]);
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  ~countingHandlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &before_[i], nullptr);
  }
  const std::vector<int>& kSignals = base::HeldSignals();

 private:
  std::vector<struct sigaction> before_;
};

std::string signalName(int s) { return base::SignalName(s); }

std::size_t firstOpen(const std::vector<RecordedCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Role == CallRole::Open) return i;
  }
  return calls.size();
}

}  // namespace

std::size_t runSignalMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce) {
  countingHandlers handlers;
  FaultLog cleanLog;
  const SequenceRun clean = runOnce(cleanLog);
  EXPECT_FALSE(clean.Error) << "the clean run failed: " << *clean.Error;
  const std::vector<RecordedCall>& calls = clean.Calls;
  const std::size_t open = firstOpen(calls);
  const std::size_t submit = firstSubmit(calls);
  EXPECT_LT(submit, calls.size()) << "the clean run submitted nothing";
  std::size_t runs = 0;
  // The held signals take turns along the sequence, so that each meets some
  // part of it.
  for (std::size_t index = 0; index < calls.size(); ++index) {
    {
      const int s = handlers.kSignals[index % handlers.kSignals.size()];
      ++runs;
      SCOPED_TRACE(fmt::format("{} as call {} {} {} begins", signalName(s), index, calls[index].Name,
                               calls[index].Detail));
      arrived = 0;
      FaultLog log;
      log.signalAt(index, s);
      const SequenceRun run = runOnce(log);
      const bool atOnce = arrived > 0;
      EXPECT_TRUE(sameCalls(run.Calls, calls)) << "the run took another way:\n" << run.Out;
      // A write through a node its probe opened logs no open: only the
      // submits bound it then.
      if (open < calls.size() && index < open) {
        EXPECT_TRUE(atOnce) << "a signal before the node was opened was held";
      }
      if (index >= submit) {
        EXPECT_FALSE(atOnce) << "a signal during the write sequence reached the run";
      }
      if (atOnce) {
        EXPECT_EQ(run.Out, clean.Out);
        EXPECT_FALSE(run.Error) << *run.Error;
        continue;
      }
      EXPECT_EQ(run.Out, clean.Out + "Interrupted by " + signalName(s) + " once the write sequence had ended.\n");
      EXPECT_EQ(run.Error.value_or(""), "interrupted by " + signalName(s));
      EXPECT_EQ(run.ExitCode, 1);
    }
  }
  return runs;
}

std::size_t runClosedOutputMatrix(const std::function<SequenceRun(FaultLog& log)>& runOnce) {
  FaultLog cleanLog;
  const SequenceRun clean = runOnce(cleanLog);
  EXPECT_FALSE(clean.Error) << "the clean run failed: " << *clean.Error;
  EXPECT_GT(clean.OutWrites, 0);
  std::size_t runs = 0;
  for (int at = 0; at < clean.OutWrites; ++at) {
    ++runs;
    SCOPED_TRACE(fmt::format("standard output closed at write {}", at));
    FaultLog log;
    log.closeOutputAt(at);
    const SequenceRun run = runOnce(log);
    const bool untouched = firstSubmit(run.Calls) == run.Calls.size();
    EXPECT_TRUE(untouched || sameCalls(run.Calls, clean.Calls))
        << "the write sequence was cut short after " << run.Calls.size() << " of " << clean.Calls.size() << " calls";
    EXPECT_NE(run.Error.value_or("").find("write /dev/stdout: broken pipe"), std::string::npos)
        << run.Error.value_or("no error");
    EXPECT_EQ(run.ExitCode, 1);
  }
  return runs;
}

}  // namespace sim

#include "base/signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <string>
#include <vector>

namespace base {
namespace {

volatile sig_atomic_t delivered = 0;
void count(int) { delivered = delivered + 1; }

// A counting handler for every held signal, so that a signal that is not
// held shows up instead of ending the test.
class SignalHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction counting {};
    counting.sa_handler = count;
    sigemptyset(&counting.sa_mask);
    before_.resize(kSignals.size());
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &counting, &before_[i]);
    delivered = 0;
    (void)TakeHeldSignal();
  }
  void TearDown() override {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &before_[i], nullptr);
  }
  const std::vector<int>& kSignals = HeldSignals();
  std::vector<struct sigaction> before_;
};

// Every signal that would end the run by default: Ctrl-\\ as much as Ctrl-C.
TEST_F(SignalHoldTest, HoldsEverySignalThatWouldEndTheRun) {
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(std::find(kSignals.begin(), kSignals.end(), s), kSignals.end()) << SignalName(s);
  }
  // A fault of the program itself still ends it, and a closed pipe fails a
  // write instead.
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPIPE, SIGKILL, SIGSTOP, SIGCHLD}) {
    EXPECT_EQ(std::find(kSignals.begin(), kSignals.end(), s), kSignals.end()) << SignalName(s);
  }
}

TEST_F(SignalHoldTest, ASignalDuringAHoldIsTakenWhenTheOutermostEnds) {
  for (int s : kSignals) {
    SCOPED_TRACE(SignalName(s));
    {
      SignalHold outer;
      {
        SignalHold inner;
        raise(s);
      }
      // The inner hold ending leaves the signal held.
      EXPECT_EQ(delivered, 0);
      EXPECT_EQ(TakeHeldSignal(), 0);
    }
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(TakeHeldSignal(), s);
    EXPECT_EQ(TakeHeldSignal(), 0);
    // After the hold a signal arrives at once again.
    raise(s);
    EXPECT_EQ(delivered, 1);
    delivered = 0;
  }
}

TEST_F(SignalHoldTest, OneSignalOfSeveralIsKeptAndOneBlockedBeforeStaysPending) {
  {
    SignalHold hold;
    raise(SIGTERM);
    raise(SIGHUP);
  }
  EXPECT_EQ(TakeHeldSignal(), SIGHUP);
  EXPECT_EQ(TakeHeldSignal(), 0);

  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, nullptr);
  {
    SignalHold hold;
    raise(SIGHUP);
  }
  EXPECT_EQ(TakeHeldSignal(), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGHUP), 1);
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  EXPECT_EQ(delivered, 1);
}

// A helper thread may outlive the request it served (a write that blocks);
// a signal sent to the process while it lives must still reach the run's
// thread, where a hold keeps it, and not end the process in the helper.
TEST_F(SignalHoldTest, AHelperThreadNeverTakesTheHeldSignals) {
  sigset_t callerBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &callerBefore);
  std::promise<sigset_t> seen;
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(StartDetached([&seen, released] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    seen.set_value(mask);
    released.wait();
  }));
  const sigset_t helper = seen.get_future().get();
  for (int s : kSignals) EXPECT_EQ(sigismember(&helper, s), 1) << SignalName(s);

  // With the helper still alive, a signal to the process waits for the hold.
  sigset_t callerAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &callerAfter);
  for (int s : kSignals) EXPECT_EQ(sigismember(&callerAfter, s), sigismember(&callerBefore, s)) << SignalName(s);
  {
    SignalHold hold;
    kill(getpid(), SIGTERM);
    EXPECT_EQ(delivered, 0);
  }
  EXPECT_EQ(TakeHeldSignal(), SIGTERM);
  EXPECT_EQ(delivered, 0);
  release.set_value();
}

// nohup ignores SIGHUP: a hangup during the hold is dropped as the caller
// asked, and is no interruption, while any other signal is still held.
TEST_F(SignalHoldTest, AnIgnoredSignalStaysIgnoredAndIsNoInterruption) {
  struct sigaction ignore {}, hupBefore {}, quitBefore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &hupBefore);
  sigaction(SIGQUIT, &ignore, &quitBefore);
  {
    SignalHold hold;
    raise(SIGHUP);
    raise(SIGQUIT);
  }
  EXPECT_EQ(TakeHeldSignal(), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGHUP), 0);
  {
    SignalHold hold;
    raise(SIGHUP);
    raise(SIGUSR2);
  }
  EXPECT_EQ(TakeHeldSignal(), SIGUSR2);
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_EQ(delivered, 0);
  sigaction(SIGHUP, &hupBefore, nullptr);
  sigaction(SIGQUIT, &quitBefore, nullptr);
}

TEST(SignalName, NamesTheHeldSignals) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(SIGQUIT), "SIGQUIT");
  EXPECT_EQ(SignalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(SignalName(SIGRTMIN + 1), "signal " + std::to_string(SIGRTMIN + 1));
}

}  // namespace
}  // namespace base

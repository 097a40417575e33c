#include "base/signals.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>

namespace base {
namespace {

volatile sig_atomic_t delivered = 0;
void count(int) { delivered = delivered + 1; }

// A counting handler for SIGINT, SIGTERM and SIGHUP, so that a signal that
// is not held shows up instead of ending the test.
class SignalHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction counting {};
    counting.sa_handler = count;
    sigemptyset(&counting.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &counting, &before_[i]);
    delivered = 0;
    (void)TakeHeldSignal();
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &before_[i], nullptr);
  }
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before_[3] {};
};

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

TEST(SignalName, NamesTheHeldSignals) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(SIGUSR1), "signal 10");
}

}  // namespace
}  // namespace base

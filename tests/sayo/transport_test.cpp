/*
 * Checks the rules around a pad's hidraw node: which reports may be written, how reads wait, and
 * that one run at a time holds the pad. The first tests put the real system layer over a scripted
 * kernel, which feeds it results and records the calls it makes. The lock tests combine the
 * simulated pad with a real flock on a temporary file, and follow a refused lock up through
 * probing and applying.
 */
#include "sayo/transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system_text.h"
#include "pad_rig.h"
#include "sayo/apply.h"
#include "sayo/records.h"
#include "sim/usb/forwarding_system.h"
#include "sim/usb/scripted_kernel.h"
#include "usb/real_system.h"

namespace sayo {
namespace {

using Mode = sim::SayoPad::Mode;

// ---- the real system's hidraw checks over a scripted kernel ----

using sim::ScriptedKernel;

TEST(Transport, WriteGuard) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> report;
    bool allowed;
  };
  auto report = [](std::size_t size, std::uint8_t id) {
    std::vector<std::uint8_t> r(size, 0);
    // An empty report has no byte to hold the ID, so the guard must check the size before it looks
    // at the first byte.
    if (size > 0) r[0] = id;
    return r;
  };
  const std::vector<Case> cases = {
      {"second generation", report(64, 0x21), true}, {"first generation", report(64, 0x02), true},
      {"65 bytes", report(65, 0x21), false},         {"63 bytes", report(63, 0x02), false},
      {"report ID 3", report(64, 0x03), false},      {"empty", report(0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKernel k;
    usb::RealSystem real(k);
    auto wrote = real.WriteReport(5, kSayoReport, c.report);
    EXPECT_EQ(static_cast<bool>(wrote), c.allowed);
    EXPECT_EQ(k.writes, c.allowed ? 1 : 0) << "a refused report makes no system call";
    if (!c.allowed) {
      EXPECT_EQ(wrote.error().Text(), "refused hidraw write outside 64-byte report ID 0x21 or 0x02");
    }
  }
}

TEST(Transport, WriteRepeatsOnlyInterruptedCalls) {
  ScriptedKernel k;
  // Two interrupted calls, then a normal one: the write succeeds at the third attempt, hence three
  // writes.
  k.writeErrnos = {EINTR, EINTR};
  usb::RealSystem real(k);
  auto wrote = real.WriteReport(5, kSayoReport, std::vector<std::uint8_t>(64, 0x21));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(*wrote, 64);
  EXPECT_EQ(k.writes, 3);

  ScriptedKernel failing;
  // The 0 would let a second attempt succeed, so the failure and the single write show that EIO is
  // not retried.
  failing.writeErrnos = {EIO, 0};
  usb::RealSystem failingSystem(failing);
  auto failed = failingSystem.WriteReport(5, kSayoReport, std::vector<std::uint8_t>(64, 0x02));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "input/output error");
  EXPECT_EQ(failed.error().SysCode(), EIO);
  EXPECT_EQ(failing.writes, 1);
}

TEST(Transport, ReadGuard) {
  struct Case {
    const char* name;
    int fd;
    std::size_t buffer;
    int timeout;
  };
  // Each case breaks one rule and keeps the others: the buffer holds exactly 64 bytes, the timeout
  // is above zero and the descriptor is not negative.
  for (const Case& c : {Case{"32-byte buffer", 5, 32, 1000}, Case{"65-byte buffer", 5, 65, 1000},
                        Case{"no timeout", 5, 64, 0}, Case{"negative descriptor", -1, 64, 1000}}) {
    SCOPED_TRACE(c.name);
    ScriptedKernel k;
    usb::RealSystem real(k);
    std::vector<std::uint8_t> buffer(c.buffer);
    auto read = real.ReadReport(c.fd, kSayoReport, buffer, c.timeout);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(), "invalid hidraw read buffer or timeout");
    // No recorded poll means that the arguments were refused before the kernel was asked.
    EXPECT_TRUE(k.pollTimeouts.empty());
  }
}

TEST(Transport, ReadWaitsTheTimeoutAndRepeatsInterruptedPolls) {
  ScriptedKernel silent;
  // The first poll is interrupted and the second runs out, so two polls are recorded, each with
  // 1000 ms. The timeout surfaces as ETIMEDOUT and no read is tried.
  silent.pollResults = {-1, 0};
  std::vector<std::uint8_t> buffer(64);
  usb::RealSystem silentSystem(silent);
  auto timedOut = silentSystem.ReadReport(5, kSayoReport, buffer, 1000);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().SysCode(), ETIMEDOUT);
  EXPECT_EQ(silent.pollTimeouts, (std::vector<int>{1000, 1000}));
  EXPECT_EQ(silent.reads, 0);

  ScriptedKernel ready;
  ready.pollResults = {1};
  usb::RealSystem readySystem(ready);
  auto read = readySystem.ReadReport(5, kSayoReport, buffer, 2000);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 64);
}

// ---- the lock, with the real flock ----

// The pad's hidraw node is backed by a real file, so that the real flock
// entry locks it: another open file description of that file holding an
// exclusive lock is what a second run of the tool meets.
class RealLock : public ::testing::Test {
 protected:
  // The simulated system, but the pad's node is backed by a real file that
  // the real system locks.
  class backedLocks final : public sim::ForwardingSystem {
   public:
    backedLocks(sim::FakeUsbSystem& fake, RealLock& test) : ForwardingSystem(fake), test_(test) {}
    base::Result<int> Open(const std::string& path, int flags) override {
      auto fd = inner_.Open(path, flags);
      // Callers keep the simulated descriptor, while the map leads from it to a real one. Each
      // Open opens the file afresh and so gets its own open file description. flock locks belong
      // to that description, which is why two opens conflict even inside one process.
      if (fd && path == test_.rig_.node()) test_.backing_[*fd] = ::open(test_.file_.c_str(), O_RDWR | O_CLOEXEC);
      return fd;
    }
    base::Result<> Close(int fd) override {
      // Closing the real descriptor is what releases the flock, as it has no duplicates. The entry
      // is erased as well, so that TearDown does not close the same number again.
      if (auto it = test_.backing_.find(fd); it != test_.backing_.end()) {
        ::close(it->second);
        test_.backing_.erase(it);
      }
      return inner_.Close(fd);
    }
    base::Result<> Lock(int fd) override {
      auto it = test_.backing_.find(fd);
      // A descriptor without a backing file is passed on as -1, which no open file can have.
      return real_.Lock(it == test_.backing_.end() ? -1 : it->second);
    }

   private:
    RealLock& test_;
    usb::RealSystem real_;
  };

  void SetUp() override {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char name[] = "/tmp/sayo-lock-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    ::close(made);
    file_ = name;
    rig_.plug();
  }
  void TearDown() override {
    // Closes what a test left open, for instance when a failed assertion ended it early.
    for (auto [fake, real] : backing_) ::close(real);
    // The name stays empty when mkstemp failed, and then there is nothing to remove.
    if (!file_.empty()) ::unlink(file_.c_str());
  }

  // The namespace is spelled out because this member hides the free function of the same name.
  base::Partial<ProbeResult> probe() { return sayo::probe(locks_, sim::kSysfsRoot, sim::kDeviceRoot, rig_.candidate); }

  PadRig rig_{Mode::V2, 0x000C};
  std::string file_;
  std::map<int, int> backing_;
  // Declared after the members it works with: it is built from rig_.sys, so rig_ has to be
  // constructed first.
  backedLocks locks_{rig_.sys, *this};
};

TEST_F(RealLock, SecondOpenIsRefusedAndNothingIsSent) {
  const std::string want = "another tessapad run or another program is using this pad (lock hidraw node: " +
                           base::SystemText(EWOULDBLOCK) + "); try again when it has finished";

  // The first open holds the node, as a run still busy with the pad does.
  auto first = locks_.Open(rig_.node(), O_RDWR);
  ASSERT_TRUE(first);
  ASSERT_TRUE(locks_.Lock(*first));

  auto probed = probe();
  expectOutcome(probed.err, want);
  EXPECT_EQ(pad::StatusWord(probed.value.Status), "refused");
  auto request = PrepareKeyboardWrite("key1", 0, 1, true, {{0, 4}});
  ASSERT_TRUE(request);
  // Takes the lock by itself and meets the same refusal as the probe. Attempted stays false, which
  // tells the caller that the pad was left as it was.
  auto applied = holdAndApply(locks_, sim::kSysfsRoot, sim::kDeviceRoot, rig_.candidate, {*request});
  expectOutcome(applied.err, want);
  EXPECT_FALSE(applied.value.Attempted);
  // Covers both refused runs: neither the probe nor the write sent the pad a single report.
  EXPECT_TRUE(rig_.pad.received().empty());

  // Closing the first descriptor releases the lock.
  ASSERT_TRUE(locks_.Close(*first));
  // Success here also shows that the two refused runs left no lock behind.
  auto again = probe();
  expectOutcome(again.err, "");
  EXPECT_EQ(pad::StatusWord(again.value.Status), "raw-report-only");
}

}  // namespace
}  // namespace sayo

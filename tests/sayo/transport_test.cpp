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

#include "pad_rig.h"
#include "sayo/apply.h"
#include "sayo/records.h"
#include "sim/usb/scripted_kernel.h"

namespace sayo {
namespace {

using Mode = sim::SayoPad::Mode;

// ---- the hidraw guards over a scripted kernel ----

using sim::ScriptedKernel;

TEST(Transport, WriteGuard) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> report;
    bool allowed;
  };
  auto report = [](std::size_t size, std::uint8_t id) {
    std::vector<std::uint8_t> r(size, 0);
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
    auto wrote = guardedWriteHidrawReport(k.calls(), 5, c.report);
    EXPECT_EQ(static_cast<bool>(wrote), c.allowed);
    EXPECT_EQ(k.writes, c.allowed ? 1 : 0) << "a refused report makes no system call";
    if (!c.allowed) {
      EXPECT_EQ(wrote.error().Text(), "refused hidraw write outside 64-byte report ID 0x21 or 0x02");
    }
  }
}

TEST(Transport, WriteRepeatsOnlyInterruptedCalls) {
  ScriptedKernel k;
  k.writeErrnos = {EINTR, EINTR};
  auto wrote = guardedWriteHidrawReport(k.calls(), 5, std::vector<std::uint8_t>(64, 0x21));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(*wrote, 64);
  EXPECT_EQ(k.writes, 3);

  ScriptedKernel failing;
  failing.writeErrnos = {EIO, 0};
  auto failed = guardedWriteHidrawReport(failing.calls(), 5, std::vector<std::uint8_t>(64, 0x02));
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
  for (const Case& c : {Case{"32-byte buffer", 5, 32, 1000}, Case{"65-byte buffer", 5, 65, 1000},
                        Case{"no timeout", 5, 64, 0}, Case{"negative descriptor", -1, 64, 1000}}) {
    SCOPED_TRACE(c.name);
    ScriptedKernel k;
    std::vector<std::uint8_t> buffer(c.buffer);
    auto read = guardedReadHidrawReport(k.calls(), c.fd, buffer, c.timeout);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(), "invalid hidraw read buffer or timeout");
    EXPECT_TRUE(k.pollTimeouts.empty());
  }
}

TEST(Transport, ReadWaitsTheTimeoutAndRepeatsInterruptedPolls) {
  ScriptedKernel silent;
  silent.pollResults = {-1, 0};
  std::vector<std::uint8_t> buffer(64);
  auto timedOut = guardedReadHidrawReport(silent.calls(), 5, buffer, 1000);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().SysCode(), ETIMEDOUT);
  EXPECT_EQ(silent.pollTimeouts, (std::vector<int>{1000, 1000}));
  EXPECT_EQ(silent.reads, 0);

  ScriptedKernel ready;
  ready.pollResults = {1};
  auto read = guardedReadHidrawReport(ready.calls(), 5, buffer, 2000);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 64);
}

TEST(Transport, SystemRecordIsComplete) {
  const usb::probeOps ops = systemProbeOps();
  EXPECT_TRUE(ops.readDir && ops.readProbeFile && ops.evalSymlinks && ops.stat && ops.lstat && ops.access &&
              ops.open && ops.fstat && ops.flock && ops.close && ops.writeHidrawReport && ops.readHidrawReport &&
              ops.sleep && ops.now);
  EXPECT_EQ(ops.bootloaderTimeout, std::chrono::seconds(30));

  usb::probeOps bare;
  const clock c = clockOf(bare);
  EXPECT_TRUE(c.now && c.sleep) << "the system clock stands in for absent entries";
}

// ---- the lock, with the real flock ----

// The pad's hidraw node is backed by a real file, so that the real flock
// entry locks it: another open file description of that file holding an
// exclusive lock is what a second run of the tool meets.
class RealLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/sayo-lock-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    ::close(made);
    file_ = name;
    rig_.plug();
    usb::probeOps fake = rig_.ops;
    const usb::probeOps real = systemProbeOps();
    rig_.ops.open = [this, fake](const std::string& path, int flags, mode_t mode) -> base::Result<int> {
      auto fd = fake.open(path, flags, mode);
      if (fd && path == rig_.node()) backing_[*fd] = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
      return fd;
    };
    rig_.ops.close = [this, fake](int fd) {
      if (auto it = backing_.find(fd); it != backing_.end()) {
        ::close(it->second);
        backing_.erase(it);
      }
      return fake.close(fd);
    };
    rig_.ops.flock = [this, real](int fd, int operation) {
      auto it = backing_.find(fd);
      return real.flock(it == backing_.end() ? -1 : it->second, operation);
    };
  }
  void TearDown() override {
    for (auto [fake, real] : backing_) ::close(real);
    if (!file_.empty()) ::unlink(file_.c_str());
  }

  PadRig rig_{Mode::V2, 0x000C};
  std::string file_;
  std::map<int, int> backing_;
};

TEST_F(RealLock, SecondOpenIsRefusedAndNothingIsSent) {
  const std::string want = "another tessapad run or another program is using this pad (lock hidraw node: " +
                           base::SystemText(EWOULDBLOCK) + "); try again when it has finished";

  // The first open holds the node, as a run still busy with the pad does.
  auto first = rig_.ops.open(rig_.node(), O_RDWR, 0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(rig_.ops.flock(*first, LOCK_EX | LOCK_NB));

  auto probed = rig_.probe();
  expectOutcome(probed.err, want);
  EXPECT_EQ(pad::StatusWord(probed.value.Status), "refused");
  auto request = PrepareKeyboardWrite("key1", 0, 1, true, {{0, 4}});
  ASSERT_TRUE(request);
  auto applied = holdAndApply(rig_.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig_.candidate, {*request});
  expectOutcome(applied.err, want);
  EXPECT_FALSE(applied.value.Attempted);
  EXPECT_TRUE(rig_.pad.received().empty());

  // Closing the first descriptor releases the lock.
  ASSERT_TRUE(rig_.ops.close(*first));
  auto again = rig_.probe();
  expectOutcome(again.err, "");
  EXPECT_EQ(pad::StatusWord(again.value.Status), "raw-report-only");
}

}  // namespace
}  // namespace sayo

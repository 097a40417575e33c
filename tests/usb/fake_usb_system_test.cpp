// The knobs of the fake system that the firmware and lock paths rely on:
// the virtual clock, access and flock with their failures, and the lock
// rule between open descriptors.
#include "sim/usb/fake_usb_system.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "sim/models/sayo_pad.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kIDs[] = {0x21};
constexpr usb::ReportShape kShape{64, kIDs, "refused"};

TEST(FakeUsbSystem, SleepAdvancesTheVirtualClock) {
  sim::FakeUsbSystem sys;
  usb::System& ops = sys;
  const auto start = ops.Now();
  // The clock moves only by what is slept, 100 ms + 2 s = 2100 ms, so the test costs no real
  // waiting. Each sleep is also logged separately and in order.
  ops.Sleep(100ms);
  ops.Sleep(2s);
  EXPECT_EQ(ops.Now() - start, 2100ms);
  EXPECT_EQ(sys.sleeps(), (std::vector<std::chrono::nanoseconds>{100ms, 2s}));
}

TEST(FakeUsbSystem, AccessFindsPathsAndFailsOnDemand) {
  sim::FakeUsbSystem sys;
  sys.makeCharDevice("/dev/hidraw4", sim::kHidrawMajor, 4);
  usb::System& ops = sys;
  EXPECT_TRUE(ops.Access("/dev/hidraw4", 6));
  auto missing = ops.Access("/dev/hidraw5", 6);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "access /dev/hidraw5: no such file or directory");
  // The node still exists and was found a moment ago, so the EACCES can only come from the
  // injected failure, which is tied to one operation and one path.
  sys.failOp(sim::Op::Access, "/dev/hidraw4", EACCES);
  auto refused = ops.Access("/dev/hidraw4", 6);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "access /dev/hidraw4: permission denied");
}

TEST(FakeUsbSystem, ExclusiveLockIsHeldUntilClose) {
  sim::FakeUsbSystem sys;
  sys.makeCharDevice("/dev/hidraw4", sim::kHidrawMajor, 4);
  usb::System& ops = sys;
  auto first = ops.Open("/dev/hidraw4", O_RDWR);
  // Two opens of one path count as two lock owners, as with flock.
  auto second = ops.Open("/dev/hidraw4", O_RDWR);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(ops.Lock(*first));
  EXPECT_TRUE(ops.Lock(*first)) << "the holder may lock again";
  auto blocked = ops.Lock(*second);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().SysCode(), EWOULDBLOCK);
  ASSERT_TRUE(ops.Close(*first));
  EXPECT_TRUE(ops.Lock(*second));
  // 999 was never opened.
  EXPECT_EQ(ops.Lock(999).error().SysCode(), EBADF);

  // The injected error wins even though this descriptor already holds the lock.
  sys.failOp(sim::Op::Flock, "/dev/hidraw4", ENOLCK);
  EXPECT_EQ(ops.Lock(*second).error().SysCode(), ENOLCK);
  ASSERT_TRUE(ops.Close(*second));

  const int held = sys.holdLock("/dev/hidraw4");
  // Error 0 clears the ENOLCK set above. Without this the next Lock would report ENOLCK and hide
  // the conflict with the held lock.
  sys.failOp(sim::Op::Flock, "/dev/hidraw4", 0);
  auto third = ops.Open("/dev/hidraw4", O_RDWR);
  ASSERT_TRUE(third);
  EXPECT_EQ(ops.Lock(*third).error().SysCode(), EWOULDBLOCK);
  sys.closeHeld(held);
  EXPECT_TRUE(ops.Lock(*third));
}

TEST(FakeUsbSystem, SilentHidrawReadWaitsItsTimeout) {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  auto& dev = sys.addDevice("1-2", pad, 1, 7);
  usb::System& ops = sys;
  auto fd = ops.Open("/dev/" + dev.Hidraw.at(1), O_RDWR);
  ASSERT_TRUE(fd);
  // Taken after the open, so the difference below is the wait of the read alone.
  const auto start = sys.now();
  std::vector<std::uint8_t> buffer(64);
  // Nothing was sent to the pad, so no answer is queued and the read runs out its 1000 ms on the
  // virtual clock.
  EXPECT_EQ(ops.ReadReport(*fd, kShape, buffer, 1000).error().SysCode(), ETIMEDOUT);
  EXPECT_EQ(sys.now() - start, 1000ms);
  ASSERT_TRUE(ops.Close(*fd));
}

}  // namespace

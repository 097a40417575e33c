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

TEST(FakeUsbSystem, SleepAdvancesTheVirtualClock) {
  sim::FakeUsbSystem sys;
  usb::probeOps ops = sys.ops();
  const auto start = ops.now();
  ops.sleep(100ms);
  ops.sleep(2s);
  EXPECT_EQ(ops.now() - start, 2100ms);
  EXPECT_EQ(sys.sleeps(), (std::vector<std::chrono::nanoseconds>{100ms, 2s}));
}

TEST(FakeUsbSystem, AccessFindsPathsAndFailsOnDemand) {
  sim::FakeUsbSystem sys;
  sys.makeCharDevice("/dev/hidraw4", sim::kHidrawMajor, 4);
  usb::probeOps ops = sys.ops();
  EXPECT_TRUE(ops.access("/dev/hidraw4", 6));
  auto missing = ops.access("/dev/hidraw5", 6);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "access /dev/hidraw5: no such file or directory");
  sys.failOp(sim::Op::Access, "/dev/hidraw4", EACCES);
  auto refused = ops.access("/dev/hidraw4", 6);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "access /dev/hidraw4: permission denied");
}

TEST(FakeUsbSystem, ExclusiveLockIsHeldUntilClose) {
  sim::FakeUsbSystem sys;
  sys.makeCharDevice("/dev/hidraw4", sim::kHidrawMajor, 4);
  usb::probeOps ops = sys.ops();
  auto first = ops.open("/dev/hidraw4", O_RDWR, 0);
  auto second = ops.open("/dev/hidraw4", O_RDWR, 0);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(ops.flock(*first, LOCK_EX | LOCK_NB));
  EXPECT_TRUE(ops.flock(*first, LOCK_EX | LOCK_NB)) << "the holder may lock again";
  auto blocked = ops.flock(*second, LOCK_EX | LOCK_NB);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().SysCode(), EWOULDBLOCK);
  ASSERT_TRUE(ops.close(*first));
  EXPECT_TRUE(ops.flock(*second, LOCK_EX | LOCK_NB));
  EXPECT_EQ(ops.flock(999, LOCK_EX | LOCK_NB).error().SysCode(), EBADF);

  sys.failOp(sim::Op::Flock, "/dev/hidraw4", ENOLCK);
  EXPECT_EQ(ops.flock(*second, LOCK_EX | LOCK_NB).error().SysCode(), ENOLCK);
  ASSERT_TRUE(ops.close(*second));

  const int held = sys.holdLock("/dev/hidraw4");
  sys.failOp(sim::Op::Flock, "/dev/hidraw4", 0);
  auto third = ops.open("/dev/hidraw4", O_RDWR, 0);
  ASSERT_TRUE(third);
  EXPECT_EQ(ops.flock(*third, LOCK_EX | LOCK_NB).error().SysCode(), EWOULDBLOCK);
  sys.closeHeld(held);
  EXPECT_TRUE(ops.flock(*third, LOCK_EX | LOCK_NB));
}

TEST(FakeUsbSystem, SilentHidrawReadWaitsItsTimeout) {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  auto& dev = sys.addDevice("1-2", pad, 1, 7);
  usb::probeOps ops = sys.ops();
  auto fd = ops.open("/dev/" + dev.Hidraw.at(1), O_RDWR, 0);
  ASSERT_TRUE(fd);
  const auto start = sys.now();
  std::vector<std::uint8_t> buffer(64);
  EXPECT_EQ(ops.readHidrawReport(*fd, buffer, 1000).error().SysCode(), ETIMEDOUT);
  EXPECT_EQ(sys.now() - start, 1000ms);
  ASSERT_TRUE(ops.close(*fd));
}

}  // namespace

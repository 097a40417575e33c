/*
 * Checks the limits that the driver gives for a candidate from its USB ids alone, with no device
 * in the simulated system: a full layout for the 8890 pad, and key and knob counts of zero for the
 * K884x.
 */
#include "ch57/driver.h"

#include <gtest/gtest.h>

#include "sim/usb/fake_usb_system.h"

namespace ch57 {
namespace {

// An 8890 pad's controls are known before any access; a K884x pad's only
// its probe tells.
TEST(CH57Driver, LimitsKnowThe8890LayoutAndLeaveTheK884xToItsProbe) {
  sim::FakeUsbSystem sys;
  const Driver driver(sys, "", "");
  DiscoveredCandidate k8890;
  k8890.VID = 0x1189;
  k8890.PID = 0x8890;
  DiscoveredCandidate k884x;
  k884x.VID = 0x514C;
  k884x.PID = 0x8842;
  const pad::Limits a = driver.LimitsOf({"1-1", "", 1, k8890});
  const pad::Limits b = driver.LimitsOf({"1-2", "", 2, k884x});
  EXPECT_EQ(a.Product, "CH57x Macropad (1189:8890)");
  EXPECT_EQ(b.Product, "CH57x Macropad (514c:8842)");
  EXPECT_EQ(std::pair(a.Keys, a.Knobs), std::pair(12, 3));
  // Zero here means not known yet, not a pad without controls.
  EXPECT_EQ(std::pair(b.Keys, b.Knobs), std::pair(0, 0));
  EXPECT_EQ(a.Layers, 15);
  EXPECT_FALSE(a.Commands.contains(pad::Command::rgb));
  EXPECT_TRUE(a.MediaUsage(0xE9));
  EXPECT_FALSE(a.MediaUsage(0x0001));
}

}  // namespace
}  // namespace ch57

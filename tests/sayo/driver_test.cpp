#include "sayo/driver.h"

#include <gtest/gtest.h>

namespace sayo {
namespace {

// Every operation of the real record reaches the kernel or the network: none
// is left empty for a caller to fall back from.
TEST(SayoDriver, RealOperationsAreComplete) {
  const Operations ops = RealOperations();
  EXPECT_TRUE(ops.Discover);
  EXPECT_TRUE(ops.Probe);
  EXPECT_TRUE(ops.Apply);
  EXPECT_TRUE(ops.FetchManifest);
  EXPECT_TRUE(ops.FetchBinary);
  EXPECT_TRUE(ops.Flash);
  EXPECT_TRUE(ops.WaitForApplication);
  EXPECT_TRUE(ops.QueryVersion);
}

}  // namespace
}  // namespace sayo

#include "xfkey/driver.h"

#include <gtest/gtest.h>

namespace xfkey {
namespace {

// Every operation of the real record reaches the pad through the driver's
// slots: none is left empty for a caller to fall back from.
TEST(XfkeyDriver, RealOperationsAreComplete) {
  const Operations ops = RealOperations();
  EXPECT_TRUE(ops.Discover);
  EXPECT_TRUE(ops.Query);
  EXPECT_TRUE(ops.Apply);
}

}  // namespace
}  // namespace xfkey

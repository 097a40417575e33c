/*
 * Pins down which system error codes count as a device restart, and that the check finds them
 * however deep they sit in an error.
 */
#include "sayo/restart.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace sayo {
namespace {

TEST(IsDeviceRestartErr, LooksThroughTheWholeChain) {
  for (int code : {EPROTO, ENODEV, EIO, ESHUTDOWN, ENOENT}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(IsDeviceRestartErr(base::Error::FromErrno("read", "/dev/hidraw1", code)));
    base::Error wrapped = base::Wrap(base::Wrap(base::Error::FromErrno("read", code), "read 0x00 info reply"), "x");
    EXPECT_TRUE(IsDeviceRestartErr(wrapped));
    // The code is in the second joined error, so looking only at the first would miss it.
    auto joined = base::Error::Join(base::Error("close failed"), base::Error::FromErrno("poll", code));
    ASSERT_TRUE(joined);
    EXPECT_TRUE(IsDeviceRestartErr(*joined));
  }
  for (int code : {0, ETIMEDOUT, EACCES, EWOULDBLOCK, EPIPE}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(IsDeviceRestartErr(base::Wrap(base::Error("text only", code), "read")));
  }
}

}  // namespace
}  // namespace sayo

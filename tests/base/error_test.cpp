/*
 * Pins down what callers rely on in an error: its text, its system code, its chain of causes, its
 * joined parts and its exit code. Wrap builds chains and Join builds lists, and ErrorIs and
 * FindError then search what those two have built. The last test covers Result, which carries
 * either a value or such an error.
 */
#include "base/error.h"

#include "base/error_chain.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

TEST(Error, SystemErrorsNameOperationPathAndLowerCaseText) {
  Error e = Error::FromErrno("open", "/sys/bus/usb/devices", ENOENT);
  EXPECT_EQ(e.Text(), "open /sys/bus/usb/devices: no such file or directory");
  EXPECT_EQ(e.SysCode(), ENOENT);
  // The form without a path leaves it out of the text instead of printing an empty one.
  EXPECT_EQ(Error::FromErrno("select", EINTR).Text(), "select: interrupted system call");
}

TEST(Error, WrapKeepsTheCauseReachable) {
  Error inner = Error::FromErrno("read", "/dev/hidraw3", ETIMEDOUT);
  Error outer = Wrap(Wrap(inner, "AF 06"), "query 1-2");
  EXPECT_EQ(outer.Text(), "query 1-2: AF 06: read /dev/hidraw3: connection timed out");
  ASSERT_NE(outer.Cause(), nullptr);
  ASSERT_NE(outer.Cause()->Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Cause()->Text(), inner.Text());
  // The code sits two causes down, so the search has to follow the whole chain and not just look
  // at the outermost error.
  EXPECT_TRUE(ErrorIs(outer, ETIMEDOUT));
  EXPECT_FALSE(ErrorIs(outer, ENODEV));
}

TEST(Error, ErrorIsNeverMatchesCodeZero) {
  struct Case {
    int carried;
    int asked;
    bool want;
  };
  // Zero is no match even for an error that carries zero, so an error without a system code is
  // never mistaken for one asked about.
  const Case cases[] = {{0, 0, false}, {ENODEV, 0, false}, {ENODEV, ENODEV, true}, {0, ENODEV, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.carried << " " << c.asked);
    EXPECT_EQ(ErrorIs(Error("x", c.carried), c.asked), c.want);
  }
}

TEST(Error, JoinPrintsOnePerLineAndKeepsEveryPart) {
  EXPECT_FALSE(Error::Join(std::vector<Error>{}).has_value());
  // A single error comes back as itself, with no joined parts, so its text gains nothing from the
  // join.
  std::optional<Error> one = Error::Join({Error("only")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Text(), "only");
  EXPECT_TRUE(one->Joined().empty());

  std::optional<Error> both =
      Error::Join({Wrap(Error("device gone", ENODEV), "inspect candidate 1-2"), Error("short write")});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Text(), "inspect candidate 1-2: device gone\nshort write");
  EXPECT_EQ(both->Joined().size(), 2u);
  // ENODEV lies below a wrapper inside the first part, so the search must go into the parts and
  // then down their causes.
  EXPECT_TRUE(ErrorIs(*both, ENODEV));
  EXPECT_FALSE(Error::Join(std::nullopt, std::nullopt));
  EXPECT_EQ(Error::Join(std::nullopt, Error("b"))->Text(), "b");
}

TEST(Error, ExitCodeIsFoundFromTheOutsideIn) {
  Error inner = Error::WithExitCode(Error("inner"), 2);
  Error outer = Error::WithExitCode(Wrap(inner, "outer"), 1);
  const Error* hit = FindError(outer, [](const Error& e) { return e.ExitCode().has_value(); });
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit->ExitCode(), 1);
  EXPECT_EQ(outer.Text(), "outer: inner");
  // The new wrapper has no exit code of its own, so the search goes on to the inner 2; above, the
  // outer 1 hid it.
  Error wrapped = Wrap(inner, "x");
  const Error* deep = FindError(wrapped, [](const Error& e) { return e.ExitCode().has_value(); });
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(*deep->ExitCode(), 2);
}

TEST(Result, CarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Error("odd");
    return v / 2;
  };
  Result<int> ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  Result<int> bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "odd");
  Result<> done;
  EXPECT_TRUE(done);
  Result<> failed = Error("no");
  EXPECT_FALSE(failed);
  EXPECT_EQ(ErrorOf(failed)->Text(), "no");
}

}  // namespace
}  // namespace base

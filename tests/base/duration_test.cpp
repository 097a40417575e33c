/*
 * Checks how FormatDuration writes nanosecond counts, in its default style and in tenths of
 * seconds. Each test runs a table of durations against the exact text wanted.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, ExactInTheLargestUnitThatFits) {
  // The last row is the lowest count, whose magnitude doesn't fit the signed type, so the
  // formatter can't simply negate it.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {30s, "30s"},      {1500ms, "1.5s"}, {250ms, "250ms"},  {90s, "1m30s"},         {1h, "1h0m0s"},
      {0ns, "0s"},       {999ns, "999ns"}, {1500ns, "1.5µs"}, {1234567ns, "1.234567ms"}, {-2s, "-2s"},
      {61500ms, "1m1.5s"}, {1000ns, "1µs"}, {25h + 1ns, "25h0m0.000000001s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base::FormatDuration(d), text);
  }
}

TEST(FormatDuration, TenthsOfSecondsRoundToNearest) {
  // Minutes are never split off here: 150s stays 150.0s.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0.0s"}, {2345ms, "2.3s"}, {60049ms, "60.0s"}, {30s, "30.0s"}, {99ms, "0.1s"}, {150s, "150.0s"},
  };
  for (const auto& [d, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base::FormatDuration(d, base::durationStyle::Tenths), text);
  }
}

}  // namespace

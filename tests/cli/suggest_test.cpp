#include "cli/suggest.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(EditDistance, CountsASwapOfNeighboursAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t want;
  };
  const Case cases[] = {
      {"ctrl", "ctrl", 0}, {"ctlr", "ctrl", 1}, {"kye", "key", 1},    {"f133", "f13", 1},
      {"", "abc", 3},      {"abc", "", 3},      {"kitten", "sitting", 3}, {"ca", "abc", 3},
      {"reactiv", "reactive", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(editDistance(c.a, c.b), c.want);
    EXPECT_EQ(editDistance(c.b, c.a), c.want);
  }
}

TEST(NearestName, WithinTwoEditsTheFirstOfTheNearestWins) {
  const std::string_view names[] = {"left", "right", "middle", "lift", "x", "rgb", "home"};
  EXPECT_EQ(nearestName("lfet", names), "left");
  EXPECT_EQ(nearestName("lef", names), "left");    // left and lift both one edit away: the first
  EXPECT_EQ(nearestName("middel", names), "middle");  // a swap
  EXPECT_EQ(nearestName("mdidl", names), "middle");  // two edits in five letters
  EXPECT_EQ(nearestName("midl", names), std::nullopt);  // two in four are too many
  EXPECT_EQ(nearestName("frob", names), std::nullopt);
  EXPECT_EQ(nearestName("nope", names), std::nullopt);
  EXPECT_EQ(nearestName("mdl", names), std::nullopt);  // three
  EXPECT_EQ(nearestName("?", names), std::nullopt);    // replacing every character is no typing mistake
  EXPECT_EQ(nearestName("xy", names), "x");
}

}  // namespace
}  // namespace cli

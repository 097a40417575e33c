/*
 * Checks the word MouseKind gives for a set of buttons, movement and wheel, with rows that set
 * several at once to fix which one wins.
 */
#include "base/mouse.h"

#include <gtest/gtest.h>

namespace {

TEST(MouseKind, TheWheelWinsThenButtonsThenMovement) {
  struct Case {
    int buttons, dx, dy, wheel;
    std::string_view kind;
  };
  // Movement on either axis counts, in either direction: button 2 with dy -1 is a drag.
  const Case cases[] = {
      {0, 0, 0, 0, ""},       {1, 0, 0, 0, "click"}, {7, 0, 0, 0, "click"}, {1, 1, 0, 0, "drag"},
      {2, 0, -1, 0, "drag"},  {0, 5, 0, 0, "move"},  {0, 0, -128, 0, "move"}, {0, 0, 0, -1, "wheel"},
      {1, 3, 3, 1, "wheel"},  {0, 1, 0, 1, "wheel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buttons << " " << c.dx << " " << c.dy << " " << c.wheel);
    EXPECT_EQ(base::MouseKind(c.buttons, c.dx, c.dy, c.wheel), c.kind);
  }
}

}  // namespace

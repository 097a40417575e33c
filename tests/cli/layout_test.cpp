#include "cli/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

TEST(SplitWords, AsAPosixShellSplitsThemWithoutExpanding) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::string refusal;  // "" when split
  };
  const std::vector<Case> cases{
      {"", {}, ""},
      {" \t ", {}, ""},
      {"key  key1\tctrl+c  ", {"key", "key1", "ctrl+c"}, ""},
      {"# a comment", {}, ""},
      {"key a # the rest is a comment", {"key", "a"}, ""},
      {"key a#b", {"key", "a#b"}, ""},
      {"macro 'a, b' c", {"macro", "a, b", "c"}, ""},
      {"'it''s'", {"its"}, ""},
      {"'\\n' \"\\n\"", {"\\n", "\\n"}, ""},
      {"\"a \\\"b\\\" \\\\ \\$x `\"", {"a \"b\" \\ $x `"}, ""},
      {"a\\ b \\'c\\' \\#d", {"a b", "'c'", "#d"}, ""},
      {"''", {""}, ""},
      {"x\"\"", {"x"}, ""},
      {"$HOME ~ *", {"$HOME", "~", "*"}, ""},
      {"key 'a", {}, "unterminated single quote"},
      {"key \"a\\\"", {}, "unterminated double quote"},
      {"key a\\", {}, "line ends with a backslash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    base::Result<std::vector<std::string>> got = splitWords(c.line);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.words);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.refusal);
    }
  }
}

TEST(ParseLayout, SkipsCommentsAndBlankLinesAndNumbersTheRest) {
  base::Result<std::vector<layoutLine>> got =
      parseLayout("# heading\n\nkey key2 a --layer 2\r\n  # indented\nrgb static '#0000ff'", "pad.txt");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Number, 3);
  EXPECT_EQ((*got)[0].Command.control, "key2");
  EXPECT_EQ((*got)[0].Command.layer, 2);
  EXPECT_EQ((*got)[1].Number, 5);
  EXPECT_EQ((*got)[1].Command.command, commandWord::rgb);

  // A suggestion stays on the line it is about.
  base::Result<std::vector<layoutLine>> typo =
      parseLayout("key ctrl+cc\nmedia volumeup --dry-run\n--device 2 export\n", "-");
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().Text(),
            "-:1: unsupported key \"cc\"; use tessapad key --help for supported names. Did you mean \"ctrl+c\"?\n"
            "-:2: --dry-run is not accepted in a layout\n"
            "-:3: \"export\" is not accepted in a layout; use key, trigger, macro, media, mouse, rgb or led");
}

}  // namespace
}  // namespace cli

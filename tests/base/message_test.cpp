/*
 * Covers the two ways of filling message texts. Messagef and Errorf take formats whose fields are
 * counted at compile time, while FillFields takes a format known only at run time and returns an
 * error when it doesn't fit. The static assertions check the counting itself, so a mistake there
 * stops the build.
 */
#include "base/message.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// A printf placeholder is no field, so a format holding one cannot be given
// an argument: Errorf(kOld, path) does not compile.
static_assert(formatFieldCount("no command code for the device at USB path %s") == 0);
static_assert(formatFieldCount("no command code for the device at USB path {}") == 1);
// Doubled braces are literal text and count for nothing, which leaves {:04x} and {}.
static_assert(formatFieldCount("{{literal}} {:04x} and {}") == 2);

TEST(Errorf, FillsEveryFieldOfACheckedFormat) {
  constexpr std::string_view kListed = "\n  --device {}  {} (USB path {})";
  EXPECT_EQ(Messagef(kListed, 2, "Pad", std::string("1-2")), "\n  --device 2  Pad (USB path 1-2)");
  EXPECT_EQ(Errorf("stroke {} requires usage 0x{:02x}", 3, 0x73).Text(), "stroke 3 requires usage 0x73");
}

TEST(FillFields, RuntimeFormatsFitTheirArgumentsOrSaySo) {
  struct Case {
    std::string_view format;
    std::string want;
    bool ok;
  };
  // Every row gets the single argument 1. Even {:02x}, which could print a number, is refused: a
  // runtime format may hold only plain fields.
  const Case cases[] = {
      {"interface {} report descriptor differs", "interface 1 report descriptor differs", true},
      {"{{braces}} stay, {} fills", "{braces} stay, 1 fills", true},
      {"interface %s differs", "message format \"interface %s differs\" does not fit 1 argument(s)", false},
      {"{} and {}", "message format \"{} and {}\" does not fit 1 argument(s)", false},
      {"interface {:02x}", "message format \"interface {:02x}\" does not fit 1 argument(s)", false},
      {"a lone } brace {}", "message format \"a lone } brace {}\" does not fit 1 argument(s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Result<std::string> filled = FillFields(c.format, 1);
    ASSERT_EQ(bool(filled), c.ok);
    EXPECT_EQ(c.ok ? *filled : filled.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace base

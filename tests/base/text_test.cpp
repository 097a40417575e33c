#include "base/text.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace base {
namespace {

TEST(Quote, BehavesLikeGoQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"key1", "\"key1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"a\xc3", "\"a\\xc3\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},      // U+200B, format
      {"\xc2\x85", "\"\\u0085\""},          // C1 control
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag, format
      {"é ü €", "\"é ü €\""},
      {"\xc2\xa0", "\"\\u00a0\""},  // no-break space is not printable in Go
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a genuine U+FFFD is printable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Hex, RoundTripsAndRefusesBadInput) {
  Bytes b{0xaf, 0x01, 0x00, 0xff};
  EXPECT_EQ(HexEncode(b), "af0100ff");
  EXPECT_EQ(SpacedHex(b), "af 01 00 ff");
  Result<Bytes> back = HexDecode("AF0100ff");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
}

// Every character in either place: exactly the sixteen digits of each case
// count, and each half lands where it belongs.
TEST(Hex, ByteOfTwoDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit = digits.find(ch) != std::string::npos;
    SCOPED_TRACE(c);
    EXPECT_EQ(IsHexDigit(ch), digit);
    EXPECT_EQ(HexByte(ch, '0').has_value(), digit);
    EXPECT_EQ(HexByte('0', ch).has_value(), digit);
  }
  EXPECT_EQ(HexByte('f', '0'), 0xF0);
  EXPECT_EQ(HexByte('0', 'F'), 0x0F);
  EXPECT_EQ(HexByte('A', '9'), 0xA9);
  EXPECT_EQ(HexByte('g', '0'), std::nullopt);
}

TEST(Text, TrimAndLower) {
  EXPECT_EQ(TrimSpace(" \t0100\n"), "0100");
  EXPECT_EQ(ToLowerASCII("KEY2 Ctrl+F13"), "key2 ctrl+f13");
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// An error shows at most 200 characters of what came from outside, and then
// how long the whole was.
TEST(Excerpt, KeepsShortTextsAndCutsLongOnesAtACharacter) {
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xc3\xa9";
    return s;
  }();
  struct Case {
    std::string text;
    std::string excerpt;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "", "\"\""},
      {"short \"one\"", "short \"one\"", "\"short \\\"one\\\"\""},
      {std::string(200, 'a'), std::string(200, 'a'), "\"" + std::string(200, 'a') + "\""},
      {std::string(201, 'a'), std::string(200, 'a') + "... (201 bytes)", "\"" + std::string(200, 'a') + "\"... (201 bytes)"},
      {std::string(1000296, '7'), std::string(200, '7') + "... (1000296 bytes)",
       "\"" + std::string(200, '7') + "\"... (1000296 bytes)"},
      // Two bytes each: never cut inside a character.
      {e200 + "\xc3\xa9", e200 + "... (402 bytes)", "\"" + e200 + "\"... (402 bytes)"},
      // A byte that is no character counts as one.
      {std::string(250, '\xff'), std::string(200, '\xff') + "... (250 bytes)", Quote(std::string(200, '\xff')) + "... (250 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(Excerpt(c.text), c.excerpt);
    EXPECT_EQ(QuoteExcerpt(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace base

// Text helpers shared by every layer: UTF-8 walking, Go-style quoting for %q
// in messages and ASCII case folding. The hexadecimal forms of bytes are in
// hex.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct Rune {
  char32_t value;  // U+FFFD for an invalid byte
  std::size_t width;  // bytes consumed, at least 1
  bool valid;  // false for a byte that starts no valid UTF-8 sequence
};

// Decodes the character at pos; an invalid byte counts as one character.
Rune DecodeRune(std::string_view text, std::size_t pos);
void AppendUTF8(std::string& out, char32_t rune);

// Unicode letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t rune);
// Unicode general category Cf (format characters such as U+200B).
bool IsFormatCharacter(char32_t rune);

// The backslash escape of one character as a quoted string writes it,
// without the quotes: \n, \x1b, \u200b, \U000e0001. The backslash itself
// escapes to two, or "\n" could stand for a newline or for its two letters.
void AppendRuneEscape(std::string& out, char32_t rune);

// Double-quoted with backslash escapes, as %q prints it in messages.
std::string Quote(std::string_view text);
// The text with every control, line-separator and format character and the
// backslash escaped and every invalid byte replaced, so that it shows as one
// line as it is and no two texts show the same.
std::string EscapeText(std::string_view text);
// The same but for the backslash: for a text whose outside parts went in
// escaped already.
std::string EscapeControls(std::string_view text);

// What an error may show of a text from outside (a server's, a manifest's):
// at most kExcerptCharacters characters of it, then, when that is not all,
// how long it was ("abc... (1000296 bytes)"), so that an error stays one
// readable line whatever was sent. QuoteExcerpt quotes the part shown.
inline constexpr std::size_t kExcerptCharacters = 200;
std::string Excerpt(std::string_view text);
std::string QuoteExcerpt(std::string_view text);

std::string ToLowerASCII(std::string_view text);
std::string TrimSpace(std::string_view text);

}  // namespace base

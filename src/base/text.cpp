/*
 * Walks text one UTF-8 character at a time and turns it, or raw bytes, into forms fit for
 * messages, and reads hexadecimal back into bytes. Quoting, escaping and excerpts all step through
 * DecodeRune, which consumes at least one byte even where the text is malformed, so their loops
 * end on whatever input they get. The functions keep no state between calls. What counts as
 * printable or as a format character comes from utf8proc's category tables.
 */
#include "base/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cctype>

#include "base/hex.h"

namespace base {

// pos must not lie past the end of text, or the subtraction below wraps. At the end itself the
// result is an invalid rune.
Rune DecodeRune(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  std::size_t left = text.size() - pos;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                        static_cast<utf8proc_ssize_t>(left), &cp);
  // Width 1 skips just the offending byte, so decoding picks up again at the next one.
  if (n <= 0 || cp < 0) return Rune{0xFFFD, 1, false};
  return Rune{static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

void AppendUTF8(std::string& out, char32_t rune) {
  // Four bytes hold the longest UTF-8 form.
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool IsPrintable(char32_t rune) {
  if (rune == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsFormatCharacter(char32_t rune) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_CF;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, and drops higher bits: 0x1b with 2
// digits gives "1b", with 4 "001b".
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 0xF];
}

}  // namespace

void AppendRuneEscape(std::string& out, char32_t c) {
  switch (c) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    Rune r = DecodeRune(text, pos);
    if (!r.valid) {
      out += "\\x";
      // Taken from the text, since r.value is only U+FFFD here: a stray 0xff shows as \xff.
      AppendHex(out, static_cast<unsigned char>(text[pos]), 2);
      pos += 1;
      continue;
    }
    pos += r.width;
    char32_t c = r.value;
    // Both are printable and would otherwise go out bare, ending the quoted text early or starting
    // an escape.
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      AppendUTF8(out, c);
    } else {
      AppendRuneEscape(out, c);
    }
  }
  out += '"';
  return out;
}

// Changes the bytes A to Z only; the bytes of longer UTF-8 characters are all above 0x7F and stay
// as they are.
std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// The bytes of the first kExcerptCharacters characters, or none when the
// text is no longer than that.
std::optional<std::size_t> excerptLength(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kExcerptCharacters && pos < text.size(); ++n) pos += DecodeRune(text, pos).width;
  // A text of exactly kExcerptCharacters characters ends here too and is shown whole, without a
  // length note.
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

// Counts the bytes of the whole text, not its characters: 300 two-byte letters give "... (600
// bytes)".
std::string lengthNote(std::string_view text) { return fmt::format("... ({} bytes)", text.size()); }

}  // namespace

std::string Excerpt(std::string_view text) {
  const std::optional<std::size_t> cut = excerptLength(text);
  if (!cut) return std::string(text);
  return std::string(text.substr(0, *cut)) + lengthNote(text);
}

std::string QuoteExcerpt(std::string_view text) {
  const std::optional<std::size_t> cut = excerptLength(text);
  if (!cut) return Quote(text);
  // Cut first and quoted afterwards, so that no escape is split and the note stands outside the
  // quotes.
  return Quote(text.substr(0, *cut)) + lengthNote(text);
}

std::string TrimSpace(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  // For a text of nothing but spaces b has reached e, and the result is empty.
  return std::string(text.substr(b, e - b));
}

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) AppendHex(out, b, 2);
  return out;
}

std::string SpacedHex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    AppendHex(out, b, 2);
  }
  return out;
}

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsHexDigit(char c) { return hexDigitValue(c) >= 0; }

std::optional<std::uint8_t> HexByte(char high, char low) {
  const int h = hexDigitValue(high);
  const int l = hexDigitValue(low);
  if (h < 0 || l < 0) return std::nullopt;
  // "f3" gives 15 * 16 + 3 = 243.
  return static_cast<std::uint8_t>(h * 16 + l);
}

// Takes digits of either case without separators, so it reads what HexEncode writes but not
// SpacedHex. An empty string gives no bytes, and one bad pair refuses the whole string.
Result<Bytes> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Error("odd length hex string");
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::optional<std::uint8_t> byte = HexByte(hex[i], hex[i + 1]);
    if (!byte) return Error("invalid hex string");
    out.push_back(*byte);
  }
  return out;
}

namespace {

// Covers the ASCII and C1 controls, the line and paragraph separators U+2028 and U+2029, and
// format characters, which could break a line or change how it shows unseen.
bool needsEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || IsFormatCharacter(c);
}

}  // namespace

namespace {

// Whether the byte is printable ASCII that needs no escape: most of what a
// run prints is nothing else, and needs no decoding.
bool plainASCII(char c, bool backslashToo) { return c >= 0x20 && c < 0x7F && !(backslashToo && c == '\\'); }

// needs must hold for no byte that plainASCII lets through, since the leading run of such bytes is
// copied without asking it. That is why backslashToo has to agree with whether needs escapes the
// backslash.
template <class Needs>
std::string escapeWhere(std::string_view text, Needs needs, bool backslashToo) {
  std::size_t plain = 0;
  while (plain < text.size() && plainASCII(text[plain], backslashToo)) ++plain;
  std::string out(text.substr(0, plain));
  // The run stops only at an ASCII byte or at the first byte of a longer sequence, so decoding can
  // start right there.
  if (plain == text.size()) return out;
  out.reserve(text.size());
  for (std::size_t pos = plain; pos < text.size();) {
    Rune r = DecodeRune(text, pos);
    if (!r.valid) {
      AppendUTF8(out, 0xFFFD);
    } else if (needs(r.value)) {
      AppendRuneEscape(out, r.value);
    } else {
      out.append(text.substr(pos, r.width));
    }
    pos += r.width;
  }
  return out;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  return escapeWhere(text, [](char32_t c) { return c == U'\\' || needsEscape(c); }, true);
}

std::string EscapeControls(std::string_view text) { return escapeWhere(text, needsEscape, false); }

}  // namespace base

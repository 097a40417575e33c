// The text helpers: escapeHuman leaves nothing a terminal would act on and
// reads back to the text it was given; %q quoting reads back to the very
// bytes it was given; line wrapping on a terminal breaks only at spaces
// outside double quotes, loses no character and keeps every line it can
// within the width; the progress bar shows the true share of any counts.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "cli/human.h"
#include "fuzz.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The reading of a quoted text that a user (or a Go program) would apply.
std::string unquote(std::string_view quoted) {
  fuzz::require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "quote marks", quoted);
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    fuzz::require(c != '"', "bare quote mark inside", quoted);
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    fuzz::require(i + 1 < body.size(), "dangling backslash", quoted);
    char kind = body[i + 1];
    i += 2;
    std::size_t digits = 0;
    switch (kind) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: fuzz::fail("unknown escape", quoted);
    }
    fuzz::require(i + digits <= body.size(), "short escape", quoted);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      int v = hexValue(body[i + k]);
      fuzz::require(v >= 0, "escape digit", quoted);
      value = value * 16 + static_cast<std::uint32_t>(v);
    }
    i += digits;
    if (kind == 'x') {
      out += static_cast<char>(value);
    } else {
      fuzz::require(value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF), "escaped non-character", quoted);
      base::AppendUTF8(out, value);
    }
  }
  return out;
}

void checkQuote(std::string_view input) {
  const std::string quoted = base::Quote(input);
  for (std::size_t pos = 0; pos < quoted.size();) {
    base::Rune r = base::DecodeRune(quoted, pos);
    fuzz::require(r.valid && base::IsPrintable(r.value), "quoted text holds an unprintable character", quoted);
    pos += r.width;
  }
  fuzz::require(unquote(quoted) == input, "quoting does not read back", input);
}

// What is shown is what the pad or file gave: read as the inside of a
// quoted text, an escaped text gives back its input. Invalid bytes are shown
// as U+FFFD and a double quote is left alone, so those inputs cannot tell.
void checkEscapeReadsBack(std::string_view input) {
  if (input.find('"') != std::string_view::npos) return;
  for (std::size_t pos = 0; pos < input.size();) {
    base::Rune r = base::DecodeRune(input, pos);
    if (!r.valid) return;
    pos += r.width;
  }
  fuzz::require(unquote("\"" + cli::escapeHuman(input) + "\"") == input, "escaped text does not read back", input);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  fuzz::require(start == text.size(), "output does not end with a line end", text);
  return out;
}

std::vector<std::size_t> runeStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size(); pos += base::DecodeRune(text, pos).width) starts.push_back(pos);
  return starts;
}

// Off a terminal a line is never broken.
void checkWholeOffATerminal(std::string_view input, int width) {
  fuzz::stringWriter sink;
  cli::human h = cli::humanFor(&sink, false, [](const std::string&) { return std::string(); });
  h.width = width;
  h.line("", input);
  fuzz::require(sink.text == cli::escapeHuman(input) + "\n", "a line wrapped off a terminal", input);
}

void checkWrap(std::string_view input, int width) {
  fuzz::stringWriter sink;
  cli::human h = cli::humanFor(&sink, true, [](const std::string&) { return std::string(); });
  h.width = width;
  h.line("", input);
  const std::string escaped = cli::escapeHuman(input);
  const std::vector<std::string> printed = lines(sink.text);
  fuzz::require(!printed.empty(), "nothing printed");
  std::string joined;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += printed[i];
    const std::vector<std::size_t> starts = runeStarts(printed[i]);
    const bool last = i + 1 == printed.size();
    if (width <= 0) continue;
    if (!last) {
      fuzz::require(starts.size() <= static_cast<std::size_t>(width), "wrapped line too long", printed[i]);
      continue;
    }
    // A last line beyond the width holds no space where a break could go:
    // none outside a pair of double quotes.
    if (starts.size() > static_cast<std::size_t>(width)) {
      bool quoted = false;
      const std::size_t quotes = static_cast<std::size_t>(std::count(printed[i].begin(), printed[i].end(), '"'));
      std::size_t seen = 0;
      for (std::size_t k = 0; k <= static_cast<std::size_t>(width); ++k) {
        const char c = printed[i][starts[k]];
        if (c == '"') {
          ++seen;
          // The last mark of an odd count has no partner and opens nothing.
          quoted = !quoted && !(seen == quotes && quotes % 2 == 1);
        }
        if (k > 0 && !quoted) fuzz::require(c != ' ', "long line left unbroken", printed[i]);
      }
    }
  }
  fuzz::require(joined == escaped, "wrapping lost or added characters", input);
}

// Exact arithmetic to compare with: no product of two counts fits 64 bits.
__extension__ using wide = __int128;

void checkProgress(fuzz::reader& in, std::string_view label) {
  auto count = [&in] {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | in.byte();
    return static_cast<long long>(v);
  };
  const long long done = count();
  const long long total = count();
  const bool tty = in.byte() & 1;
  fuzz::stringWriter sink;
  cli::human h = cli::humanFor(&sink, tty, [](const std::string&) { return std::string(); });
  h.progress(label, done, total);
  if (total < 1) {
    fuzz::require(sink.text.empty(), "progress of no total printed");
    return;
  }
  const long long shown = std::clamp(done, 0LL, total);
  if (!tty && shown != total) {
    fuzz::require(sink.text.empty(), "unfinished progress printed off a terminal");
    return;
  }
  // The line ends with "[BAR] PPP% (DONE/TOTAL B)"; the label before it may
  // hold anything.
  const std::size_t at = sink.text.rfind(fmt::format("% ({}/{} B)", shown, total));
  fuzz::require(at != std::string::npos && at >= 26 && sink.text.compare(at - 26, 1, "[") == 0 &&
                    sink.text.compare(at - 5, 2, "] ") == 0,
                "progress line", sink.text);
  const std::string bar = sink.text.substr(at - 25, 20);
  const auto filled = static_cast<long long>(std::count(bar.begin(), bar.end(), '#'));
  fuzz::require(bar == std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(20 - filled), '-'),
                "progress bar", sink.text);
  fuzz::require(filled == static_cast<long long>(wide{shown} * 20 / total), "progress bar length", sink.text);
  const long long percent = std::stoll(sink.text.substr(at - 3, 3));
  fuzz::require(percent == static_cast<long long>(wide{shown} * 100 / total), "progress percent", sink.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const int width = static_cast<int>(in.byte() % 100);
  const std::string_view input = fuzz::text(in.rest().data(), in.rest().size());

  fuzz::requireInert(cli::escapeHuman(input), "escapeHuman output holds a terminal control");
  checkEscapeReadsBack(input);
  checkQuote(input);
  checkWholeOffATerminal(input, width);
  checkWrap(input, width);
  fuzz::reader counts(data, size);
  checkProgress(counts, input.substr(0, std::min<std::size_t>(input.size(), 12)));
  return 0;
}

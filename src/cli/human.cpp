#include "cli/human.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "base/text.h"

namespace cli {

namespace {

// The keycap digit one: U+0031 U+FE0F U+20E3.
constexpr std::string_view kHeader = "1\xEF\xB8\x8F\xE2\x83\xA3 Tessapad";
constexpr std::string_view kShortWrite = "short write";
constexpr std::string_view kNoChanges = "No changes needed.";
constexpr std::string_view kChangesTitle = "Changes:";

constexpr std::string_view kHeaderStyle = "34";
constexpr std::string_view kHeadingStyle = "36";

constexpr int kDefaultWidth = 80;
// Below this width a label and its value no longer fit side by side.
constexpr int kTwoLineFieldBelow = 60;
constexpr int kLabelColumn = 10;
constexpr long long kBarLength = 20;

std::size_t countRunes(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    // An ASCII byte is a character of its own, and needs no decoding.
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : base::DecodeRune(text, pos).width;
  }
  return n;
}

// Pads by characters, not bytes, so that a label with accents lines up; a
// longer label is kept whole.
std::string padRight(std::string_view text, std::size_t column) {
  std::string out(text);
  std::size_t n = countRunes(text);
  if (n < column) out.append(column - n, ' ');
  return out;
}

// For each character, whether a line may break at it: any space outside a
// pair of double quotes. A quoted text is a command or a name the user may
// copy whole; a quote mark without a partner shelters nothing.
std::vector<bool> breakPoints(std::string_view text, const std::vector<std::size_t>& starts) {
  const std::size_t count = starts.size() - 1;
  std::vector<bool> breaks(count, false);
  std::vector<std::size_t> quotes;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[starts[i]] == ' ') breaks[i] = true;
    if (text[starts[i]] == '"') quotes.push_back(i);
  }
  for (std::size_t q = 0; q + 1 < quotes.size(); q += 2) {
    for (std::size_t i = quotes[q] + 1; i < quotes[q + 1]; ++i) breaks[i] = false;
  }
  return breaks;
}

std::string environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

// part * scale / total, rounded down, for 0 <= part <= total: added up one
// part at a time, so no product can overflow whatever the total.
long long scaledShare(long long part, long long total, long long scale) {
  unsigned long long rest = 0;  // below total, so rest + part fits
  long long share = 0;
  for (long long i = 0; i < scale; ++i) {
    rest += static_cast<unsigned long long>(part);
    if (rest >= static_cast<unsigned long long>(total)) {
      rest -= static_cast<unsigned long long>(total);
      ++share;
    }
  }
  return share;
}

}  // namespace

WriteResult humanWriter::write(std::string_view bytes) {
  if (err_) return {0, err_};
  WriteResult result = writer_->Write(bytes);
  if (!result.err && result.value < bytes.size()) result.err = base::Error(std::string(kShortWrite));
  if (result.err) err_ = result.err;
  return result;
}

human humanFor(Writer* stream, bool terminal, const EnvLookup& lookup) {
  human h;
  h.out = std::make_shared<humanWriter>(stream);
  h.tty = terminal;
  const std::string term = lookup("TERM");
  h.colour = terminal && lookup("NO_COLOR").empty() && !term.empty() && term != "dumb";
  const std::string colourTerm = base::ToLowerASCII(lookup("COLORTERM"));
  h.trueColour = h.colour && (colourTerm == "truecolor" || colourTerm == "24bit");
  h.width = kDefaultWidth;
  return h;
}

human newHuman(Writer* stream) {
  const int fd = stream ? stream->Fd() : -1;
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  human h = humanFor(stream, terminal, environment);
  if (terminal) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) h.width = size.ws_col;
  }
  return h;
}

// The backslash is escaped as well, so that a name holding a backslash and
// an "n" never shows the same as one holding a newline.
std::string escapeHuman(std::string_view text) { return base::EscapeText(text); }

std::string escapeComposed(composedText text) { return base::EscapeControls(text.text); }

void human::write(std::string_view bytes) const { (void)out->write(bytes); }

std::string human::style(std::string_view styleCode, std::string_view text) const {
  if (!colour || styleCode.empty()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", styleCode, text);
}

void human::header() const { write(style(kHeaderStyle, kHeader) + "\n\n"); }

void human::line(std::string_view styleCode, std::string_view text) const { wrapped(styleCode, escapeHuman(text)); }

void human::line(std::string_view styleCode, composedText text) const { wrapped(styleCode, escapeComposed(text)); }

void human::wrapped(std::string_view styleCode, const std::string& escaped) const {
  // Only a terminal has a width to keep to; a log or a pipe keeps each line
  // whole, so that what it holds can be searched and copied.
  if (!tty || width <= 0) {
    write(style(styleCode, escaped) + "\n");
    return;
  }
  // Byte offset of every character, and the end, so that wrapping counts
  // characters; the escaped text is valid UTF-8 throughout.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < escaped.size(); pos += base::DecodeRune(escaped, pos).width) starts.push_back(pos);
  starts.push_back(escaped.size());

  const std::vector<bool> breaks = breakPoints(escaped, starts);
  std::size_t first = 0;  // index of the first character not yet printed
  const std::size_t count = starts.size() - 1;
  while (count - first > static_cast<std::size_t>(width)) {
    std::size_t space = 0;
    bool found = false;
    for (std::size_t i = static_cast<std::size_t>(width);; --i) {
      if (breaks[first + i]) {
        space = i;
        found = true;
        break;
      }
      if (i == 0) break;
    }
    if (!found || space == 0) break;
    const std::size_t from = starts[first];
    write(style(styleCode, std::string_view(escaped).substr(from, starts[first + space] - from)) + "\n");
    first += space + 1;
  }
  write(style(styleCode, std::string_view(escaped).substr(starts[first])) + "\n");
}

void human::heading(std::string_view text) const { line(kHeadingStyle, text); }

void human::field(std::string_view label, std::string_view value) const {
  labelled(escapeHuman(label), escapeHuman(value));
}

void human::field(std::string_view label, composedText value) const {
  labelled(escapeHuman(label), escapeComposed(value));
}

void human::labelled(const std::string& l, const std::string& v) const {
  if (width >= 1 && width < kTwoLineFieldBelow) {
    write(fmt::format("  {}\n    {}\n", l, v));
    return;
  }
  const std::size_t n = countRunes(l);
  if (n > kLabelColumn) {
    // A label wider than the column takes a line of its own, so that its
    // value still starts where every other value of the card does.
    write(fmt::format("  {}\n  {} {}\n", l, std::string(kLabelColumn, ' '), v));
    return;
  }
  std::string text;
  text.reserve(3 + kLabelColumn + l.size() - n + v.size() + 1);
  text += "  ";
  text += l;
  text.append(kLabelColumn - n, ' ');
  text += ' ';
  text += v;
  text += '\n';
  write(text);
}

std::string human::rgb(pad::Colour shown) const {
  const std::string text = pad::ColourText(shown);
  if (!trueColour) return text;
  return fmt::format("\x1b[48;2;{};{};{}m  \x1b[0m {}", shown.Red, shown.Green, shown.Blue, text);
}

void human::changes(const std::vector<changeLine>& rows) const {
  if (rows.empty()) {
    line("", kNoChanges);
    return;
  }
  line(kHeadingStyle, kChangesTitle);
  for (const changeLine& row : rows) {
    const std::string before = row.Before ? rgb(*row.Before) : escapeHuman(row.Text.Before);
    const std::string after = row.After ? rgb(*row.After) : escapeHuman(row.Text.After);
    write(fmt::format("  {}: {} -> {}\n", escapeHuman(row.Text.Setting), before, after));
  }
}

void human::progress(std::string_view label, long long done, long long total) const {
  if (total < 1) return;
  done = std::clamp(done, 0LL, total);
  const long long percent = scaledShare(done, total, 100);
  const long long filled = scaledShare(done, total, kBarLength);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarLength - filled), '-');
  const std::string text =
      fmt::format("  {} [{}] {:3d}% ({}/{} B)", padRight(escapeHuman(label), kLabelColumn), bar, percent, done, total);
  const bool finished = done == total;
  if (tty) {
    write("\r" + text + (finished ? "\n" : ""));
  } else if (finished) {
    write(text + "\n");
  }
}

}  // namespace cli

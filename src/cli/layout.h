// Layouts as text: a pad's whole readable configuration written as the
// tool's own command lines, and such lines read back into commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "pad/model.h"

namespace cli {

// The words of one line as a POSIX shell splits them: blanks separate,
// single quotes keep everything, double quotes keep all but a backslash
// before $ ` " \ or a newline, a backslash outside quotes keeps the next
// character, and a word starting with # begins a comment. Nothing expands.
base::Result<std::vector<std::string>> splitWords(std::string_view line);

// One command line of a layout, numbered from 1.
struct layoutLine {
  int Number = 0;
  publicCommand Command;
};

// The most a layout file may hold; a reader needs at most one byte more to
// tell a file that is too large.
inline constexpr std::size_t kMaxLayoutBytes = 1024 * 1024;

// Every command line of a layout, after a byte order mark if there is one;
// the refusals, one per refused line as "NAME:LINE: message" (the first 20,
// then a count of the others), in one error. A text larger than
// kMaxLayoutBytes, or one without a command line, is refused whole.
base::Result<std::vector<layoutLine>> parseLayout(std::string_view text, std::string_view name);

// Refusals of layout lines by their numbers, as one error of one
// "NAME:LINE: message" line each, in the order given.
struct lineRefusal {
  int Number = 0;
  std::string Message;
};
base::Error refusedLines(std::string_view name, const std::vector<lineRefusal>& refusals);

// Every line checked against what the pad can carry, refusals as above.
base::Result<> checkLayout(std::string_view name, const std::vector<layoutLine>& lines, const pad::Limits& limits);

// The layout of a card that read back its settings: every control of every
// layer it read, one that does nothing included, as lines that the same
// limits accept.
std::string layoutText(const pad::Card& card, const pad::Limits& limits);

// Whether a card holds settings that a layout can show.
bool readsBack(const pad::Card& card);

}  // namespace cli

// Layout files: the word splitter gives back every word that was quoted
// for it, whatever bytes it holds; a layout parses the same way twice;
// every refusal names the file and a line that exists, in ascending order,
// at most 20 of them and then one line that counts the rest; a layout
// without a command line is refused whole; every accepted line is one a
// layout may hold, numbered within the file.
#include <string>
#include <vector>

#include "cli/layout.h"
#include "fuzz.h"

namespace {

// A word as a shell reads it back: inside single quotes, each quote
// written as '\''.
std::string singleQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool layoutCommand(cli::commandWord word) {
  using cli::commandWord;
  return word == commandWord::key || word == commandWord::trigger || word == commandWord::macro ||
         word == commandWord::media || word == commandWord::mouse || word == commandWord::rgb ||
         word == commandWord::led;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);

  std::vector<std::string> words = fuzz::split(text, 16);
  std::string line;
  for (std::string& word : words) {
    // A line holds no newline; everything else goes through quoted.
    std::erase(word, '\n');
    line += (line.empty() ? "" : " ") + singleQuoted(word);
  }
  auto split = cli::splitWords(line);
  fuzz::require(split.has_value(), "quoted words refused", line);
  fuzz::require(*split == words, "quoted words read back otherwise", line);

  int lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  auto first = cli::parseLayout(text, "L");
  auto again = cli::parseLayout(text, "L");
  fuzz::require(first.has_value() == again.has_value(), "parse is not repeatable");
  if (!first) {
    const std::string refusals = first.error().Text();
    fuzz::require(refusals == again.error().Text(), "refusals are not repeatable", refusals);
    if (refusals == "L: no settings lines to apply") return 0;
    int last = 0;
    int listed = 0;
    std::size_t start = 0;
    while (start <= refusals.size()) {
      std::size_t end = refusals.find('\n', start);
      if (end == std::string::npos) end = refusals.size();
      const std::string_view refusal = std::string_view(refusals).substr(start, end - start);
      fuzz::require(refusal.starts_with("L:"), "refusal without the file's name", refusal);
      if (refusal.starts_with("L: ") && refusal.ends_with(" more lines refused")) {
        fuzz::require(end == refusals.size() && listed == 20, "a count of refusals before the 20th", refusal);
        break;
      }
      fuzz::require(++listed <= 20, "more than 20 refusals listed", refusal);
      int number = 0;
      std::size_t i = 2;
      while (i < refusal.size() && refusal[i] >= '0' && refusal[i] <= '9') number = number * 10 + (refusal[i++] - '0');
      fuzz::require(i < refusal.size() && refusal[i] == ':', "refusal without a line number", refusal);
      fuzz::require(number > last && number <= lines, "line numbers out of order or range", refusal);
      last = number;
      start = end + 1;
    }
    return 0;
  }
  int last = 0;
  for (const cli::layoutLine& accepted : *first) {
    fuzz::require(accepted.Number > last && accepted.Number <= lines, "line numbers out of order or range");
    fuzz::require(layoutCommand(accepted.Command.command), "a command no layout may hold");
    fuzz::require(!accepted.Command.deviceGiven() && !accepted.Command.dryRun && !accepted.Command.help,
                  "an option no layout may hold");
    last = accepted.Number;
  }
  return 0;
}

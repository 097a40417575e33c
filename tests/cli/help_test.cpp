#include "cli/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/grammar.h"

namespace cli {
namespace {

// A value each command accepts, so that only the option decides.
std::vector<std::string> acceptedLine(commandWord word) {
  std::vector<std::string> args{std::string(commandName(word))};
  switch (word) {
    case commandWord::key:
    case commandWord::macro:
      args.emplace_back("a");
      break;
    case commandWord::trigger:
      args.emplace_back("press");
      break;
    case commandWord::mouse:
      args.emplace_back("left");
      break;
    case commandWord::media:
      args.emplace_back("mute");
      break;
    case commandWord::rgb:
    case commandWord::led:
      args.emplace_back("off");
      break;
    case commandWord::apply:
      args.emplace_back("-");
      break;
    case commandWord::firmware:
      args.emplace_back("update");
      break;
    case commandWord::none:
    case commandWord::exportLayout:
    case commandWord::doctor:
      break;
  }
  return args;
}

// The Options block of a help text, from its title to the next empty line.
std::string optionsBlock(std::string_view help) {
  const std::size_t start = help.find("\nOptions:\n");
  if (start == std::string_view::npos) return "";
  const std::size_t end = help.find("\n\n", start + 1);
  return std::string(help.substr(start, end - start));
}

// Each command's help lists exactly the options that the grammar takes
// with it, and its usage line names each of them but help.
TEST(HelpTexts, ListEveryOptionTheCommandTakes) {
  struct Option {
    std::vector<std::string> words;  // as typed after the command's value
    std::string listed;              // how the Options block starts its line
  };
  std::vector<Option> options = {
      {{"--layer", "2"}, "  --layer N"},  {{"--device", "1"}, "  --device N|PATH"},
      {{"--dry-run"}, "  --dry-run"},     {{"--json"}, "  --json"},
      {{"--verbose"}, "  --verbose"},     {{"--help"}, "  -h, --help"},
      {{"--no-restore"}, "  --no-restore"},
  };
  for (const optionRule& rule : ActionOptions()) options.push_back({{std::string(rule.name), "1"}, ""});
  for (commandWord word : CommandWords()) {
    const std::string_view help = helpText(word);
    const std::string block = optionsBlock(help);
    const std::string usage(help.substr(0, help.find('\n')));
    ASSERT_FALSE(block.empty()) << commandName(word);
    for (const Option& option : options) {
      SCOPED_TRACE(std::string(commandName(word)) + " " + option.words.front());
      std::vector<std::string> args = acceptedLine(word);
      args.insert(args.end(), option.words.begin(), option.words.end());
      const bool accepted = parsePublic(args).has_value();
      if (!option.listed.empty()) {
        EXPECT_EQ(block.find("\n" + option.listed + " ") != std::string::npos, accepted);
      }
      if (option.words.front() != "--help") {
        EXPECT_EQ(usage.find("[" + option.words.front()) != std::string::npos, accepted) << usage;
      }
    }
  }
}

}  // namespace
}  // namespace cli

// The command line: any argument vector is either refused with one readable
// line or parsed into a command; the same vector always gives the same
// answer, and a refusal shown to the user holds nothing a terminal acts on.
// A refusal may add one line that suggests a value: put in place of one of
// the arguments, that value is accepted.
#include "cli/command.h"
#include "cli/human.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz::split(fuzz::text(data, size), 24);
  auto first = cli::parsePublic(args);
  auto again = cli::parsePublic(args);
  fuzz::require(first.has_value() == again.has_value(), "parse is not repeatable");
  if (!first) {
    const std::string message = first.error().Text();
    fuzz::require(!message.empty(), "empty refusal");
    fuzz::require(message == again.error().Text(), "refusal is not repeatable", message);
    fuzz::requireInert(cli::escapeHuman(message), "refusal shows a terminal control");
    const std::size_t newline = message.find('\n');
    if (newline != std::string::npos) {
      const std::string hint = message.substr(newline + 1);
      const std::string open = "Did you mean \"", close = "\"?";
      fuzz::require(hint.starts_with(open) && hint.ends_with(close) && hint.size() > open.size() + close.size(),
                    "a second line that is no suggestion", message);
      const std::string meant = hint.substr(open.size(), hint.size() - open.size() - close.size());
      bool accepted = false;
      for (std::size_t i = 0; i < args.size() && !accepted; ++i) {
        std::vector<std::string> fixed = args;
        fixed[i] = meant;
        accepted = cli::parsePublic(fixed).has_value() || (i == 0 && cli::commandFromName(meant).has_value());
      }
      fuzz::require(accepted, "a suggestion that would be refused too", message);
    }
    return 0;
  }
  const cli::publicCommand& cmd = *first;
  fuzz::require(cmd.layer >= 1 && cmd.layer <= 15, "layer out of range");
  fuzz::require(cmd.device >= 0, "negative device");
  fuzz::require(cmd.devicePath.empty() || (cmd.device == 0 && cmd.devicePath.find('-') != std::string::npos),
                "a device given both ways, or a path without a bus");
  fuzz::require(cmd.strokes.size() <= 115, "too many strokes");
  if (cmd.command == cli::commandWord::none) fuzz::require(cmd.isReadOnly(), "inspection that writes");
  return 0;
}

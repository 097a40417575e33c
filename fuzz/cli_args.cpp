// The command line: any argument vector is either refused with one readable
// line or parsed into a command; the same vector always gives the same
// answer, and a refusal shown to the user holds nothing a terminal acts on.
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
    return 0;
  }
  const cli::publicCommand& cmd = *first;
  fuzz::require(cmd.layer >= 1 && cmd.layer <= 15, "layer out of range");
  fuzz::require(cmd.device >= 0, "negative device");
  fuzz::require(cmd.strokes.size() <= 115, "too many strokes");
  if (cmd.command == cli::commandWord::none) fuzz::require(cmd.isReadOnly(), "inspection that writes");
  return 0;
}

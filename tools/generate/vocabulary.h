// Everything the manual page and the shell completions list, taken from the
// program's own tables and help texts at build time, so that neither can
// drift from what the parser accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/grammar.h"

namespace gen {

// How a command's value is typed, which is how a shell completes it.
enum class ValueKind {
  Word,         // one word of Values
  Combination,  // modifiers joined with "+", then one key
  Sequence,     // combinations joined with ","
  Buttons,      // buttons joined with "+", or one of the mouse words alone
  File,         // a file name, or one of Values ("-" for standard input)
};

// An option line of a help text: "  -h, --help    Show help ..." gives the
// names -h and --help; "  --layer N    Select ..." the name --layer and the
// argument N.
struct Option {
  std::vector<std::string> Names;
  std::string Argument;
  std::string Description;
};

struct Command {
  cli::commandWord Id = cli::commandWord::none;
  std::string Word;
  std::string Arguments;  // "[CONTROL] <COMBINATION>", from the general help
  std::string Summary;    // "Change the key."
  std::string_view Help;  // the command's own help text
  bool TakesControl = false;
  ValueKind Kind = ValueKind::Word;
  std::vector<std::string> Values;  // the words of its first value
  std::vector<std::string> ValueNotes;  // what each of Values means, for the completions' listings
  std::vector<Option> HelpOptions;        // the options its help text lists
  std::vector<cli::optionRule> Options;  // the options only this command takes
};

struct Vocabulary {
  std::vector<Command> Commands;
  std::vector<Option> GeneralOptions;  // from the general help
  std::vector<std::string> Examples;   // from the general help
  std::vector<std::string> Controls;
  std::vector<std::string> Keys;
  std::vector<std::string> Aliases;    // "escape=esc"
  std::vector<std::string> Modifiers;
  std::vector<std::string> Media;
  std::vector<std::string> Triggers;
  std::vector<std::string> RgbModes;  // in the order of the rgb help text
  std::vector<std::string> LedModes;
  std::vector<std::string> MouseButtons;
  std::vector<std::string> MouseWords;
  std::vector<std::string> MouseWordNotes;
  // The key words beside the combinations (none) and what each means.
  std::vector<std::string> KeyWords;
  std::vector<std::string> KeyWordNotes;
  std::vector<std::string> FirmwareActions;
  std::string LayerOptionCommands;  // "key, macro, mouse and media"
};

// What an option does: the text of its help line, or the range of the value
// an option of one command takes; without a final full stop.
std::string OptionNote(const Option& o);
std::string OptionNote(const cli::optionRule& rule);
// A command's summary without its final full stop.
std::string CommandNote(const Command& c);

// Fails when a help text no longer has the shape the generators read, so
// that a build never installs a manual page with a part missing.
base::Result<Vocabulary> CollectVocabulary();

// A block of a help text: the lines between two empty lines.
struct HelpBlock {
  std::string Title;  // "Options" for a block that starts with "Options:", else ""
  std::vector<std::string> Lines;
};
std::vector<HelpBlock> SplitHelp(std::string_view text);

// "  --layer N    Select layer ..." gives {"--layer N", "Select layer ..."};
// a line without a gap of two spaces gives the whole line and "".
std::pair<std::string, std::string> SplitColumns(std::string_view line);

std::string Join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace gen

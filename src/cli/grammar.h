// The pieces of the command-line grammar that command code reuses outside
// parsePublic: value checks of single words and the settings builder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "cli/command.h"

namespace cli {

// The key value that leaves a control doing nothing: key CONTROL none.
inline constexpr std::string_view kNoAction = "none";

// Plain decimal digits without sign, blank or leading zero, within min..max.
std::optional<int> parseBoundedInt(std::string_view text, int min, int max);

// A positive decimal number without leading zero; no upper bound, as the
// count of devices is not known while parsing.
base::Result<int> parseDeviceNumber(std::string_view text);

// key1..key12, knob-left/-press/-right and knob1..knob4 with the same
// suffixes, in any case; gives the lower-cased name.
std::optional<std::string> parseControlName(std::string_view text);

// The refusal for a command word given without its value.
base::Error missingCommandValueError(commandWord command);

// Builds the settings named by the non-empty texts (key name, trigger name,
// modifier list, lighting mode, RRGGBB or #RRGGBB colour) and applies the
// settings checks to the result.
base::Result<base::Changes> parseSettings(std::string_view key, std::string_view trigger,
                                          std::string_view modifiers, std::string_view lighting,
                                          std::string_view colour);

// The words the grammar accepts, listed for what is generated from them (the
// manual page and the shell completions), so that those never drift from
// what parsePublic takes.
std::span<const commandWord> CommandWords();  // every word but none, in help order
// Every control name, in the order of the help texts.
std::vector<std::string> ControlNames();
std::span<const std::string_view> FirmwareActions();  // the default first
// The mouse words beside the button names: none, wheelup, wheeldown.
std::span<const std::string_view> MouseWords();
// The key word beside the combinations: none, which leaves the control
// doing nothing.
std::span<const std::string_view> KeyWords();

// An option that only one command takes, with the range of its value.
struct optionRule {
  commandWord command;
  std::string_view name;
  int min;
  int max;
};
std::span<const optionRule> ActionOptions();

}  // namespace cli

// The pieces of the command-line grammar that command code reuses outside
// parsePublic: value checks of single words and the settings builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/actions.h"
#include "base/error.h"
#include "cli/command.h"

namespace cli {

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

}  // namespace cli

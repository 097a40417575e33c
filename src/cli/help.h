#pragma once

#include <string_view>

#include "cli/command.h"

namespace cli {

// The help text a command word chooses; none chooses the general text.
std::string_view helpText(commandWord command);

}  // namespace cli

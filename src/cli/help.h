#pragma once

#include <string_view>

namespace cli {

// The help text a command word chooses; an empty or unknown word chooses the
// general text.
std::string_view helpText(std::string_view command);

}  // namespace cli

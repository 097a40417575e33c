// The texts that open and close every run of the program, as every test of
// its output expects them.
#pragma once

#include <string_view>

namespace sim {

inline constexpr std::string_view kHeader = "1\xEF\xB8\x8F\xE2\x83\xA3 Tessapad\n\n";
inline constexpr std::string_view kHint = "Run \"tessapad --help\" for commands.\n";
// After the saved line of a pad that cannot report the settings written.
inline constexpr std::string_view kUnverified =
    "The pad cannot report its settings, so the change could not be read back.\n";

}  // namespace sim

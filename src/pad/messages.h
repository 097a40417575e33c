// Refusals that the command layer and more than one driver give; a refusal
// that names the pad starts with its product name.
#pragma once

#include <string_view>

namespace pad {

inline constexpr std::string_view kNoSuchControl = "{} does not support control {}";
inline constexpr std::string_view kInvalidMedia = "invalid media action";
inline constexpr std::string_view kInvalidMouse = "invalid mouse action";

}  // namespace pad

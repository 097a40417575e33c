// What a mistyped name most likely meant, for the second line of a refusal.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace cli {

// The edits between two texts: one character inserted, deleted, replaced, or
// two neighbours swapped ("ctlr" is one edit from "ctrl").
std::size_t editDistance(std::string_view a, std::string_view b);

// The known name nearest to typed, when it is at most two edits away (one
// for a typed word of up to four characters) and keeps at least one
// character of typed (so "x" suggests nothing for "?"); of equally near
// names the first wins.
std::optional<std::string_view> nearestName(std::string_view typed, std::span<const std::string_view> known);

}  // namespace cli

#include "cli/suggest.h"

#include <algorithm>
#include <vector>

namespace cli {

namespace {

// Two edits in a short word leave little of it: "frob" is two from "rgb",
// "nope" two from "home".
constexpr std::size_t kMaxEdits = 2;
constexpr std::size_t kMaxEditsShort = 1;
constexpr std::size_t kShortWord = 4;

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the table are all a swap needs to look back on.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::optional<std::string_view> nearestName(std::string_view typed, std::span<const std::string_view> known) {
  std::optional<std::string_view> best;
  std::size_t bestDistance = (typed.size() <= kShortWord ? kMaxEditsShort : kMaxEdits) + 1;
  for (std::string_view name : known) {
    // Each edit changes the length by one at most, so a name much longer or
    // shorter is out of reach without filling the table (a 1 MB word in a
    // layout would otherwise take a second per name).
    const std::size_t apart = typed.size() > name.size() ? typed.size() - name.size() : name.size() - typed.size();
    if (apart >= bestDistance) continue;
    const std::size_t d = editDistance(typed, name);
    if (d < bestDistance && d < typed.size()) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace cli

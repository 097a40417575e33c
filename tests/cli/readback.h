// The promise of a saved change, checked against a pad model: a fresh
// inspection after it shows, on every control and layer, what the change
// rows said, and nothing else differs. A pad's state is a map from the
// setting a row names ("key1", "key1 (layer 2)", "lighting") to its text.
#pragma once

#include <map>
#include <string>

namespace cli {

using padState = std::map<std::string, std::string>;

struct shownRow {
  std::string Before;
  std::string After;
};

// The rows of a command's "Changes:" list, by setting as given to name.
template <class Name>
std::map<std::string, shownRow> shownRows(const std::string& out, Name name) {
  std::map<std::string, shownRow> rows;
  const std::size_t list = out.find("Changes:\n");
  if (list == std::string::npos) return rows;
  std::size_t at = list + 9;
  while (out.compare(at, 2, "  ") == 0) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(": ");
    const std::size_t arrow = line.find(" -> ", colon);
    rows[name(line.substr(0, colon))] = {line.substr(colon + 2, arrow - colon - 2), line.substr(arrow + 4)};
    at = end + 1;
  }
  return rows;
}

// Every way the state after a saved change breaks the promise, one per
// line; empty when it keeps it. A row's before side must be what the pad
// held, unless the row says it could not tell ("write-only").
inline std::string brokenPromises(const padState& before, const std::map<std::string, shownRow>& rows,
                                  const padState& after) {
  std::string broken;
  padState expected = before;
  for (const auto& [setting, row] : rows) {
    auto held = before.find(setting);
    if (held == before.end()) {
      broken += "row for a setting the pad does not have: " + setting + "\n";
    } else if (row.Before != "write-only" && row.Before != held->second) {
      broken += setting + ": row says it held " + row.Before + ", it held " + held->second + "\n";
    }
    expected[setting] = row.After;
  }
  for (const auto& [setting, text] : after) {
    auto want = expected.find(setting);
    if (want == expected.end()) {
      broken += "new setting " + setting + "\n";
    } else if (want->second != text) {
      broken += setting + ": " + (rows.contains(setting) ? "row says " : "no row, was ") + want->second +
                ", reads back " + text + "\n";
    }
  }
  if (after.size() != expected.size()) broken += "settings went missing\n";
  return broken;
}

}  // namespace cli

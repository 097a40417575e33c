// The promise of a saved change, checked against a pad model: a fresh
// inspection after it shows, on every control and layer, what the change
// rows said, and nothing else differs. A pad's state is a map from the
// setting a row names ("key1", "key1 (layer 2)", "lighting") to its text.
#pragma once

#include <map>
#include <string>
#include <string_view>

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

// Whether a row's after side is other than what the pad held: only then can
// a pad that keeps its old settings read back other than written.
inline bool anyDifference(const padState& before, const std::map<std::string, shownRow>& rows) {
  for (const auto& [setting, row] : rows) {
    auto held = before.find(setting);
    if (held == before.end() || held->second != row.After) return true;
  }
  return false;
}

// Every way the error of a write that a pad acknowledged and then did not
// keep fails to say so, one per line; empty when it keeps the promise. The
// error must begin with the read-back's sentence and name, as "SETTING: the
// pad holds BEFORE, not AFTER", each row whose after side the pad did not
// hold, by the name given to name, and name nothing else but the same
// setting of another record ("lighting (record 3)").
template <class Name>
std::string unnamedDifferences(const padState& before, const std::map<std::string, shownRow>& rows,
                               const std::string& error, Name name) {
  static constexpr std::string_view kSentence =
      "the pad reads back other settings than were written; no retry or rollback";
  if (!error.starts_with(kSentence)) return "the error is not the read-back's: " + error + "\n";
  std::map<std::string, std::string> named;
  for (std::size_t at = error.find('\n'); at != std::string::npos;) {
    const std::size_t end = error.find('\n', at + 1);
    const std::string line = error.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    const std::size_t holds = line.find(": the pad holds ");
    if (holds == std::string::npos) return "not a difference: " + line + "\n";
    named[name(line.substr(0, holds))] = line.substr(holds + 2);
  }
  std::string broken;
  for (const auto& [setting, row] : rows) {
    auto held = before.find(setting);
    if (held == before.end() || held->second == row.After) continue;
    const std::string want = "the pad holds " + held->second + ", not " + row.After;
    auto it = named.find(setting);
    if (it == named.end()) {
      broken += "not named: " + setting + "\n";
    } else if (it->second != want) {
      broken += setting + ": " + it->second + ", want " + want + "\n";
    }
  }
  for (const auto& [setting, text] : named) {
    auto row = rows.find(setting.substr(0, setting.find(" (record ")));
    if (row == rows.end()) broken += "named without a row: " + setting + "\n";
  }
  return broken;
}

}  // namespace cli

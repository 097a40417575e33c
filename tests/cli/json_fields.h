// The field paths of a JSON document in the form the manual page lists them
// ("devices[].layout.keys"), for checking a document against that list.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

#include "cli/json.h"

namespace cli {

inline void collectPaths(const nlohmann::json& value, const std::string& path, std::set<std::string>& out) {
  if (!path.empty()) out.insert(path);
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) collectPaths(child, path.empty() ? key : path + "." + key, out);
  } else if (value.is_array()) {
    for (const nlohmann::json& child : value) collectPaths(child, path + "[]", out);
    if (value.empty()) out.insert(path + "[]");
  }
}

inline std::set<std::string> pathsOf(const nlohmann::json& document) {
  std::set<std::string> out;
  collectPaths(document, "", out);
  return out;
}

// The documented paths that start with prefix; an array's own entry
// ("devices[]") stands for the array too.
inline std::set<std::string> documentedPaths(std::string_view prefix = "") {
  std::set<std::string> out;
  for (const jsonField& field : jsonFields(pad::Registry{})) {
    if (!field.Path.starts_with(prefix)) continue;
    std::string path(field.Path);
    out.insert(path);
    if (path.ends_with("[]")) out.insert(path.substr(0, path.size() - 2));
  }
  return out;
}

inline std::string listed(const std::set<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += p + "\n";
  return out;
}

// The paths of the document that the manual page does not list.
inline std::set<std::string> undocumented(const nlohmann::json& document) {
  const std::set<std::string> known = documentedPaths();
  std::set<std::string> out;
  for (const std::string& path : pathsOf(document)) {
    if (!known.contains(path)) out.insert(path);
  }
  return out;
}

}  // namespace cli

// udev's matching, for the keys a rules file of this project may use, so
// that a test can tell which device nodes a rules file tags: SUBSYSTEM,
// ENV{DEVTYPE} and ATTR{...} compare with the node itself, SUBSYSTEMS and
// ATTRS{...} all with one and the same device of its chain (the node or a
// parent); values are shell globs, "|" between alternatives, and an
// attribute is compared without the white space at its end unless the
// pattern ends in some. "!=" holds when no alternative matches, and, as in
// udev, an attribute that is not there matches neither "==" nor "!=". A
// matching rule's GOTO skips the rules up to its LABEL. Header-only: the
// real-kernel rig evaluates the same rules against the kernel's own sysfs.
#pragma once

#include <fnmatch.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sim::udev {

struct Device {
  std::string subsystem;
  std::map<std::string, std::string> attributes;
};

struct Node {
  std::string name;     // what a test reports it by
  std::string devtype;  // ENV{DEVTYPE}
  std::vector<Device> chain;  // the node first, then its parents
};

struct Pair {
  std::string key;
  std::string op;  // "==", "!=", "=", "+=", ...
  std::string value;
};

struct Rule {
  std::string text;
  std::vector<Pair> matches;      // "==" and "!="
  std::vector<Pair> assignments;  // everything else
};

// Every rule line of a rules file; a line that is not a list of KEY OP
// "VALUE" pairs is named in errors.
inline std::vector<Rule> parseRules(const std::string& text, std::vector<std::string>& errors) {
  std::vector<Rule> rules;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Rule rule{line, {}, {}};
    std::string rest = line;
    while (!rest.empty()) {
      std::size_t op = rest.find_first_of("=!+-:");
      std::size_t open = rest.find('"');
      std::size_t close = open == std::string::npos ? open : rest.find('"', open + 1);
      if (op == std::string::npos || open == std::string::npos || close == std::string::npos || op > open) {
        errors.push_back("unreadable rule: " + line);
        break;
      }
      Pair p{rest.substr(0, op), rest.substr(op, open - op), rest.substr(open + 1, close - open - 1)};
      (p.op == "==" || p.op == "!=" ? rule.matches : rule.assignments).push_back(p);
      rest = rest.substr(close + 1);
      if (rest.starts_with(", ")) rest = rest.substr(2);
    }
    rules.push_back(rule);
  }
  return rules;
}

// The attribute names that ATTR{...} and ATTRS{...} keys read.
inline std::set<std::string> attributeNames(const std::vector<Rule>& rules) {
  std::set<std::string> names;
  for (const Rule& r : rules) {
    for (const Pair& p : r.matches) {
      std::size_t open = p.key.find('{');
      if (open != std::string::npos && p.key.ends_with("}")) names.insert(p.key.substr(open + 1, p.key.size() - open - 2));
    }
  }
  return names;
}

inline bool glob(const Pair& p, const std::string& text) {
  bool hit = false;
  std::stringstream alternatives(p.value);
  for (std::string pattern; std::getline(alternatives, pattern, '|');) {
    hit = hit || fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
  }
  return p.op == "==" ? hit : !hit;
}

inline bool attributeMatches(const Pair& p, std::size_t prefix, const Device& d) {
  auto it = d.attributes.find(p.key.substr(prefix, p.key.size() - prefix - 1));
  if (it == d.attributes.end()) return false;
  std::string value = it->second;
  const std::string_view space = " \t\n\r";
  if (p.value.empty() || space.find(p.value.back()) == std::string_view::npos) {
    while (!value.empty() && space.find(value.back()) != std::string_view::npos) value.pop_back();
  }
  return glob(p, value);
}

// False for a key this evaluator does not know, so that a rule using one
// never counts as matching.
inline bool matches(const Rule& rule, const Node& node) {
  std::vector<Pair> parentKeys;
  for (const Pair& p : rule.matches) {
    if (p.key == "SUBSYSTEM") {
      if (!glob(p, node.chain.at(0).subsystem)) return false;
    } else if (p.key == "ENV{DEVTYPE}") {
      if (!glob(p, node.devtype)) return false;
    } else if (p.key.starts_with("ATTR{")) {
      if (!attributeMatches(p, 5, node.chain.at(0))) return false;
    } else if (p.key == "SUBSYSTEMS" || p.key.starts_with("ATTRS{")) {
      parentKeys.push_back(p);
    } else {
      return false;
    }
  }
  if (parentKeys.empty()) return true;
  for (const Device& d : node.chain) {
    bool all = true;
    for (const Pair& p : parentKeys) {
      all = all && (p.key == "SUBSYSTEMS" ? glob(p, d.subsystem) : attributeMatches(p, 6, d));
    }
    if (all) return true;
  }
  return false;
}

inline const Pair* assignment(const Rule& rule, const std::string& key) {
  for (const Pair& a : rule.assignments) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

inline bool tags(const Rule& rule) {
  const Pair* tag = assignment(rule, "TAG");
  return tag && tag->op == "+=" && tag->value == "uaccess";
}

// The names of the nodes that some rule gives the uaccess tag, the rules
// taken in order as udev takes them.
inline std::set<std::string> tagged(const std::vector<Rule>& rules, const std::vector<Node>& nodes) {
  std::set<std::string> out;
  for (const Node& n : nodes) {
    std::string skipTo;
    for (const Rule& r : rules) {
      if (!skipTo.empty()) {
        const Pair* label = assignment(r, "LABEL");
        if (label && label->value == skipTo) skipTo.clear();
        continue;
      }
      if (!matches(r, n)) continue;
      if (tags(r)) out.insert(n.name);
      if (const Pair* jump = assignment(r, "GOTO")) skipTo = jump->value;
    }
  }
  return out;
}

}  // namespace sim::udev

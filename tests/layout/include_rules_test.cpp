// The dependency rules of the source tree, checked on the sources: a family
// never includes another family, drivers never include cli, and the command
// code of one family never reaches into another family's code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kFamilies = {"xfkey", "ch57", "sayo"};

// The folders each folder of src may include from.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"base", {"base"}},
    {"usb", {"base", "usb"}},
    {"xfkey", {"base", "usb", "xfkey"}},
    {"ch57", {"base", "usb", "ch57"}},
    {"sayo", {"base", "usb", "sayo"}},
    {"cli", {"base", "usb", "xfkey", "ch57", "sayo", "cli"}},
};

struct include {
  std::string file;  // relative to src
  std::string target;
};

std::vector<include> includesBelow(const fs::path& src) {
  static const std::regex line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    while (std::getline(in, text)) {
      std::smatch m;
      if (std::regex_search(text, m, line)) found.push_back({fs::relative(entry.path(), src).string(), m[1]});
    }
  }
  return found;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The family whose command code a cli file holds: cli/ch57_commands.cpp
// gives ch57; any other file gives "".
std::string commandFamilyOf(const std::string& path) {
  if (folderOf(path) != "cli") return "";
  const std::string name = fs::path(path).stem().string();
  const auto underscore = name.find('_');
  if (underscore == std::string::npos || name.substr(underscore) != "_commands") return "";
  const std::string family = name.substr(0, underscore);
  return kFamilies.contains(family) ? family : "";
}

// Every include that breaks a rule, as "file: target (why)".
std::vector<std::string> violations(const std::vector<include>& includes) {
  std::vector<std::string> out;
  for (const include& inc : includes) {
    const std::string from = folderOf(inc.file);
    const std::string to = folderOf(inc.target);
    auto allowed = kAllowed.find(from);
    if (allowed != kAllowed.end() && !to.empty() && !allowed->second.contains(to)) {
      out.push_back(inc.file + ": " + inc.target + " (" + from + " may not include " + to + ")");
      continue;
    }
    const std::string family = commandFamilyOf(inc.file);
    if (family.empty()) continue;
    const std::string otherCode = commandFamilyOf(inc.target);
    if (kFamilies.contains(to) && to != family) {
      out.push_back(inc.file + ": " + inc.target + " (" + family + " command code reaches into " + to + ")");
    } else if (!otherCode.empty() && otherCode != family) {
      out.push_back(inc.file + ": " + inc.target + " (" + family + " command code reaches into " + otherCode +
                    "'s)");
    }
  }
  return out;
}

TEST(IncludeRules, TheSourceTreeKeepsThem) {
  const fs::path src = fs::path(TESSAPAD_SOURCE_DIR) / "src";
  const std::vector<include> includes = includesBelow(src);
  ASSERT_GT(includes.size(), 100u);  // the tree was found and read
  EXPECT_EQ(violations(includes), std::vector<std::string>{});
}

// The check itself catches each kind of break.
TEST(IncludeRules, EachKindOfBreakIsNamed) {
  const std::vector<include> broken = {
      {"ch57/k884x.cpp", "xfkey/settings.h"},          {"sayo/types.h", "cli/human.h"},
      {"usb/discovery.cpp", "ch57/types.h"},           {"base/names.cpp", "usb/candidate.h"},
      {"cli/ch57_commands.cpp", "cli/xfkey_commands.h"}, {"cli/ch57_commands.cpp", "xfkey/settings.h"},
      {"cli/xfkey_commands.h", "ch57/types.h"},
  };
  const std::vector<include> kept = {
      {"ch57/k884x.cpp", "usb/probe_ops.h"}, {"cli/ch57_commands.cpp", "ch57/types.h"},
      {"cli/ch57_commands.cpp", "cli/descriptions.h"}, {"cli/dispatch.h", "xfkey/candidate.h"},
      {"cli/families.cpp", "cli/xfkey_commands.h"}, {"main.cpp", "cli/entry.h"},
  };
  EXPECT_EQ(violations(broken).size(), broken.size());
  EXPECT_EQ(violations(kept), std::vector<std::string>{});
}

}  // namespace

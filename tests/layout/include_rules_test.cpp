// The dependency rules of the source tree, checked on the sources: a family
// never includes another family, drivers never include cli, the pad model
// names no family, and the command layer reaches drivers only through the
// pad interface: of its files only the entry picks the registered drivers
// and the system they run on. Every folder of src has its row.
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

// The folders each folder of src may include from.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"base", {"base"}},
    {"usb", {"base", "usb"}},
    {"pad", {"base", "pad"}},
    {"xfkey", {"base", "usb", "pad", "xfkey"}},
    {"ch57", {"base", "usb", "pad", "ch57"}},
    {"sayo", {"base", "usb", "pad", "sayo"}},
    {"drivers", {"usb", "pad", "xfkey", "ch57", "sayo", "drivers"}},
    {"doctor", {"base", "pad", "doctor"}},
    {"cli", {"base", "usb", "pad", "doctor", "drivers", "cli"}},
};

// The command layer's entry, which picks the drivers a run uses and the
// system under them.
const std::set<std::string> kEntry = {"cli/entry.h", "cli/entry.cpp"};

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

// Every include that breaks a rule, as "file: target (why)".
std::vector<std::string> violations(const std::vector<include>& includes) {
  std::vector<std::string> out;
  for (const include& inc : includes) {
    const std::string from = folderOf(inc.file);
    const std::string to = folderOf(inc.target);
    auto allowed = kAllowed.find(from);
    if (!from.empty() && allowed == kAllowed.end()) {
      out.push_back(inc.file + ": " + inc.target + " (" + from + " has no row of rules)");
      continue;
    }
    if (allowed != kAllowed.end() && !to.empty() && !allowed->second.contains(to)) {
      out.push_back(inc.file + ": " + inc.target + " (" + from + " may not include " + to + ")");
      continue;
    }
    if (from == "cli" && (to == "drivers" || to == "usb") && !kEntry.contains(inc.file)) {
      out.push_back(inc.file + ": " + inc.target + " (command code reaches drivers through the interface)");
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
      {"ch57/k884x.cpp", "xfkey/settings.h"},    {"sayo/types.h", "cli/human.h"},
      {"usb/discovery.cpp", "ch57/types.h"},     {"base/names.cpp", "usb/candidate.h"},
      {"cli/dispatch.cpp", "ch57/driver.h"},     {"cli/card.h", "sayo/types.h"},
      {"cli/commands.cpp", "drivers/registry.h"}, {"pad/model.h", "xfkey/records.h"},
      {"xfkey/driver.h", "cli/human.h"},        {"cli/human.cpp", "usb/system.h"},
      {"k884x/driver.cpp", "pad/driver.h"},      {"doctor/diagnose.cpp", "usb/vendors.h"},
      {"doctor/host.h", "cli/human.h"},          {"sayo/driver.cpp", "doctor/host.h"},
  };
  const std::vector<include> kept = {
      {"ch57/k884x.cpp", "usb/system.h"},      {"ch57/driver.h", "pad/driver.h"},
      {"cli/entry.cpp", "usb/real_system.h"},
      {"drivers/registry.cpp", "sayo/driver.h"}, {"cli/entry.cpp", "drivers/registry.h"},
      {"cli/dispatch.h", "pad/driver.h"},      {"main.cpp", "cli/entry.h"},
      {"cli/doctor.cpp", "doctor/diagnose.h"}, {"doctor/diagnose.h", "pad/driver.h"},
  };
  EXPECT_EQ(violations(broken).size(), broken.size());
  EXPECT_EQ(violations(kept), std::vector<std::string>{});
}

}  // namespace

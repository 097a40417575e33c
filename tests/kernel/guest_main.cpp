// The scenario runner inside the virtual machine. It prints one line per
// scenario, each failure's details below it, and a last line with the counts;
// every line starts with "rig| " so that the host can tell it from the
// kernel's own console output.
//
//   kernel-rig [--binary PATH] [NAME...]   run the scenarios whose names
//                                          contain one of the NAMEs (all
//                                          without a NAME)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "rig.h"

namespace {

bool chosen(const std::string& name, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  for (const std::string& f : filters) {
    if (name.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> filters;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--binary" && i + 1 < argc) {
      rig::setBinary(argv[++i]);
    } else {
      filters.push_back(arg);
    }
  }
  std::string error;
  std::optional<rig::Vhci> vhci = rig::Vhci::Find(error);
  if (!vhci) {
    rig::say("FAIL setup: " + error);
    rig::say("done 0 passed, 1 failed");
    return 1;
  }
  int passed = 0, failed = 0;
  for (const rig::Registered& scenario : rig::registry()) {
    if (!chosen(scenario.name, filters)) continue;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> failures;
    {
      rig::Context context(*vhci);
      scenario.body(context);
      context.unplugAll();
      failures = context.failures();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char timing[32];
    std::snprintf(timing, sizeof timing, " (%.1f s)", seconds);
    if (failures.empty()) {
      ++passed;
      rig::say("ok   " + scenario.name + timing);
    } else {
      ++failed;
      rig::say("FAIL " + scenario.name + timing);
      for (const std::string& f : failures) rig::say("     " + f);
    }
  }
  if (passed + failed == 0) {
    rig::say("FAIL no scenario matches the names given");
    failed = 1;
  }
  rig::say("done " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
  return failed == 0 ? 0 : 1;
}

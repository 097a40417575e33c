// The files the build generates: the udev rules, the manual page and the
// three shell completions.
#pragma once

#include <string>

#include "vocabulary.h"

namespace gen {

std::string UdevRules();

struct ManualFacts {
  std::string Version;
  std::string RulesPath;  // where the installed udev rules file lives
};
std::string ManualPage(const Vocabulary& v, const ManualFacts& facts);

std::string BashCompletion(const Vocabulary& v);
std::string ZshCompletion(const Vocabulary& v);
std::string FishCompletion(const Vocabulary& v);

}  // namespace gen

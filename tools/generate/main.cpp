// Writes the files that `cmake --install` installs beside the binary: the
// udev rules, the manual page and the shell completions, from the program's
// own tables and help texts.
//
//   tessapad-generate OUTPUT-DIR VERSION RULES-PATH
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "outputs.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fmt::print(stderr, "tessapad-generate: cannot write {}\n", path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: tessapad-generate OUTPUT-DIR VERSION RULES-PATH\n");
    return 2;
  }
  const std::string dir = argv[1];
  base::Result<gen::Vocabulary> v = gen::CollectVocabulary();
  if (!v) {
    fmt::print(stderr, "tessapad-generate: {}\n", v.error().Text());
    return 1;
  }
  bool ok = write(dir + "/70-tessapad.rules", gen::UdevRules());
  ok = write(dir + "/tessapad.1", gen::ManualPage(*v, {argv[2], argv[3]})) && ok;
  ok = write(dir + "/tessapad.bash", gen::BashCompletion(*v)) && ok;
  ok = write(dir + "/_tessapad", gen::ZshCompletion(*v)) && ok;
  ok = write(dir + "/tessapad.fish", gen::FishCompletion(*v)) && ok;
  return ok ? 0 : 1;
}

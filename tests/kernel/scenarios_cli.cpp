// The binary runs in the guest at all: its help texts, and a command line it
// refuses before touching any device.
#include <fstream>
#include <sstream>

#include "rig.h"

namespace {

// The help texts as the end-to-end tests pin them, copied into the image.
std::string golden(const std::string& name) {
  std::ifstream in("/golden/help-" + name + ".txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const rig::Scenario helpTexts("help-texts", [](rig::Context& c) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--help"}, "general"},         {{"key", "--help"}, "key"},         {{"trigger", "-h"}, "trigger"},
      {{"macro", "--help"}, "macro"},  {{"mouse", "--help"}, "mouse"},     {{"media", "--help"}, "media"},
      {{"rgb", "--help"}, "rgb"},      {{"led", "--help"}, "led"},         {{"firmware", "--help"}, "firmware"},
      {{"export", "--help"}, "export"}, {{"--help", "apply"}, "apply"},
  };
  for (const Case& k : cases) {
    const std::string want = golden(k.text);
    c.check(!want.empty(), std::string("no golden help text ") + k.text);
    c.expect(c.run(k.args), rig::kHeader + want, "", 0);
  }
});

const rig::Scenario refusal("refused-command-line", [](rig::Context& c) {
  c.expect(c.run({"key"}), "",
           rig::kHeader +
               "Error: key requires a key combination, for example \"tessapad key f13\"; run "
               "\"tessapad key --help\" for supported keys.\n" +
               rig::kHint,
           2);
  c.expect(c.run({"--device", "1-3:1.0", "export"}), "",
           rig::kHeader +
               "Error: --device needs a positive device number or a USB path as the card shows it (1-3.2).\n"
               "Did you mean \"1-3\"?\n" +
               rig::kHint,
           2);
});

}  // namespace

// Installs the build into a scratch DESTDIR as `cmake --install` does for a
// user, and checks what arrived: the udev rules grant exactly the supported
// pads' nodes, the manual page renders without warnings, and each shell
// loads and drives its completion.
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/text.h"
#include "base/trace.h"
#include "cli/command.h"
#include "cli/grammar.h"
#include "cli/json.h"
#include "drivers/registry.h"
#include "pad/driver.h"
#include "sim/udev_match.h"
#include "usb/real_system.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs a shell command line; standard error goes to a file of its own.
Ran sh(const std::string& command) {
  char errPath[] = "/tmp/tessapad-install-err-XXXXXX";
  int fd = mkstemp(errPath);
  if (fd >= 0) close(fd);
  Ran ran;
  FILE* pipe = popen((command + " 2>" + errPath).c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
  int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  std::stringstream text;
  text << err.rdbuf();
  ran.err = text.str();
  unlink(errPath);
  return ran;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool hasProgram(const std::string& name) { return sh("command -v " + name).status == 0; }

// Where an install below /usr puts the rules, relative to the root: udev's
// own directory when the build found one, else below the prefix.
std::string rulesFile() {
  std::string_view udev = TESSAPAD_UDEV_DIR;
  std::string dir = udev.starts_with("/") ? std::string(udev.substr(1)) : "usr/" + std::string(udev);
  return dir + "/rules.d/70-tessapad.rules";
}

// One install for the whole binary, below /usr as a package would put it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/tessapad-install-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    Ran ran = sh("DESTDIR=" + shellQuote(root_) + " cmake --install " + shellQuote(TESSAPAD_BUILD_DIR) + " --prefix /usr");
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static fs::path at(const std::string& relative) { return fs::path(root_) / relative; }
  static std::string root_;
};
std::string Installed::root_;

using sim::udev::Node;

// The USB device a node belongs to: its ids, its release and its product
// name (none: the device names no product).
struct UsbDevice {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string product;
  std::string release = "0100";
};

std::map<std::string, std::string> deviceAttributes(const UsbDevice& d) {
  std::map<std::string, std::string> attributes{
      {"idVendor", fmt::format("{:04x}", d.vid)}, {"idProduct", fmt::format("{:04x}", d.pid)}, {"bcdDevice", d.release}};
  if (!d.product.empty()) attributes["product"] = d.product;
  return attributes;
}

std::string deviceName(const UsbDevice& d) {
  std::string name = fmt::format("{:04x}:{:04x}", d.vid, d.pid);
  if (d.release != "0100") name += " release " + d.release;
  if (!d.product.empty()) name += " named " + base::Quote(d.product);
  return name;
}

Node hidrawNode(const UsbDevice& d, int interface, int cls, int sub, int proto) {
  const std::string modalias = fmt::format("usb:v{:04X}p{:04X}d{}dc00dsc00dp00ic{:02X}isc{:02X}ip{:02X}in{:02X}",
                                           d.vid, d.pid, d.release, cls, sub, proto, interface);
  return {fmt::format("hidraw {} interface {} ({}/{}/{})", deviceName(d), interface, cls, sub, proto),
          "",
          {{"hidraw", {}},
           {"hid", {{"modalias", fmt::format("hid:b0003g0001v0000{:04X}p0000{:04X}", d.vid, d.pid)}}},
           {"usb", {{"modalias", modalias}, {"bInterfaceNumber", std::to_string(interface)}}},
           {"usb", deviceAttributes(d)}}};
}

Node hidrawNode(std::uint16_t vid, std::uint16_t pid, int interface, int cls, int sub, int proto) {
  return hidrawNode(UsbDevice{vid, pid, "", "0100"}, interface, cls, sub, proto);
}

Node usbNode(const UsbDevice& d) { return {"usb device " + deviceName(d), "usb_device", {{"usb", deviceAttributes(d)}}}; }

Node usbNode(std::uint16_t vid, std::uint16_t pid) { return usbNode(UsbDevice{vid, pid, "", "0100"}); }

std::set<std::string> namesOf(const std::vector<Node>& nodes) {
  std::set<std::string> names;
  for (const Node& n : nodes) names.insert(n.name);
  return names;
}

// The nodes the tool opens, one per identity a family's rules name: a
// usbfs node, or the hidraw node of the interface the rule names (of each
// of the first two interfaces where it names a class instead).
std::vector<Node> supportedNodes() {
  std::vector<Node> nodes;
  for (const auto& driver : drivers::Builtin(usb::Real())) {
    for (const pad::RuleGroup& group : driver->Identity().Rules) {
      for (const pad::NodeRule& rule : group.Rules) {
        const UsbDevice device{rule.VID, rule.PID, "", rule.Revision.empty() ? "0100" : rule.Revision};
        if (rule.kind == pad::NodeRule::Kind::usbDevice) {
          nodes.push_back(usbNode(device));
          continue;
        }
        unsigned cls = 3, sub = 0, proto = 0, number = 0;
        if (std::sscanf(rule.Interface.c_str(), "in%2x", &number) == 1) {
          nodes.push_back(hidrawNode(device, number, cls, sub, proto));
        } else if (std::sscanf(rule.Interface.c_str(), "ic%2xisc%2xip%2xin*", &cls, &sub, &proto) == 3) {
          for (int n : {0, 1}) nodes.push_back(hidrawNode(device, n, cls, sub, proto));
        } else {
          ADD_FAILURE() << "a rule of an interface this test cannot plug: " << rule.Interface;
        }
      }
    }
  }
  // Names that discovery takes for pads: only LCKEY itself is refused.
  nodes.push_back(usbNode({0x1189, 0x8890, "CH57x Macropad", "0100"}));
  nodes.push_back(hidrawNode({0x514c, 0x8842, "LCKEY Pad", "0100"}, 0, 3, 0, 0));
  nodes.push_back(hidrawNode({0x1189, 0x8840, "MyLCKEY", "0100"}, 0, 3, 0, 0));
  nodes.push_back(hidrawNode({0xaf88, 0x6688, "XFKEY", "0100"}, 3, 3, 0, 0));
  return nodes;
}

// Nodes beside them that no rule may grant: the pads' keyboard and mouse
// interfaces, nodes the tool never opens, and products it does not support.
std::vector<Node> otherNodes() {
  return {
      hidrawNode(0xaf88, 0x6688, 0, 3, 1, 1),  hidrawNode(0xaf88, 0x6688, 1, 3, 1, 2),
      hidrawNode(0xaf88, 0x6688, 2, 3, 0, 0),  usbNode(0xaf88, 0x6688),
      hidrawNode(0x1189, 0x8890, 0, 3, 1, 1),  hidrawNode(0x1189, 0x8890, 1, 3, 0, 0),
      hidrawNode(0x514c, 0x8840, 1, 3, 1, 1),  hidrawNode(0x1189, 0x8842, 2, 3, 0, 0),
      usbNode(0x1189, 0x8840),                 hidrawNode(0x1189, 0x8841, 0, 3, 0, 0),
      hidrawNode(0x1189, 0x8834, 0, 3, 0, 0),  usbNode(0x1189, 0x8891),
      usbNode(0x514c, 0x8830),                 hidrawNode(0x8089, 0x000d, 1, 3, 0, 0),
      hidrawNode(0x8089, 0x0001, 1, 3, 0, 0),  hidrawNode(0x8089, 0x000f, 1, 3, 0, 0),
      hidrawNode(0x8089, 0x0002, 0, 3, 1, 1),  hidrawNode(0x8089, 0x0009, 2, 3, 1, 2),
      usbNode(0x8089, 0x0009),                 usbNode(0x8089, 0x0006),
      hidrawNode(0x046d, 0xc52b, 2, 3, 0, 0),  hidrawNode(0x6688, 0xaf88, 3, 3, 0, 0),
      // An XFKEY of another release, whose descriptors discovery does not know.
      hidrawNode({0xaf88, 0x6688, "", "0101"}, 3, 3, 0, 0),
      hidrawNode({0xaf88, 0x6688, "", "0000"}, 3, 3, 0, 0),
      // LCKEY LCD modules on CH57x ids, in the forms discovery refuses.
      usbNode({0x1189, 0x8890, "LCKEY", "0100"}),
      usbNode({0x514c, 0x8890, "lckey\n", "0100"}),
      hidrawNode({0x514c, 0x8842, "LCKEY", "0100"}, 0, 3, 0, 0),
      hidrawNode({0x514c, 0x8840, "LcKeY ", "0100"}, 0, 3, 0, 0),
      hidrawNode({0x1189, 0x8830, " LCKEY", "0100"}, 0, 3, 0, 0),
      hidrawNode({0x1189, 0x8851, "\tlckey\t", "0100"}, 0, 3, 0, 0),
  };
}

// The evaluator the rules are checked with reads what the generator writes
// as udev does.
TEST(UdevMatcher, ReadsAlternativesSkipsWhiteSpaceAndMissingAttributesAsUdevDoes) {
  const std::string rules =
      "SUBSYSTEMS==\"usb\", ATTRS{product}==\"[Ll]ost|[[:space:]]*[Ll]ost\", GOTO=\"end\"\n"
      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1189|514c\", TAG+=\"uaccess\"\n"
      "SUBSYSTEM==\"usb\", ATTR{product}!=\"Skip*\", TAG+=\"uaccess\"\n"
      "LABEL=\"end\"\n"
      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"aaaa\", TAG+=\"uaccess\"\n";
  std::vector<std::string> errors;
  std::vector<sim::udev::Rule> parsed = sim::udev::parseRules(rules, errors);
  ASSERT_THAT(errors, ::testing::IsEmpty());
  auto node = [](std::string name, std::map<std::string, std::string> attributes) {
    return Node{std::move(name), "usb_device", {{"usb", std::move(attributes)}}};
  };
  const std::vector<Node> nodes = {
      node("first alternative", {{"idVendor", "1189"}, {"product", "Skip"}}),
      node("second alternative", {{"idVendor", "514c"}, {"product", "Skip"}}),
      node("no alternative", {{"idVendor", "0001"}, {"product", "Skip me"}}),
      node("not excluded", {{"idVendor", "0001"}, {"product", "Kept"}}),
      // "!=" as "==": an attribute that is not there matches neither.
      node("no product", {{"idVendor", "0001"}}),
      node("skipped", {{"idVendor", "1189"}, {"product", "lost"}}),
      node("skipped, white space after", {{"idVendor", "1189"}, {"product", "Lost \n"}}),
      node("skipped, white space before", {{"idVendor", "1189"}, {"product", "\tlost"}}),
      node("skipped, then tagged after the label", {{"idVendor", "aaaa"}, {"product", "Lost"}}),
  };
  EXPECT_THAT(sim::udev::tagged(parsed, nodes),
              ::testing::ElementsAre("first alternative", "not excluded", "second alternative",
                                     "skipped, then tagged after the label"));
}

TEST_F(Installed, UdevRulesGrantExactlyTheSupportedNodes) {
  // Named to sort before 73-seat-late.rules, which turns the tag into access.
  const fs::path path = at(rulesFile());
  ASSERT_TRUE(fs::exists(path));
  std::vector<std::string> errors;
  std::vector<sim::udev::Rule> rules = sim::udev::parseRules(readFile(path), errors);
  EXPECT_THAT(errors, ::testing::IsEmpty());
  ASSERT_FALSE(rules.empty());
  // Matches on the keys below, and the uaccess tag or a skip past rules as
  // the only assignment: no MODE, GROUP, OWNER or RUN.
  std::vector<sim::udev::Rule> tagging, skipping;
  std::set<std::string> labels;
  for (const sim::udev::Rule& rule : rules) {
    SCOPED_TRACE(rule.text);
    for (const sim::udev::Pair& m : rule.matches) {
      EXPECT_EQ(m.op, "==");
      EXPECT_THAT(m.key, ::testing::AnyOf("SUBSYSTEM", "SUBSYSTEMS", "ENV{DEVTYPE}", ::testing::StartsWith("ATTR{"),
                                          ::testing::StartsWith("ATTRS{")));
    }
    ASSERT_EQ(rule.assignments.size(), 1u);
    const sim::udev::Pair& a = rule.assignments[0];
    if (a.key == "LABEL") {
      EXPECT_TRUE(rule.matches.empty());
      labels.insert(a.value);
      continue;
    }
    EXPECT_FALSE(rule.matches.empty());
    if (a.key == "GOTO") {
      EXPECT_EQ(a.op, "=");
      EXPECT_FALSE(labels.contains(a.value)) << "udev jumps forward only";
      skipping.push_back(rule);
    } else {
      EXPECT_EQ(a.key + a.op + a.value, "TAG+=uaccess");
      tagging.push_back(rule);
    }
  }
  for (const sim::udev::Rule& rule : skipping) {
    EXPECT_TRUE(labels.contains(rule.assignments[0].value)) << "a skip to no label: " << rule.text;
  }
  std::vector<Node> supported = supportedNodes();
  std::vector<Node> others = otherNodes();
  std::vector<Node> every = supported;
  for (Node& n : others) every.push_back(n);
  std::set<std::string> tagged = sim::udev::tagged(rules, every), want = namesOf(supported), extra, missing;
  std::ranges::set_difference(tagged, want, std::inserter(extra, extra.end()));
  std::ranges::set_difference(want, tagged, std::inserter(missing, missing.end()));
  EXPECT_THAT(extra, ::testing::IsEmpty()) << "tagged, but not the node the tool opens";
  EXPECT_THAT(missing, ::testing::IsEmpty()) << "a supported node that no rule tags";
  // Every rule serves some node: a tag a supported one, a skip another; and
  // each supported node has one rule.
  for (const sim::udev::Rule& rule : tagging) {
    EXPECT_FALSE(sim::udev::tagged({rule}, supported).empty()) << "a rule for no supported node: " << rule.text;
  }
  for (const sim::udev::Rule& rule : skipping) {
    EXPECT_TRUE(std::ranges::any_of(others, [&](const Node& n) { return sim::udev::matches(rule, n); }))
        << "a skip of no node: " << rule.text;
  }
  for (const Node& node : supported) {
    int n = 0;
    for (const sim::udev::Rule& rule : tagging) n += sim::udev::matches(rule, node) ? 1 : 0;
    EXPECT_EQ(n, 1) << node.name;
  }
}

// True when the ELF file has no symbol table and no debug sections.
bool stripped(const fs::path& path) {
  std::string bytes = readFile(path);
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > bytes.size()) return false;
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections.at(header.e_shstrndx);
  for (const Elf64_Shdr& s : sections) {
    std::string name(bytes.data() + names.sh_offset + s.sh_name);
    if (s.sh_type == SHT_SYMTAB || name.starts_with(".debug")) return false;
  }
  return true;
}

TEST_F(Installed, BinaryIsStrippedAndRuns) {
  const fs::path binary = at("usr/bin/tessapad");
  ASSERT_TRUE(fs::exists(binary));
  EXPECT_TRUE(stripped(binary));
  EXPECT_FALSE(stripped(TESSAPAD_BINARY)) << "the check cannot tell a stripped binary from the build's";
  Ran ran = sh(shellQuote(binary.string()) + " --help");
  EXPECT_EQ(ran.status, 0);
  EXPECT_THAT(ran.out, ::testing::HasSubstr("Usage: tessapad [command] [options]"));
}

// The static C++ library's locale machinery (std::locale, and with it every
// stream and regular expression) binds dozens of C library functions at
// each start, a sixth of what `--help` costs; no part of the tool needs it.
TEST_F(Installed, BinaryBindsNoLocaleFunctionsAtStart) {
  if (!TESSAPAD_HARDENED) GTEST_SKIP() << "a build with the sanitizers";
  Ran imported = sh("nm -D --undefined-only " + shellQuote(at("usr/bin/tessapad").string()));
  ASSERT_EQ(imported.status, 0) << imported.err;
  for (const char* function : {"__newlocale", "__uselocale", "__duplocale", "iconv_open"}) {
    EXPECT_THAT(imported.out, ::testing::Not(::testing::HasSubstr(function)));
  }
}

// The hardening of Debian's packages, in the installed binary. This
// distribution's C start files carry no control-flow marking, so no binary
// linked here is marked as a whole; the tool's own code is checked for it
// instead, and for a stack protector in each of its parts.
TEST_F(Installed, BinaryCarriesTheHardeningOfDebiansPackages) {
  // The sanitizers check more than the hardening and do not mix with all of
  // it; a sanitized build is no binary a package ships.
  if (!TESSAPAD_HARDENED) GTEST_SKIP() << "a build with the sanitizers";
  ASSERT_TRUE(hasProgram("hardening-check")) << "devscripts' hardening-check is not installed";
  Ran checked = sh("hardening-check --nocfprotection " + shellQuote(at("usr/bin/tessapad").string()));
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  for (const char* feature : {"Position Independent Executable: yes", "Stack protected: yes",
                              "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"}) {
    EXPECT_THAT(checked.out, ::testing::HasSubstr(feature));
  }

  // From the build's binary, which still has its symbols: the functions
  // that end in the stack protector's failure call, by namespace.
  Ran disassembled = sh("objdump -d --no-show-raw-insn -C " + shellQuote(TESSAPAD_BINARY));
  ASSERT_EQ(disassembled.status, 0) << disassembled.err;
  std::map<std::string, int> protectedIn;
  std::string function;
  bool firstInstruction = false;
  bool mainMarked = false;
  for (const std::string& line : lines(disassembled.out)) {
    if (line.ends_with(">:")) {
      function = line.substr(line.find('<') + 1);
      firstInstruction = true;
      continue;
    }
    if (firstInstruction && function.starts_with("main>")) mainMarked = line.find("endbr64") != std::string::npos;
    firstInstruction = false;
    if (line.find("call") == std::string::npos || line.find("<__stack_chk_fail") == std::string::npos) continue;
    const std::size_t colons = function.find("::");
    if (colons != std::string::npos) ++protectedIn[function.substr(0, colons)];
  }
  for (const char* part : {"base", "usb", "pad", "xfkey", "ch57", "sayo", "cli"}) {
    EXPECT_GT(protectedIn[part], 0) << "no function of " << part << " has a stack protector";
  }
#if defined(__x86_64__)
  EXPECT_TRUE(mainMarked) << "main does not begin with endbr64: built without -fcf-protection";
#endif
}

TEST_F(Installed, ManualPageRendersWithoutWarnings) {
  const std::string page = at("usr/share/man/man1/tessapad.1.gz").string();
  Ran groff = sh("zcat " + shellQuote(page) + " | groff -ww -man -Tutf8 -z");
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "");
  Ran man = sh("MANWIDTH=80 man --warnings -l " + shellQuote(page));
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  EXPECT_THAT(man.out, ::testing::HasSubstr("TESSAPAD(1)"));
  // Every command word, value table and section a user looks up.
  for (cli::commandWord word : cli::CommandWords()) {
    std::string name(cli::commandName(word));
    EXPECT_THAT(man.out, ::testing::HasSubstr("tessapad " + name)) << name;
  }
  for (const char* text : {"EXIT STATUS", "NO_COLOR", "COLORTERM", "DEVICE STATE", "Device state uncertain",
                           "Stopped before settings upload.", "PERMISSIONS", "TROUBLESHOOTING", "knob4-right",
                           "keypadequalas400", "bookmarks", "cycle-fast", "reactive", "wheeldown", "update",
                           "af88:6688", "8851", "000e", "udevadm control --reload-rules", "--device N|PATH",
                           "-V, --version", "--no-restore", "XDG_STATE_HOME", "~/.local/state/tessapad/"}) {
    EXPECT_THAT(man.out, ::testing::HasSubstr(text)) << text;
  }
  for (const cli::jsonField& field : cli::jsonFields(drivers::Builtin(usb::Real()))) {
    EXPECT_THAT(man.out, ::testing::HasSubstr(std::string(field.Path))) << field.Path;
  }
  // A sentence after an indented list stands in the list's paragraph, not
  // at the page's margin.
  auto indentOf = [&](const std::string& start) {
    for (const std::string& line : lines(man.out)) {
      std::size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && line.compare(at, start.size(), start) == 0) return at;
    }
    return std::string::npos;
  };
  EXPECT_NE(indentOf("Names ignore case:"), std::string::npos);
  EXPECT_EQ(indentOf("Raw usages need exactly four"), indentOf("Names ignore case:"));
  // The lighting modes in the order of the rgb help text.
  std::string flat;
  for (const std::string& line : lines(man.out)) flat += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
  EXPECT_THAT(flat, ::testing::HasSubstr("static [RGB], breathe [RGB], cycle-slow, cycle-fast, flash [RGB], held [RGB], "
                                         "toggle [RGB], off"));
  // What each kind of command does to its pad.
  EXPECT_THAT(flat, ::testing::Not(::testing::HasSubstr("changes one setting of one pad")));
  for (const char* text : {"rgb and led change one setting", "export prints its whole layout",
                           "apply writes a whole layout", "before the command as well as after it"}) {
    EXPECT_THAT(flat, ::testing::HasSubstr(text)) << text;
  }
  // A sentence of a help text that goes on in the next line is not broken
  // there: among the commands, no forced break stands before a line that
  // starts in lower case.
  const std::vector<std::string> source = lines(sh("zcat " + shellQuote(page)).out);
  const auto commands = std::ranges::find(source, ".SH COMMANDS");
  ASSERT_NE(commands, source.end());
  const std::size_t end = std::find_if(commands + 1, source.end(), [](const std::string& l) { return l.starts_with(".SH"); }) -
                          source.begin();
  for (std::size_t i = static_cast<std::size_t>(commands - source.begin()) + 1; i + 1 < end; ++i) {
    if (source[i] != ".br") continue;
    const char next = source[i + 1].empty() ? ' ' : source[i + 1][0];
    EXPECT_FALSE(next >= 'a' && next <= 'z') << source[i - 1] << "\n.br\n" << source[i + 1];
  }
}

// The trace format's section names every kind the tracer writes: each kind
// of its table, and each kind that the recorded traces hold.
// Every variable that changes what a run does, in its own section: the
// colour ones the output reads and those the download's libcurl and
// OpenSSL read.
TEST_F(Installed, ManualPageListsTheEnvironment) {
  Ran man = sh("MANWIDTH=200 man -l " + shellQuote(at("usr/share/man/man1/tessapad.1.gz").string()));
  ASSERT_EQ(man.status, 0) << man.err;
  const std::size_t start = man.out.find("\nENVIRONMENT\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = man.out.substr(start, man.out.find("\nPERMISSIONS\n", start) - start);
  for (const char* variable : {"NO_COLOR", "TERM", "COLORTERM", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                               "all_proxy", "NO_PROXY", "no_proxy", "SSLKEYLOGFILE", "OPENSSL_CONF"}) {
    EXPECT_THAT(section, ::testing::HasSubstr(variable)) << variable;
  }
}

TEST_F(Installed, ManualPageListsEveryKindOfTraceEvent) {
  Ran man = sh("MANWIDTH=200 man -l " + shellQuote(at("usr/share/man/man1/tessapad.1.gz").string()));
  ASSERT_EQ(man.status, 0) << man.err;
  const std::size_t start = man.out.find("VERBOSE TRACE");
  ASSERT_NE(start, std::string::npos);
  const std::string section = man.out.substr(start, man.out.find("EXAMPLES", start) - start);
  std::set<std::string> listed;
  for (const std::string& line : lines(section)) {
    // A tagged paragraph's tag stands alone at the list's indentation, or
    // before its text when it is short.
    std::istringstream words(line);
    std::string first;
    if (words >> first && line.starts_with("       ") && !line.starts_with("        ")) listed.insert(first);
  }
  std::set<std::string> written;
  for (const base::TraceKindInfo& kind : base::kTraceKinds) written.insert(std::string(kind.Name));
  for (const auto& file : fs::directory_iterator(fs::path(TESSAPAD_SOURCE_DIR) / "tests/traces")) {
    if (file.path().extension() != ".trace") continue;
    std::ifstream in(file.path());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string time, kind;
      if (base::IsTraceLine(line) && fields >> time >> kind) written.insert(kind);
    }
  }
  for (const std::string& kind : written) EXPECT_TRUE(listed.contains(kind)) << kind;
}

// A directory holding layouts and a directory, for file names to complete.
class LayoutFiles {
 public:
  LayoutFiles() {
    char dir[] = "/tmp/tessapad-layouts-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    for (const char* name : {"layout.txt", "layers 2.txt", "other.txt"}) std::ofstream(dir_ / name) << "led off\n";
    fs::create_directory(dir_ / "layouts");
  }
  ~LayoutFiles() { fs::remove_all(dir_); }
  std::string cd() const { return "cd " + shellQuote(dir_.string()) + " && "; }

 private:
  fs::path dir_;
};

// Completes the words as bash would on a TAB after the last of them, in
// the directory that cd enters ("" for the current one).
std::vector<std::string> bashComplete(const fs::path& script, const std::vector<std::string>& words,
                                      const std::string& cd = "") {
  std::string array;
  for (const std::string& w : words) array += " " + shellQuote(w);
  Ran ran = sh(cd + "bash --norc --noprofile -c " +
               shellQuote("source " + shellQuote(script.string()) + " && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                      std::to_string(words.size() - 1) +
                      " && $(complete -p tessapad | sed 's/.*-F \\([^ ]*\\) .*/\\1/') && "
                      "printf '%s\\n' \"${COMPREPLY[@]}\""));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  return lines(ran.out);
}

TEST_F(Installed, BashCompletesCommandsControlsAndValues) {
  const fs::path script = at("usr/share/bash-completion/completions/tessapad");
  ASSERT_TRUE(fs::exists(script));
  std::vector<std::string> controls = cli::ControlNames();
  std::vector<std::string> k = controls;  // every control begins with k, and so do some keys
  for (const base::NamedValue& key : base::KeyTable()) {
    if (key.Name.starts_with("k")) k.emplace_back(key.Name);
  }
  EXPECT_THAT(bashComplete(script, {"tessapad", "key", "k"}), ElementsAreArray(k));
  EXPECT_THAT(bashComplete(script, {"tessapad", "media", "vol"}), ElementsAreArray({"volumeup", "volumedown"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "led", ""}), ElementsAreArray({"off", "reactive", "cycle"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "fi"}), ElementsAreArray({"firmware"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "--v"}), ElementsAreArray({"--verbose", "--version"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "key", "key2", "ctrl+sh"}), ElementsAreArray({"ctrl+shift+"}));
  // none stands alone, never after a modifier.
  EXPECT_THAT(bashComplete(script, {"tessapad", "key", "key2", "no"}),
              ElementsAreArray({"nonushash", "nonusbackslash", "none"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "key", "ctrl+no"}),
              ElementsAreArray({"ctrl+nonushash", "ctrl+nonusbackslash"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "macro", "a,ctrl+shift+x"}), ElementsAreArray({"a,ctrl+shift+x"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "mouse", "left+"}), ElementsAreArray({"left+right", "left+middle"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "mouse", "--layer", "2", "--w"}), ElementsAreArray({"--wheel"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "trigger", "--device", ""}), ElementsAreArray<std::string>({}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "rgb", "static", ""}), ElementsAreArray<std::string>({}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "firmware", ""}), ElementsAreArray({"check", "update"}));
  // Options stand before the command as after it.
  EXPECT_THAT(bashComplete(script, {"tessapad", "--json", "fi"}), ElementsAreArray({"firmware"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "--device", "1", "ex"}), ElementsAreArray({"export"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "--layer", "2", "media", "knob-right", "vol"}),
              ElementsAreArray({"volumeup", "volumedown"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "led", "off", "--j"}), ElementsAreArray({"--json"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "export", "--"}),
              ElementsAreArray({"--device", "--json", "--verbose", "--help"}));
  // apply takes a file name, or "-" for standard input.
  const LayoutFiles files;
  EXPECT_THAT(bashComplete(script, {"tessapad", "apply", "lay"}, files.cd()),
              UnorderedElementsAreArray({"layout.txt", "layers 2.txt", "layouts"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "apply", ""}, files.cd()),
              UnorderedElementsAreArray({"layout.txt", "layers 2.txt", "layouts", "other.txt", "-"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "--device", "2", "apply", "-"}, files.cd()),
              ElementsAreArray({"--device", "--dry-run", "--json", "--verbose", "-h", "--help", "-"}));
  EXPECT_THAT(bashComplete(script, {"tessapad", "apply", "-", ""}, files.cd()), ElementsAreArray<std::string>({}));
}

TEST_F(Installed, ZshLoadsItsCompletion) {
  ASSERT_TRUE(hasProgram("zsh")) << "zsh is not installed; ./build test installs it";
  const fs::path dir = at("usr/share/zsh/site-functions");
  ASSERT_TRUE(fs::exists(dir / "_tessapad"));
  Ran ran = sh("zsh -f -c " + shellQuote("fpath=(" + shellQuote(dir.string()) + " $fpath); autoload -Uz compinit; compinit -u -d " +
                                     shellQuote(root_ + "/zcompdump") + "; autoload +X _tessapad; print -r -- $_comps[tessapad]"));
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "_tessapad\n");
}

TEST_F(Installed, FishLoadsAndDrivesItsCompletion) {
  ASSERT_TRUE(hasProgram("fish")) << "fish is not installed; ./build test installs it";
  const fs::path dir = at("usr/share/fish/vendor_completions.d");
  ASSERT_TRUE(fs::exists(dir / "tessapad.fish"));
  auto complete = [&](const std::string& line, const std::string& cd = "") {
    // fish loads a command's completions only when the command is on PATH.
    Ran ran = sh(cd + "PATH=" + shellQuote(at("usr/bin").string()) + ":\"$PATH\" fish --no-config -c " +
                 shellQuote("set fish_complete_path " + shellQuote(dir.string()) +
                                                 " $fish_complete_path; complete -C " + shellQuote(line)));
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    return lines(ran.out);
  };
  // Each candidate with what it means, as fish lists them.
  EXPECT_THAT(complete("tessapad led "), UnorderedElementsAreArray({"off\tBacklight off",
                                                                    "reactive\tPulse the last pressed key",
                                                                    "cycle\tCycle all key LEDs"}));
  EXPECT_THAT(complete("tessapad media vol"),
              UnorderedElementsAreArray({"volumeup\tconsumer usage 0x00e9", "volumedown\tconsumer usage 0x00ea"}));
  EXPECT_THAT(complete("tessapad key ctrl+sh"), ElementsAreArray({"ctrl+shift+\tmodifier"}));
  EXPECT_THAT(complete("tessapad key key2 none"), ElementsAreArray({"none\tthe control does nothing"}));
  EXPECT_THAT(complete("tessapad key ctrl+non"), UnorderedElementsAreArray({"ctrl+nonusbackslash\tkeyboard usage 0x64",
                                                                          "ctrl+nonushash\tkeyboard usage 0x32"}));
  EXPECT_THAT(complete("tessapad mouse left+"), UnorderedElementsAreArray({"left+right\tmouse button",
                                                                           "left+middle\tmouse button"}));
  EXPECT_THAT(complete("tessapad fi"), ElementsAreArray({"firmware\tCheck or update device firmware"}));
  EXPECT_THAT(complete("tessapad --v"),
              ElementsAreArray({"--verbose\tWrite a trace of the run to standard error for a bug report",
                                "--version\tShow the version"}));
  EXPECT_THAT(complete("tessapad key --dev"),
              ElementsAreArray({"--device\tSelect device N, or the one at USB path PATH (1-3.2)"}));
  EXPECT_THAT(complete("tessapad --json --device 1 fi"),
              ElementsAreArray({"firmware\tCheck or update device firmware"}));
  EXPECT_THAT(complete("tessapad rgb off --js"),
              ElementsAreArray({"--json\tPrint one JSON document instead of cards and lines"}));
  const LayoutFiles files;
  EXPECT_THAT(complete("tessapad apply lay", files.cd()),
              UnorderedElementsAreArray({"layout.txt", "layers 2.txt", "layouts/"}));
  EXPECT_THAT(complete("tessapad apply ", files.cd()),
              ::testing::IsSupersetOf({"layout.txt", "other.txt", "-\tthe layout from standard input"}));
}

// Runs the zsh completion function outside a completion widget: compadd,
// compset and _message are stand-ins that print what the real ones would
// offer, "word<TAB>listing" per candidate, filtered by what is typed.
std::vector<std::string> zshComplete(const fs::path& dir, const std::vector<std::string>& words,
                                     const std::string& cd = "") {
  const std::string driver = R"(
compadd() {
  local -a listing; local suffix='' name='' w i=0
  while [[ $1 != -- ]]; do
    case $1 in
      -d) name=$2; shift ;;
      -S) suffix=$2; shift ;;
    esac
    shift
  done
  shift
  [[ -n $name ]] && listing=("${(@P)name}")
  for w in "$@"; do
    (( i++ ))
    [[ $w == ${PREFIX}* ]] && print -r -- "$IPREFIX$w$suffix"$'\t'"${listing[i]}"
  done
}
compset() {
  local m=${(M)PREFIX##${~2}}
  [[ -n $m ]] || return 1
  IPREFIX+=$m; PREFIX=${PREFIX#$m}
}
_message() { print -r -- "message: ${@[-1]}" }
_files() { local f; for f in ${PREFIX}*(N); do print -r -- "$IPREFIX$f"$'\t'"file"; done }
autoload -Uz _tessapad
words=("$@"); CURRENT=$#; PREFIX=${words[-1]}; IPREFIX=''
_tessapad
)";
  std::string args;
  for (const std::string& w : words) args += " " + shellQuote(w);
  Ran ran = sh(cd + "zsh -f -c " + shellQuote("fpath=(" + shellQuote(dir.string()) + " $fpath); " + driver) + " zsh" + args);
  EXPECT_EQ(ran.err, "");
  return lines(ran.out);
}

TEST_F(Installed, ZshListsEachCandidateWithWhatItMeans) {
  ASSERT_TRUE(hasProgram("zsh")) << "zsh is not installed; ./build test installs it";
  const fs::path dir = at("usr/share/zsh/site-functions");
  EXPECT_THAT(zshComplete(dir, {"tessapad", "fi"}),
              ElementsAreArray({"firmware\tfirmware -- Check or update device firmware"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "led", ""}),
              ElementsAreArray({"off\toff -- Backlight off", "reactive\treactive -- Pulse the last pressed key",
                                "cycle\tcycle -- Cycle all key LEDs"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "key", "ctrl+sh"}), ElementsAreArray({"ctrl+shift+\tshift -- modifier"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "key", "key2", "none"}),
              ElementsAreArray({"none\tnone -- the control does nothing"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "key", "ctrl+none"}), ElementsAreArray<std::string>({}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "macro", "a,ctrl+pgu"}),
              ElementsAreArray({"a,ctrl+pgup\tpgup -- the same as pageup"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "mouse", "--w"}),
              ElementsAreArray({"--wheel\t--wheel -- an integer from -127 to 127"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "mouse", "wheel"}),
              ElementsAreArray({"wheelup\twheelup -- one wheel tick up", "wheeldown\twheeldown -- one wheel tick down"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "rgb", "--device", ""}),
              ElementsAreArray({"message: a device number, or a USB path as the card shows it (1-3.2)"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "--device", "1-3", "--json", "ex"}),
              ElementsAreArray({"export\texport -- Print the pad's whole layout"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "key", "a", "--verb"}),
              ElementsAreArray({"--verbose\t--verbose -- Write a trace of the run to standard error for a bug report"}));
  const LayoutFiles files;
  EXPECT_THAT(zshComplete(dir, {"tessapad", "apply", "lay"}, files.cd()),
              UnorderedElementsAreArray({"layout.txt\tfile", "layers 2.txt\tfile", "layouts\tfile"}));
  EXPECT_THAT(zshComplete(dir, {"tessapad", "apply", ""}, files.cd()),
              ::testing::Contains("-\t- -- the layout from standard input"));
}

// The .deb as CPack builds it from the same install.
TEST(Package, DebListsItsFilesDependenciesAndUdevReload) {
  ASSERT_TRUE(hasProgram("dpkg-shlibdeps")) << "dpkg-dev is not installed; ./build test installs it";
  char dir[] = "/tmp/tessapad-deb-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const fs::path out = dir;
  Ran cpack = sh("cpack -G DEB -B " + shellQuote(out.string()) + " --config " +
                 shellQuote(std::string(TESSAPAD_BUILD_DIR) + "/CPackConfig.cmake"));
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  std::vector<fs::path> debs;
  for (const fs::directory_entry& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".deb") debs.push_back(e.path());
  }
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = shellQuote(debs[0].string());

  Ran list = sh("dpkg-deb -c " + deb + " | awk '{print $6}'");
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> files;
  for (const std::string& path : lines(list.out)) {
    if (!path.ends_with("/")) files.push_back(path);
  }
  EXPECT_THAT(files, ::testing::IsSupersetOf(std::vector<std::string>{"./usr/bin/tessapad", "./" + rulesFile(),
                                              "./usr/share/man/man1/tessapad.1.gz",
                                              "./usr/share/doc/tessapad/copyright",
                                              "./usr/share/doc/tessapad/changelog.Debian.gz",
                                              "./usr/share/bash-completion/completions/tessapad",
                                              "./usr/share/fish/vendor_completions.d/tessapad.fish"}));
  EXPECT_THAT(files, ::testing::Contains(::testing::MatchesRegex("\\./usr/share/zsh/[a-z-]+/_tessapad")));
  EXPECT_THAT(files, ::testing::Each(::testing::AnyOf(::testing::StartsWith("./usr/"), "./" + rulesFile())));

  // Nothing that lintian calls an error or a warning, and the fields a
  // packager fills: the maintainer from the build's setting, section,
  // priority, and a version with its Debian revision that the changelog's
  // first entry names.
  ASSERT_TRUE(hasProgram("lintian")) << "lintian is not installed; ./build test installs it";
  Ran lintian = sh("lintian --fail-on error,warning --pedantic " + deb);
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  EXPECT_THAT(lines(lintian.out), ::testing::Each(::testing::Not(::testing::MatchesRegex("^[EW]: .*"))));
  EXPECT_EQ(sh("dpkg-deb -f " + deb + " Maintainer").out, std::string(TESSAPAD_MAINTAINER) + "\n");
  EXPECT_EQ(sh("dpkg-deb -f " + deb + " Section Priority").out, "Section: utils\nPriority: optional\n");
  const std::string version = sh("dpkg-deb -f " + deb + " Version").out;
  EXPECT_THAT(version, ::testing::MatchesRegex("[0-9.]+-[0-9]+\n"));
  Ran changelog = sh("dpkg-deb --fsys-tarfile " + deb + " | tar -xOf - ./usr/share/doc/tessapad/changelog.Debian.gz | zcat");
  EXPECT_THAT(changelog.out, ::testing::StartsWith("tessapad (" + version.substr(0, version.size() - 1) + ") "));
  EXPECT_THAT(changelog.out, ::testing::HasSubstr(" -- " + std::string(TESSAPAD_MAINTAINER) + "  "));

  // libc through dpkg-shlibdeps; libcurl, which the firmware command loads
  // when it needs it, by name.
  Ran depends = sh("dpkg-deb -f " + deb + " Depends");
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libc6"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libcurl4"));
  Ran postinst = sh("dpkg-deb -I " + deb + " postinst");
  EXPECT_EQ(postinst.status, 0);
  EXPECT_THAT(postinst.out, ::testing::HasSubstr("udevadm control --reload-rules"));
  EXPECT_THAT(postinst.out, ::testing::HasSubstr("udevadm trigger"));

  Ran extract = sh("dpkg-deb -x " + deb + " " + shellQuote((out / "root").string()));
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(stripped(out / "root/usr/bin/tessapad"));
  if (TESSAPAD_HARDENED) {
    // As the installed binary (see BinaryCarriesTheHardeningOfDebiansPackages).
    Ran hardened = sh("hardening-check --nocfprotection " + shellQuote((out / "root/usr/bin/tessapad").string()));
    EXPECT_EQ(hardened.status, 0) << hardened.out << hardened.err;
  }

  // The maintainer scripts against a udevadm that logs its calls: silent
  // where no udev daemon answers, a reload and a trigger where one does.
  Ran control = sh("dpkg-deb -e " + deb + " " + shellQuote((out / "control").string()));
  ASSERT_EQ(control.status, 0) << control.err;
  fs::create_directories(out / "bin");
  {
    std::ofstream fake(out / "bin/udevadm");
    fake << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
            "if [ \"$*\" = \"control --ping\" ] && [ ! -e \"$(dirname \"$0\")/daemon\" ]; then\n"
            "  echo \"Failed to send a ping message: No such file or directory\" >&2; exit 1\nfi\n";
  }
  fs::permissions(out / "bin/udevadm", fs::perms::owner_all);
  const std::string path = "PATH=" + shellQuote((out / "bin").string()) + ":/usr/bin:/bin ";
  for (const char* script : {"postinst", "postrm"}) {
    SCOPED_TRACE(script);
    fs::remove(out / "bin/calls");
    fs::remove(out / "bin/daemon");
    Ran silent = sh(path + "sh " + shellQuote((out / "control" / script).string()) + " configure");
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out + silent.err, "");
    EXPECT_EQ(readFile(out / "bin/calls"), "control --ping\n");

    fs::remove(out / "bin/calls");
    std::ofstream(out / "bin/daemon").close();
    Ran reload = sh(path + "sh " + shellQuote((out / "control" / script).string()) + " configure");
    EXPECT_EQ(reload.status, 0) << reload.err;
    EXPECT_EQ(readFile(out / "bin/calls"),
              "control --ping\ncontrol --reload-rules\n"
              "trigger --subsystem-match=hidraw --subsystem-match=usb --action=change\n");
  }
  fs::remove_all(out);
}

}  // namespace

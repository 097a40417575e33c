/*
 * Checks layouts first as text, from splitting a line into words to parsing a whole layout and
 * writing one out from a pad's card, then as commands run against simulated pads. The text tests
 * call the functions directly, while the later ones go through runOn and judge exit status,
 * captured output and recorded calls. In those, an export's output is saved to a temporary file
 * because apply is given a path. Both pad tests collect the families they covered in sets and
 * compare them with servedFamilies, so a served family without a suitable sample fails.
 */
#include "cli/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/commands/command_rig.h"
#include "sim/pads/pads.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

TEST(SplitWords, AsAPosixShellSplitsThemWithoutExpanding) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::string refusal;  // "" when split
  };
  // The less obvious rules: adjacent quoted parts join into one word, so 'it''s' gives its; an
  // empty pair of quotes still makes a word; # opens a comment only where a word would start, so
  // a#b stays whole. Single quotes keep a backslash as it is, while double quotes drop it before a
  // quote, a backslash or a dollar sign but keep it before n.
  const std::vector<Case> cases{
      {"", {}, ""},
      {" \t ", {}, ""},
      {"key  key1\tctrl+c  ", {"key", "key1", "ctrl+c"}, ""},
      {"# a comment", {}, ""},
      {"key a # the rest is a comment", {"key", "a"}, ""},
      {"key a#b", {"key", "a#b"}, ""},
      {"macro 'a, b' c", {"macro", "a, b", "c"}, ""},
      {"'it''s'", {"its"}, ""},
      {"'\\n' \"\\n\"", {"\\n", "\\n"}, ""},
      {"\"a \\\"b\\\" \\\\ \\$x `\"", {"a \"b\" \\ $x `"}, ""},
      {"a\\ b \\'c\\' \\#d", {"a b", "'c'", "#d"}, ""},
      {"''", {""}, ""},
      {"x\"\"", {"x"}, ""},
      {"$HOME ~ *", {"$HOME", "~", "*"}, ""},
      {"key 'a", {}, "unterminated single quote"},
      {"key \"a\\\"", {}, "unterminated double quote"},
      {"key a\\", {}, "line ends with a backslash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    base::Result<std::vector<std::string>> got = splitWords(c.line);
    // An empty refusal selects the success branch. Cases that expect a refusal leave words empty,
    // and it is not compared for them.
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.words);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.refusal);
    }
  }
}

TEST(ParseLayout, SkipsCommentsAndBlankLinesAndNumbersTheRest) {
  base::Result<std::vector<layoutLine>> got =
      parseLayout("# heading\n\nkey key2 a --layer 2\r\n  # indented\nrgb static '#0000ff'", "pad.txt");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Number, 3);
  EXPECT_EQ((*got)[0].Command.control, "key2");
  EXPECT_EQ((*got)[0].Command.layer, 2);
  EXPECT_EQ((*got)[1].Number, 5);
  EXPECT_EQ((*got)[1].Command.command, commandWord::rgb);

  // A suggestion stays on the line it is about.
  base::Result<std::vector<layoutLine>> typo =
      parseLayout("key ctrl+cc\nmedia volumeup --dry-run\n--device 2 export\n", "-");
  ASSERT_FALSE(typo);
  // All three bad lines are reported in one error, joined by newlines with none at the end, so
  // parsing goes on past the first refusal.
  EXPECT_EQ(typo.error().Text(),
            "-:1: unsupported key \"cc\"; use tessapad key --help for supported names. Did you mean \"ctrl+c\"?\n"
            "-:2: --dry-run is not accepted in a layout\n"
            "-:3: \"export\" is not accepted in a layout; use key, trigger, macro, media, mouse, rgb or led");
}

// What is no layout is refused whole, before any line is looked at.
TEST(ParseLayout, RefusesATextWithoutSettingsOrBeyondAMebibyte) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // The settings line takes 11 bytes, so this text is 11 over the limit. The filler is one long
  // comment, which leaves size as the only ground for refusal and lets the text cut to the limit
  // parse as a single setting.
  const std::string big = "key key1 a\n" + std::string(kMaxLayoutBytes, '#');
  const std::vector<Case> cases{
      {"empty", "", "pad.txt: no settings lines to apply"},
      {"comments and blanks", "# tessapad layout: pad\n\n   \t\r\n# more\n", "pad.txt: no settings lines to apply"},
      {"a byte order mark alone", "\xEF\xBB\xBF\n", "pad.txt: no settings lines to apply"},
      {"larger than a mebibyte", big, "pad.txt: larger than 1 MiB, which no layout is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<layoutLine>> got = parseLayout(c.text, "pad.txt");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.refusal);
  }
  // A mebibyte exactly is still a layout.
  base::Result<std::vector<layoutLine>> most = parseLayout(big.substr(0, kMaxLayoutBytes), "pad.txt");
  ASSERT_TRUE(most) << most.error().Text();
  EXPECT_EQ(most->size(), 1u);
}

TEST(ParseLayout, SkipsAByteOrderMarkAndCountsRefusalsBeyondTwenty) {
  base::Result<std::vector<layoutLine>> marked = parseLayout("\xEF\xBB\xBFkey key2 a\n", "pad.txt");
  ASSERT_TRUE(marked) << marked.error().Text();
  ASSERT_EQ(marked->size(), 1u);
  EXPECT_EQ((*marked)[0].Number, 1);
  EXPECT_EQ((*marked)[0].Command.control, "key2");
  // Only at the start of the file.
  base::Result<std::vector<layoutLine>> inside = parseLayout("key key1 a\n\xEF\xBB\xBFkey key2 a\n", "pad.txt");
  // Further in, the mark's bytes become part of the first word, so the line fails as an unknown
  // command under its own number, 2.
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().Text().starts_with("pad.txt:2: unknown command ")) << inside.error().Text();

  std::string text;
  std::string listed;
  // 25 bad lines are built but only 20 messages are expected; the other 5 must appear as a count
  // on the closing line.
  for (int n = 1; n <= 25; ++n) {
    text += "frobnicate\n";
    if (n <= 20) listed += "-:" + std::to_string(n) + ": unknown command \"frobnicate\"; use key, trigger, macro, "
                           "mouse, media, rgb, led, firmware, export, apply or doctor\n";
  }
  base::Result<std::vector<layoutLine>> refused = parseLayout(text, "-");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), listed + "-: 5 more lines refused");
  // Twenty are listed whole.
  base::Result<std::vector<layoutLine>> twenty = parseLayout(text.substr(0, 20 * 11), "-");
  ASSERT_FALSE(twenty);
  // Each "frobnicate" line is 11 bytes with its newline, so cutting at 20 * 11 keeps exactly 20
  // lines. The error has no final newline, while listed has one after each message, hence the one
  // added here.
  EXPECT_EQ(twenty.error().Text() + "\n", listed);
}

// A layout line names no text of a pad, whatever the pad calls itself, and
// every binding that does nothing is a line apply takes.
TEST(LayoutText, EscapesThePadsTextsAndWritesNoneForAControlThatDoesNothing) {
  pad::Card card;
  // Written out raw, the newline would end the heading comment and turn the rest of the name into
  // a real settings line.
  card.Product = "Pad\nkey key1 a --layer 1";
  card.PhysicalPath = "1-2";
  card.HasLayout = true;
  card.BindingsRead = true;
  card.Keys = 2;
  pad::Binding f13{pad::ActionType::keystroke, {{0, 0x68}}, 0, {}};
  card.Layers[1] = {{"key1", f13}, {"key2", {}}};
  // These bindings have an action type but no key or value, unlike key2 on layer 1, which is left
  // at its defaults. All three must come out as none.
  card.Layers[2] = {{"key1", {pad::ActionType::keystroke, {}, 0, {}}}, {"key2", {pad::ActionType::media, {}, 0, {}}}};
  pad::Limits limits;
  // One more layer than the card holds bindings for, which brings out the closing comment about
  // layer 3.
  limits.Layers = 3;
  EXPECT_EQ(layoutText(card, limits),
            "# tessapad layout: Pad\\nkey key1 a --layer 1, USB path 1-2\n"
            "key key1 f13 --layer 1\n"
            "key key2 none --layer 1\n"
            "key key1 none --layer 2\n"
            "key key2 none --layer 2\n"
            "# layer 3 is not read back by this pad and is left out\n");
  base::Result<std::vector<layoutLine>> parsed = parseLayout(layoutText(card, limits), "-");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Two of the six exported lines are comments, which leaves four settings: f13 first, then three
  // that clear their control.
  ASSERT_EQ(parsed->size(), 4u);
  EXPECT_EQ((*parsed)[0].Command.settingChanges.at("key"), 0x68);
  for (std::size_t i = 1; i < parsed->size(); ++i) {
    EXPECT_TRUE((*parsed)[i].Command.clear);
    EXPECT_TRUE((*parsed)[i].Command.settingChanges.empty());
  }

  // A pad without layers refuses --layer: its lines name no layer.
  limits.SingleKey = true;
  limits.Layers = 0;
  card.Layers.erase(2);
  EXPECT_EQ(layoutText(card, limits),
            "# tessapad layout: Pad\\nkey key1 a --layer 1, USB path 1-2\nkey key1 f13\nkey key2 none\n");
}

struct ran {
  int status = 0;
  std::string out, err;
};

// Runs one command within the test process. A failure comes back as the exit status its error maps
// to, so callers compare numbers as a shell would.
ran runOn(const pad::Registry& drivers, const std::vector<std::string>& args) {
  sim::StringWriter out, err;
  base::Result<> r = runPublic(args, Streams{-1, &out, &err}, drivers);
  return {ExitCode(base::ErrorOf(r)), out.str(), err.str()};
}

// A pad's own export, applied back to it, finds every line held already and
// writes nothing, dry run or not: for every family the program serves, so
// that a new family is held to it by its samples alone.
std::string writeLayout(const std::string& name, const std::string& text) {
  // The name is fixed, so a second call with it overwrites the first text, and the caller removes
  // the file. If it can't be opened, the test is marked failed but the path is still returned.
  const std::string path = testing::TempDir() + name;
  FILE* file = std::fopen(path.c_str(), "w");
  EXPECT_NE(file, nullptr);
  if (file) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  return path;
}

// The family whose driver finds the sample's pad.
std::string familyOf(const pad::Registry& drivers) {
  for (const std::unique_ptr<pad::Driver>& driver : drivers) {
    base::Result<std::vector<pad::Device>> found = driver->Discover();
    // A driver whose discovery fails is passed over like one that finds nothing; the first to find
    // a pad decides.
    if (found && !found->empty()) return driver->Identity().Family;
  }
  return "";
}

// The families the program serves.
std::set<std::string> servedFamilies() {
  // A USB system with no devices is enough, since the drivers are only asked for their identity.
  sim::FakeUsbSystem none;
  std::set<std::string> families;
  for (const std::unique_ptr<pad::Driver>& driver : drivers::Builtin(none)) families.insert(driver->Identity().Family);
  return families;
}

TEST(LayoutRoundTrip, EveryFamilysExportAppliesToNothingOnItsOwnPad) {
  std::set<std::string> sampled, exported;
  for (const sim::PadSample& sample : sim::PadSamples()) {
    SCOPED_TRACE(sample.Name);
    std::unique_ptr<sim::SimulatedPads> pads = sample.Make();
    sim::DriverCalls calls;
    const pad::Registry drivers = sim::Watched(pads->Drivers(), calls);
    sampled.insert(familyOf(drivers));
    const ran layout = runOn(drivers, {"export"});
    // A sample may fail to export only by saying its settings can't be read back. Its family then
    // needs another sample that does export, or the check after the loop fails.
    if (layout.status != 0) {
      EXPECT_NE(layout.err.find("cannot read back its settings"), std::string::npos) << layout.err;
      continue;
    }
    exported.insert(familyOf(drivers));
    const std::string path = writeLayout("round-trip-layout", layout.out);
    for (bool dry : {true, false}) {
      std::vector<std::string> args{"apply", path};
      if (dry) args.push_back("--dry-run");
      const ran applied = runOn(drivers, args);
      EXPECT_EQ(applied.status, 0) << applied.err << "\n" << layout.out;
      EXPECT_TRUE(applied.out.ends_with("No settings write sent.\n")) << applied.out << "\n" << layout.out;
    }
    // Checked after both the dry and the real run, so neither may have reached a driver's apply.
    EXPECT_EQ(calls.applies, 0) << layout.out;
    std::remove(path.c_str());
  }
  for (const std::string& family : servedFamilies()) {
    EXPECT_TRUE(sampled.contains(family)) << family << " has no sample pad";
    EXPECT_TRUE(exported.contains(family)) << family << " exported nothing";
  }
}

// The layout with its first key's action changed: the last word of its
// first key line before the line's options.
std::string withFirstKeyChanged(const std::string& layout) {
  std::string out;
  bool changed = false;
  std::size_t at = 0;
  while (at < layout.size()) {
    std::size_t end = layout.find('\n', at);
    if (end == std::string::npos) end = layout.size();
    std::string line = layout.substr(at, end - at);
    at = end + 1;
    if (!changed && line.starts_with("key ")) {
      // Without options the search finds nothing, and min turns that into the end of the line. In
      // "key key1 a --layer 1" options is 10 and the last space before it is at 8, so word is 9
      // and "a" becomes "f13".
      const std::size_t options = std::min(line.find(" --"), line.size());
      const std::size_t word = line.rfind(' ', options - 1) + 1;
      const std::string action = line.substr(word, options - word);
      // An action that is already f13 gets f14, so the line differs from what the pad holds and
      // apply has something to write.
      line.replace(word, options - word, action == "f13" ? "f14" : "f13");
      changed = true;
    }
    out += line + "\n";
  }
  EXPECT_TRUE(changed) << layout;
  return out;
}

// Another program holding a pad's node refuses a write to it before a byte
// goes out, for every family: the same change goes through once the node is
// free.
TEST(NodeLock, ANodeHeldElsewhereRefusesAWriteForEveryFamily) {
  std::set<std::string> refused;
  for (const sim::PadSample& sample : sim::PadSamples()) {
    SCOPED_TRACE(sample.Name);
    std::unique_ptr<sim::SimulatedPads> pads = sample.Make();
    sim::DriverCalls calls;
    const pad::Registry drivers = sim::Watched(pads->Drivers(), calls);
    const std::string family = familyOf(drivers);
    const ran layout = runOn(drivers, {"export"});
    // One pad of each family with a key line in its layout will do.
    if (layout.status != 0 || refused.contains(family) || layout.out.find("\nkey ") == std::string::npos) continue;
    const std::string path = writeLayout("locked-layout", withFirstKeyChanged(layout.out));
    const sim::FakeUsbDevice& device = pads->Device();
    // Locks the device node and each of its hidraw nodes, so the refusal doesn't depend on which
    // of them a family's driver opens.
    std::vector<int> held{pads->System().holdLock(device.NodePath)};
    for (const auto& [interface, node] : device.Hidraw) held.push_back(pads->System().holdLock("/dev/" + node));
    // Counted after the export, so that traffic from reading the settings isn't taken for a write
    // by the refused apply. Both kinds of write are summed to cover either route.
    const int writes = pads->System().calls(sim::Op::WriteHidraw) + pads->System().calls(sim::Op::WriteBulkOut);
    const ran locked = runOn(drivers, {"apply", path});
    EXPECT_EQ(locked.status, 1) << locked.out;
    EXPECT_NE(locked.err.find("another tessapad run or another program is using this pad"), std::string::npos)
        << locked.err;
    EXPECT_EQ(pads->System().calls(sim::Op::WriteHidraw) + pads->System().calls(sim::Op::WriteBulkOut), writes);
    EXPECT_EQ(calls.applies, 0);
    for (int fd : held) pads->System().closeHeld(fd);
    const ran free = runOn(drivers, {"apply", path});
    EXPECT_EQ(free.status, 0) << free.err << "\n" << free.out;
    // The counter runs across both attempts: the refused one added nothing and the second added
    // one.
    EXPECT_EQ(calls.applies, 1);
    refused.insert(family);
    std::remove(path.c_str());
  }
  // Equality also catches a family that had no readable sample with a key line, since the loop
  // skips such samples silently.
  EXPECT_EQ(refused, servedFamilies());
}

}  // namespace
}  // namespace cli

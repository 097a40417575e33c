/*
 * Runs whole command lines against simulated pads and checks the JSON document that each writes,
 * often with the exit status and standard error. A rig places pad models in a simulated USB system
 * and supplies the built-in drivers over it; runWith hands these to runPublic, records both
 * streams and parses standard output. The golden comparisons take the raw text, while the other
 * tests look into the parsed document. Pads keep their settings from run to run within a rig, so
 * several tests depend on the order of their runs and on the faults set between them.
 */
#include "cli/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include <set>
#include <random>
#include <string>
#include <vector>

#include "ch57/driver.h"
#include "ch57/probe.h"
#include "cli/entry.h"
#include "base/names.h"
#include "base/text.h"
#include "drivers/registry.h"
#include "json_fields.h"
#include "json_golden.h"
#include "sayo/apply.h"
#include "sayo/probe.h"
#include "sim/commands/command_rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/pads/pads.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "sim/xfkey/rig.h"
#include "xfkey/driver.h"

namespace cli {
namespace {

using nlohmann::json;

// The result of one run. The raw output is kept beside the parsed document because the golden
// files compare bytes, and parsing loses indentation and escapes.
struct Ran {
  bool ok = false;
  int status = 0;
  std::string out, err;
  json document;
};

// Runs one command line, which must include --json. A failed run is reported through ok and status
// and does not fail the test, so refused commands can go through here too.
Ran runWith(const pad::Registry& drivers, const std::vector<std::string>& args, const pad::VendorScan& scan = {}) {
  sim::StringWriter out, err;
  base::Result<> r = runPublic(args, Streams{-1, &out, &err}, drivers, scan);
  Ran ran{r.has_value(), ExitCode(base::ErrorOf(r)), out.str(), err.str(), nullptr};
  // One document and nothing else: parse refuses trailing text.
  ran.document = json::parse(ran.out, nullptr, false);
  // With exceptions off, a text that does not parse gives a discarded value, and the message can
  // show what was written.
  EXPECT_FALSE(ran.document.is_discarded()) << ran.out;
  return ran;
}

// CH57x pads in a simulated sysfs and /dev, through the real driver paths.
struct CH57Rig {
  sim::FakeUsbSystem sys;
  sim::K884xPad k884x{0x8850, 3, 1, 11};
  sim::Ch578890Pad k8890;

  // The bindings that JsonInspect expects: on layer 1, control 2 gets modifiers 0x03 and usage
  // 0x04, which reads as ctrl+shift+a, 16 is knob1-left and 18 is knob1-right. key1 and
  // knob1-press are left alone and read as none.
  CH57Rig() {
    k884x.bindStrokes(1, 2, {{0x03, 0x04}});
    k884x.bindStrokes(1, 3, {{0x00, 0x06}, {0x00, 0x19}});
    k884x.bindMedia(1, 16, 0xE9);
    k884x.bindMouse(1, 18, 0, 0x01, -10, 0, 0);
    // Device numbers follow neither the order of adding nor the order of the paths as text: the
    // pad at 1-2 becomes device 1 and the one at 1-10 device 2.
    devices = {&sys.addDevice("1-10", k884x, 1, 7), &sys.addDevice("1-2", k8890, 1, 3)};
  }
  std::vector<sim::FakeUsbDevice*> devices;
  pad::Registry drivers() { return drivers::Builtin(sys); }
};

sim::SayoSlot slot(std::uint8_t kind, std::array<std::uint8_t, 4> payload) { return {kind, payload}; }

// Both generations and a bootloader, through the real SayoDevice paths.
struct SayoRig {
  sim::FakeUsbSystem sys;
  sim::SayoPad v2{sim::SayoPad::Mode::V2, 0x000C};
  sim::SayoPad v1{sim::SayoPad::Mode::V1, 0x0003};
  sim::SayoPad boot{sim::SayoPad::Mode::Bootloader, 0x0007};

  // Kept so that a test can find the device's sysfs directory and rewrite the name in it.
  sim::FakeUsbDevice* v2Device = nullptr;

  // Later tests start from key2's slot: 0x02 is shift and 4, 5 and 6 are a, b and c, so it reads
  // as shift+a,b,c. The other layers are not filled here, and key2 reads as none on layer 2.
  SayoRig() {
    // key1, knob1 (press, left, right), key2.
    v2.setKeys({{0, {slot(0, {0x03, 0x04, 0, 0})}},
                {0, {slot(3, {12, 0, 0, 0})}},
                {1, {slot(2, {0, 0, 0, 0xFF})}},
                {2, {slot(4, {0x01, 0x06, 0x01, 0x19})}},
                {0, {slot(1, {0x02, 0x04, 0x05, 0x06})}}});
    v2.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
    v2Device = &sys.addDevice("1-2", v2, 1, 7);
    sys.addDevice("1-3", v1, 1, 8);
    sys.addDevice("1-10", boot, 1, 9);
  }
  pad::Registry drivers() { return drivers::Builtin(sys); }
};

// One XFKEY pad at 1-2 behind the driver's real operations.
struct XfkeyRig {
  // Has to be declared before pad, whose initialiser adds the pad to it and keeps a reference to
  // what it returns.
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad = rig.addPad("1-2");
  XfkeyRig() { pad.image = sim::xfkeyKeyboardImage(); }
  pad::Registry drivers() { return drivers::Builtin(rig.system()); }
};

// Writes a layout file into the scratch directory and returns its path. The stream is a temporary,
// so the file is closed before a run opens it. All tests share that directory, so a name used
// twice replaces the earlier file.
std::string layoutAt(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The document of every command over pads of every family, as the run
// wrote it.
template <class Rig>
void expectDocuments(const std::string& family,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& cases,
                     void (*bend)(Rig&) = nullptr) {
  // Each case gets a new rig, so no document depends on what an earlier case wrote, and cases can
  // be added or reordered freely.
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(family + "-" + name);
    Rig rig;
    // Changes the pads after they are set up and before the run. It is a plain function pointer,
    // so a lambda passed here cannot capture anything.
    if (bend) bend(rig);
    std::vector<std::string> line = args;
    line.push_back("--json");
    // Only standard output is compared. Cases that are meant to fail therefore sit in the same
    // list as the others, and their document holds the error.
    expectGoldenDocument(family + "-" + name, runWith(rig.drivers(), line).out);
  }
}

TEST(JsonDocuments, EveryCommandOfEveryFamilyAsWritten) {
  const std::string good = layoutAt("json-doc-layout", "key key1 f14 --layer 2\nkey key2 f13 --layer 1\nrgb breathe 405060\n");
  // The first line names a key that is refused, while the second would be accepted.
  const std::string bad = layoutAt("json-doc-bad-layout", "key key1 f99\nkey key2 f13\n");
  const std::string k884xLayout = layoutAt("json-doc-k884x-layout", "key key1 ctrl+a\nmedia knob1-press mute\n");
  // Device 1 is the k8890 at 1-2 and device 2 the k884x at 1-10. "several-pads" leaves out
  // --device on purpose, so that the choice between the two is refused.
  expectDocuments<CH57Rig>("ch57", {
      {"inspect", {}},
      {"export-k884x", {"export", "--device", "2"}},
      {"export-8890", {"export", "--device", "1"}},
      {"key-k884x", {"key", "key1", "ctrl+shift+f13", "--device", "2"}},
      {"key-k884x-layer2", {"key", "key1", "f13", "--layer", "2", "--device", "2"}},
      {"key-8890", {"key", "key1", "f13", "--device", "1"}},
      {"mouse", {"mouse", "knob1-left", "left+right", "--x", "-5", "--device", "2"}},
      {"mouse-refused", {"mouse", "knob1-left", "left", "--wheel", "2", "--device", "2"}},
      {"media", {"media", "key3", "volumeup", "--device", "2"}},
      {"macro", {"macro", "key2", "a,shift+b,c", "--device", "2"}},
      {"led", {"led", "reactive", "--device", "2"}},
      {"dry-run", {"key", "key1", "f14", "--device", "2", "--dry-run"}},
      {"apply", {"apply", k884xLayout, "--device", "2"}},
      {"refused-control", {"key", "key9", "f13", "--device", "2"}},
      {"several-pads", {"key", "f13"}},
      {"no-such-pad", {"key", "f13", "--device", "7"}},
      {"refused-line", {"kye", "f13"}},
  });
  // Device 1 is v2, device 2 is v1 and device 3 the bootloader. The layout cases name the first by
  // its USB path instead, which --device takes as well.
  expectDocuments<SayoRig>("sayo", {
      {"inspect", {}},
      {"export-v2", {"export", "--device", "1"}},
      {"export-v1", {"export", "--device", "2"}},
      {"export-bootloader", {"export", "--device", "3"}},
      {"key-v2", {"key", "key2", "ctrl+f13", "--device", "1"}},
      {"key-v1", {"key", "key1", "f13", "--device", "2"}},
      {"key-layer3", {"key", "key1", "f13", "--layer", "3", "--device", "1"}},
      {"macro", {"macro", "key1", "a,ctrl+b", "--device", "1"}},
      {"macro-refused", {"macro", "key1", "a,b", "--interval", "20", "--device", "1"}},
      {"media", {"media", "knob1-left", "0x00e2", "--device", "1"}},
      {"mouse", {"mouse", "key2", "wheelup", "--device", "1"}},
      {"rgb", {"rgb", "static", "102030", "--device", "1"}},
      {"rgb-kept-colour", {"rgb", "breathe", "--device", "1"}},
      {"apply", {"apply", good, "--device", "1-2"}},
      {"apply-dry-run", {"apply", good, "--device", "1-2", "--dry-run"}},
      {"apply-refused-line", {"apply", bad, "--device", "1-2"}},
      {"key-bootloader", {"key", "f13", "--device", "3"}},
  });
  // The pad answers the save with a wrong command, so the run stops after something was already
  // sent.
  expectDocuments<SayoRig>("sayo-stopped", {{"apply", {"apply", good, "--device", "1"}}, {"key", {"key", "f13", "--device", "1"}}},
                           [](SayoRig& rig) {
                             rig.v2.faults.push_back({sim::SayoRequest::Save, -1, 0, sim::SayoFaultKind::WrongCommand, {}});
                           });
  // Here the pad acknowledges the write and does not keep it, which only reading back can reveal.
  expectDocuments<SayoRig>("sayo-forgets", {{"key", {"key", "key2", "f15", "--device", "1"}}},
                           [](SayoRig& rig) { rig.v2.forgetsWrites = true; });
  // With a single pad connected no case needs --device.
  expectDocuments<XfkeyRig>("xfkey", {
      {"inspect", {}},
      {"export", {"export"}},
      {"key", {"key", "ctrl+alt+f13"}},
      {"trigger", {"trigger", "both"}},
      {"macro", {"macro", "a,b,c", "--interval", "30", "--repeat", "2"}},
      {"media", {"media", "mute"}},
      {"mouse", {"mouse", "right", "--y", "7"}},
      {"dry-run", {"key", "f13", "--dry-run"}},
      {"refused-mode", {"led", "off"}},
  });
  expectDocuments<XfkeyRig>("xfkey-undecoded", {{"inspect", {}}}, [](XfkeyRig& rig) { rig.pad.image[0] = 7; });

  // Names a pad gives itself reach the document as they came, bytes that
  // are not UTF-8 replaced, controls and quotes escaped.
  expectDocuments<SayoRig>("sayo-named", {{"inspect", {}}, {"key", {"key", "f13", "--device", "1"}}}, [](SayoRig& rig) {
    // The text holds a stray byte, sequences cut short in the middle and at the end, and an
    // encoded surrogate, next to valid characters of two and four bytes. The newline at the end is
    // how sysfs closes such a value.
    rig.sys.writeFile(rig.v2Device->SysfsDir + "/product",
                      std::string("Pad \xff\xe2\x82 \"q\" \\ \x1b[31m\x7f \xed\xa0\x80 \xc3\xa9\xf0\x9f\x8e\xb9\xe2\x82\n"));
  });

  for (const sim::PadSample& sample : sim::PadSamples()) {
    SCOPED_TRACE(sample.Name);
    std::string name = "sample-" + base::ToLowerASCII(sample.Name);
    for (char& c : name) {
      // Every character other than a letter or digit becomes a dash to give a plain file name, so
      // two samples whose names differ only in such characters would share one golden file. The
      // cast is needed because isalnum is undefined for negative values.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    for (const char* command : {"inspect", "export"}) {
      // Made anew for each command, so that the export cannot be affected by the inspection before
      // it.
      std::unique_ptr<sim::SimulatedPads> pads = sample.Make();
      // Inspection has no command word: it is what a line without a command does.
      const std::vector<std::string> args =
          std::string(command) == "inspect" ? std::vector<std::string>{"--json"} : std::vector<std::string>{"export", "--json"};
      expectGoldenDocument(name + "-" + command, runWith(pads->Drivers(), args).out);
    }
  }

  // No pad at all: the devices no family took, and the error.
  sim::FakeUsbSystem empty;
  // The scan ignores the vendors it is asked about and reports one device, which is enough to fill
  // the unsupported list.
  const pad::VendorScan scan = [](const std::set<std::uint16_t>&) {
    return base::Result<std::vector<pad::VendorDevice>>(std::vector<pad::VendorDevice>{{"1-4", 0x1189, 0x1234}});
  };
  expectGoldenDocument("none-inspect", runWith(drivers::Builtin(empty), {"--json"}, scan).out);
  expectGoldenDocument("none-change", runWith(drivers::Builtin(empty), {"led", "off", "--json"}, scan).out);
  // The second --json makes the line invalid, yet the refusal is still written as a document.
  expectGoldenDocument("json-twice", runWith(drivers::Builtin(empty), {"--json", "--json"}).out);
}

// A text from outside is written as it came, escapes and replaced bytes
// included, exactly as a JSON library writes it: every broken UTF-8
// sequence (a stray byte, an overlong form, a surrogate, a sequence cut
// short, at the end too) is one replacement character, and the byte that
// broke it off starts the next character.
TEST(JsonText, OutsideTextsAreEscapedAndBrokenUTF8IsReplaced) {
  // The expected text comes from the JSON library itself, with an indent of two, its replacing
  // error handler and a closing newline. The writer under test has to match it byte for byte.
  auto library = [](const std::string& text) {
    return json{{"error", text}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  };
  // In "\xe2\x82\xe2\x82\xac" the second 0xe2 breaks off the first sequence, so the result is one
  // replacement character and then a whole euro sign. The NUL is appended as a string of its own
  // because inside the literal it would end the text, and "\xe2\x82" "a" is split because a is a
  // hex digit.
  const std::string cases[] = {
      "plain",
      "",
      "quote \" backslash \\ slash / tab \t newline \n return \r bell \a escape \x1b nul " + std::string(1, '\0'),
      "\x7f delete, \xc2\x80 C1, \xe2\x80\xa8 line separator, \xef\xbb\xbf mark",
      "\xff", "\x80", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
      "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80",
      "\xe2\x82", "a\xe2\x82", "\xe2\x82" "a", "\xf0\x9f\x8e", "\xf0\x9f\x8e\xb9\xf0\x9f", "\xe2\x82\xe2\x82\xac",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\xf4\x8f\xbf\xbf\xee\x80\x80",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(errorDocument(base::Error(text)), library(text));
  }
  // Random bytes, weighted towards the bytes that start and continue
  // sequences; a fixed seed, so that a failure repeats.
  std::minstd_rand random(20270104);
  // The generator's result type may be wider than 32 bits, but its values stay below 2^31, so the
  // cast loses nothing.
  auto next = [&random] { return static_cast<std::uint32_t>(random()); };
  const std::uint8_t interesting[] = {0x00, 0x1f, 0x22, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                      0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so empty texts and sequences cut off by the end come up often.
    std::string text(next() % 12, '\0');
    for (char& c : text) {
      const std::uint32_t r = next() >> 8;
      // The lowest bit of r picks the source and the bits above it the byte, so the two choices do
      // not depend on each other. With r = 5, odd, the index is 2 and the byte 0x22; with r = 4
      // the byte is simply 2. sizeof gives the number of entries because each is one byte.
      c = static_cast<char>(r % 2 ? interesting[(r >> 1) % sizeof interesting] : r >> 1);
    }
    // Stops at the first mismatch, since one failing text is enough to work from.
    ASSERT_EQ(errorDocument(base::Error(text)), library(text)) << testing::PrintToString(text);
  }
}

// The names of the tool's own tables are written as they are, unescaped:
// none may hold a byte that a JSON text escapes or that is not ASCII.
TEST(JsonText, TheTablesNamesNeedNoEscape) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they are below
  // 0x20, as positive ones above 0x7f. An empty name passes.
  auto plain = [](std::string_view name) {
    return std::ranges::all_of(name, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  };
  // Walks the whole 16-bit range, so a name added to either table later is checked without a
  // change here.
  for (int usage = 0; usage <= 0xFFFF; ++usage) {
    EXPECT_TRUE(plain(base::keyName(usage))) << usage;
    EXPECT_TRUE(plain(base::mediaName(usage))) << usage;
  }
  for (int value = 0; value < 8; ++value) EXPECT_TRUE(plain(base::triggerName(value))) << value;
  for (const auto& table : {base::ModifierNameTable(), base::MouseButtonTable()}) {
    for (const base::NamedValue& row : table) EXPECT_TRUE(plain(row.Name)) << row.Name;
  }
  // Goes by the numeric values from key to firmware. A command placed before the first or after
  // the last would not be checked until these bounds are moved.
  for (int command = static_cast<int>(pad::Command::key); command <= static_cast<int>(pad::Command::firmware); ++command) {
    EXPECT_TRUE(plain(pad::CommandName(static_cast<pad::Command>(command)))) << command;
  }
}

TEST(JsonInspect, BindingsAreStructuredValues) {
  CH57Rig rig;
  const Ran ran = runWith(rig.drivers(), {"--json"});
  ASSERT_TRUE(ran.ok) << ran.err;
  EXPECT_EQ(ran.err, "");
  // The array counts from 0 and the device numbers from 1, so device 2 is at index 1.
  const json& k884x = ran.document.at("devices").at(1);
  EXPECT_EQ(k884x.at("number"), 2);
  EXPECT_EQ(k884x.at("family"), "CH57x");
  EXPECT_EQ(k884x.at("vendor_id"), "514c");
  EXPECT_EQ(k884x.at("product_id"), "8850");
  EXPECT_EQ(k884x.at("usb_path"), "1-10");
  EXPECT_EQ(k884x.at("layout"), json({{"keys", 3}, {"knobs", 1}}));
  EXPECT_EQ(k884x.at("commands"), json({"key", "mouse", "media", "macro", "led"}));
  // The whole list is compared, so the order counts too: keys first, then the knob's left, press
  // and right. Usages are plain numbers, 233 being 0xE9, and a stroke without modifiers still has
  // an empty array.
  EXPECT_EQ(k884x.at("layers"), json::parse(R"([{"layer": 1, "bindings": [
      {"control": "key1", "type": "none"},
      {"control": "key2", "type": "keystroke",
       "strokes": [{"key": "a", "usage": 4, "modifiers": ["ctrl", "shift"]}]},
      {"control": "key3", "type": "keystroke", "strokes": [
          {"key": "c", "usage": 6, "modifiers": []}, {"key": "v", "usage": 25, "modifiers": []}]},
      {"control": "knob1-left", "type": "media", "media": {"usage": 233, "name": "volumeup"}},
      {"control": "knob1-press", "type": "none"},
      {"control": "knob1-right", "type": "mouse", "mouse": {"buttons": ["left"], "x": -10, "y": 0, "wheel": 0}}
  ]}])"));
  const json& k8890 = ran.document.at("devices").at(0);
  EXPECT_EQ(k8890.at("settings_readable"), false);
  // A pad that cannot report its settings has an empty array and not a missing field, so a reader
  // can loop over layers without asking first.
  EXPECT_EQ(k8890.at("layers"), json::array());
  EXPECT_EQ(k8890.at("status"), "raw-report-only");
  // The error field is there on success as well, as null.
  EXPECT_EQ(ran.document.at("error"), nullptr);
}

// A control the pad holds nothing on reads as none, however the pad stores
// the empty binding.
TEST(JsonInspect, EmptyBindingsAreNone) {
  SayoRig rig;
  const Ran ran = runWith(rig.drivers(), {"--json"});
  // Index 1 is v1, which the rig gives no bindings. Comparing whole objects also shows that no
  // stroke or media field is left beside the type.
  for (const json& binding : ran.document.at("devices").at(1).at("layers").at(0).at("bindings")) {
    EXPECT_EQ(binding, json({{"control", binding.at("control")}, {"type", "none"}}));
  }
}

// Every field written for any family is in the manual page, and every field
// the manual page lists (but the firmware command's and doctor's, which
// doctor_test holds to the same) is written by one.
TEST(JsonFields, TheManualPageListsWhatEveryFamilyWrites) {
  // Collects the paths of every run below. The test works in both directions: check refuses a
  // written path that is not listed, and the end looks for a listed path that no run has written.
  std::set<std::string> seen;
  auto check = [&seen](const char* what, const Ran& ran) {
    SCOPED_TRACE(what);
    EXPECT_EQ(listed(undocumented(ran.document)), "");
    const std::set<std::string> paths = pathsOf(ran.document);
    seen.insert(paths.begin(), paths.end());
  };
  // Without a device in this scan the unsupported array would stay empty, and the paths of its
  // fields would never be seen.
  const pad::VendorScan scan = [](const std::set<std::uint16_t>&) {
    return base::Result<std::vector<pad::VendorDevice>>(std::vector<pad::VendorDevice>{{"1-9", 0x1189, 0x1234}});
  };
  {
    CH57Rig rig;
    check("CH57x inspection", runWith(rig.drivers(), {"--json"}, scan));
    check("CH57x change", runWith(rig.drivers(), {"key", "f13", "--device", "2", "--json"}));
  }
  {
    SayoRig rig;
    check("SayoDevice inspection", runWith(rig.drivers(), {"--json"}));
    check("SayoDevice change", runWith(rig.drivers(), {"--json", "rgb", "static", "102030", "--device", "1"}));
    // Set only after the two runs that should succeed. The apply that stops supplies the fields
    // that only an interrupted write has, such as reports_written.
    rig.v2.faults.push_back({sim::SayoRequest::Save, -1, 0, sim::SayoFaultKind::WrongCommand, {}});
    const std::string layout = testing::TempDir() + "json-fields-layout";
    std::ofstream(layout) << "key key1 f15 --layer 1\n";
    check("SayoDevice apply that stopped", runWith(rig.drivers(), {"--json", "apply", layout, "--device", "1"}));
  }
  {
    XfkeyRig rig;
    check("XFKEY inspection", runWith(rig.drivers(), {"--json"}));
    check("XFKEY change", runWith(rig.drivers(), {"trigger", "release", "--json"}));
    const std::uint8_t multi[] = {3, 0, 50, 2, 2, 0x04, 0x05};
    // Replaces just the first bytes of the image; the rest stays as the rig filled it.
    std::copy(std::begin(multi), std::end(multi), rig.pad.image.begin());
    check("XFKEY sequence", runWith(rig.drivers(), {"--json"}));
    rig.pad.image[0] = 7;
    check("XFKEY undecoded", runWith(rig.drivers(), {"--json"}));
  }
  std::set<std::string> missing;
  // The paths left to the other test: those under "examined" and "system", and "usable" by itself.
  std::set<std::string> doctor = documentedPaths("examined");
  doctor.merge(documentedPaths("system"));
  doctor.insert("usable");
  for (const std::string& path : documentedPaths()) {
    if (!path.starts_with("firmware") && !path.ends_with("restarting") && !doctor.contains(path) &&
        !seen.contains(path)) {
      missing.insert(path);
    }
  }
  // Compared as text with one path to a line, so that a failure names every missing path at once.
  EXPECT_EQ(listed(missing), "");
}

TEST(JsonChange, OutcomeAndRowsOfAChange) {
  SayoRig rig;
  // No --layer is given, and the write covers layers 1 and 2: two rows follow, the first without a
  // layer in its name.
  const Ran saved = runWith(rig.drivers(), {"key", "key2", "f13", "--device", "1", "--json"});
  ASSERT_TRUE(saved.ok) << saved.err;
  EXPECT_EQ(saved.document.at("device"), json::parse(R"j({"number": 1, "family": "SayoDevice",
      "product": "SayoDevice (8089:000c)", "vendor_id": "8089", "product_id": "000c", "usb_path": "1-2"})j"));
  EXPECT_EQ(saved.document.at("command"), "key");
  EXPECT_EQ(saved.document.at("changes"),
            json::parse(R"([{"setting": "key2", "before": "shift+a,b,c", "after": "f13"},)"
                        R"j({"setting": "key2 (layer 2)", "before": "none", "after": "f13"}])j"));
  EXPECT_EQ(saved.document.at("outcome"), "confirmed");
  EXPECT_EQ(saved.document.at("error"), nullptr);

  // Refused after the probe: nothing written, and the error is the one
  // standard error reports.
  const Ran refused = runWith(rig.drivers(), {"key", "key9", "f13", "--device", "1", "--json"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 1);
  // "untouched" promises that nothing was sent, unlike "uncertain" below. The control is refused
  // before any write.
  EXPECT_EQ(refused.document.at("outcome"), "untouched");
  ASSERT_TRUE(refused.document.at("error").is_string());
  EXPECT_NE(refused.err.find(refused.document.at("error").get<std::string>()), std::string::npos) << refused.err;

  // A write that fails once it was sent leaves the pad uncertain.
  rig.v2.faults.push_back({sim::SayoRequest::Save, -1, 0, sim::SayoFaultKind::WrongCommand, {}});
  const Ran failed = runWith(rig.drivers(), {"key", "key2", "f14", "--device", "1", "--json"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.document.at("outcome"), "uncertain");
  EXPECT_TRUE(failed.document.at("error").is_string());

  // So does one the pad acknowledged and did not keep, whose error names
  // what it holds: the records of the write before, whose save's ACK was
  // wrong.
  rig.v2.faults.clear();
  rig.v2.forgetsWrites = true;
  const Ran forgot = runWith(rig.drivers(), {"key", "key2", "f15", "--device", "1", "--json"});
  EXPECT_FALSE(forgot.ok);
  EXPECT_EQ(forgot.status, 1);
  EXPECT_EQ(forgot.document.at("outcome"), "uncertain");
  // Both rows of the change are named, each on its own line, with what the pad holds and what was
  // meant. It holds f14, so the run before did reach it although it was reported as failed.
  EXPECT_EQ(forgot.document.at("error"),
            "the pad reads back other settings than were written; no retry or rollback\n"
            "key2: the pad holds f14, not f15\n"
            "key2 (layer 2): the pad holds f14, not f15");
}

// A pad that cannot report its settings is saved, unverified.
TEST(JsonChange, AWriteNothingCanReadBackIsUnverified) {
  CH57Rig rig;
  const Ran saved = runWith(rig.drivers(), {"key", "key1", "f13", "--device", "1", "--json"});
  ASSERT_TRUE(saved.ok) << saved.err;
  EXPECT_EQ(saved.document.at("device").at("usb_path"), "1-2");
  // Not a failure: the run succeeds and has no error. The outcome only says that nothing could
  // confirm the write.
  EXPECT_EQ(saved.document.at("outcome"), "unverified");
  EXPECT_EQ(saved.document.at("error"), nullptr);
  // The same change on the pad that can be read back ends as "confirmed", so the difference lies
  // in the pad and not in the command.
  const Ran proven = runWith(rig.drivers(), {"key", "key1", "f13", "--device", "2", "--json"});
  ASSERT_TRUE(proven.ok) << proven.err;
  EXPECT_EQ(proven.document.at("outcome"), "confirmed");
}

// Every layer a pad reads back is in the document, an exported pad is its
// card's document, and an applied layout is one change's document.
TEST(JsonLayers, EveryReadableLayerAndTheExportedPad) {
  SayoRig rig;
  // Puts something on layer 2 first, so that the layers compared below are not all empty above the
  // first. The apply further down also finds this f13 as its "before".
  ASSERT_TRUE(runWith(rig.drivers(), {"key", "key1", "f13", "--layer", "2", "--device", "1", "--json"}).ok);
  const Ran listed = runWith(rig.drivers(), {"--json"});
  const json& layers = listed.document.at("devices").at(0).at("layers");
  ASSERT_EQ(layers.size(), 5u) << layers;
  EXPECT_EQ(layers.at(1).at("layer"), 2);
  EXPECT_EQ(layers.at(1).at("bindings").at(0),
            json::parse(R"({"control": "key1", "type": "keystroke",
                            "strokes": [{"key": "f13", "usage": 104, "modifiers": []}]})"));

  // The USB path 1-2 picks the same pad as device 1. Its exported layers must equal those in the
  // full listing.
  const Ran exported = runWith(rig.drivers(), {"export", "--device", "1-2", "--json"});
  ASSERT_TRUE(exported.ok) << exported.err;
  EXPECT_EQ(exported.document.at("usb_path"), "1-2");
  EXPECT_EQ(exported.document.at("layers"), layers);

  // A layout's apply is one change: its rows, and the state the pad was left in.
  auto layoutFile = [](const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return path;
  };
  // Both lines give their layer, so key2 changes in one row here, where a key command without
  // --layer gave two.
  const std::string good = layoutFile("json-layout", "key key1 f14 --layer 2\nkey key2 f13 --layer 1\n");
  const Ran applied = runWith(rig.drivers(), {"apply", good, "--device", "1-2", "--json"});
  ASSERT_TRUE(applied.ok) << applied.err;
  EXPECT_EQ(applied.document.at("command"), "apply");
  EXPECT_EQ(applied.document.at("changes"),
            json::parse(R"j([{"setting": "key1 (layer 2)", "before": "f13", "after": "f14"},
                             {"setting": "key2", "before": "shift+a,b,c", "after": "f13"}])j"));
  EXPECT_EQ(applied.document.at("outcome"), "confirmed");

  // A write that stopped uncertain says how far it came, as the text does.
  rig.v2.faults.push_back({sim::SayoRequest::Save, -1, 0, sim::SayoFaultKind::WrongCommand, {}});
  // Keys the pad does not hold yet, so there is something to write when the fault strikes.
  const std::string longer = layoutFile("json-long-layout", "key key1 f15 --layer 2\nkey key2 f16 --layer 1\n");
  const Ran stopped = runWith(rig.drivers(), {"apply", longer, "--device", "1-2", "--json"});
  EXPECT_EQ(stopped.document.at("outcome"), "uncertain");
  ASSERT_TRUE(stopped.document.contains("reports_written")) << stopped.document;
  sim::StringWriter text, textErr;
  rig.v2.faults.push_back({sim::SayoRequest::Save, -1, 0, sim::SayoFaultKind::WrongCommand, {}});
  // Again other keys, in case the stopped run was kept after all. Both layouts change the same two
  // controls, so the number of reports in the text must match the one in the document.
  const std::string again = layoutFile("json-long-layout-2", "key key1 f17 --layer 2\nkey key2 f18 --layer 1\n");
  EXPECT_FALSE(runPublic({"apply", again, "--device", "1-2"}, Streams{-1, &text, &textErr}, rig.drivers()));
  EXPECT_NE(text.str().find(fmt::format("Reports written before the failure: {}.\n",
                                        stopped.document.at("reports_written").get<int>())),
            std::string::npos)
      << text.str();
  // The field belongs to an interrupted write alone; an apply that went through leaves it out.
  EXPECT_FALSE(applied.document.contains("reports_written"));

  // A refused line is a refused command line: status 2 and the error alone.
  const std::string bad = layoutFile("json-bad-layout", "key key1 f99\n");
  const Ran refused = runWith(rig.drivers(), {"apply", bad, "--device", "1-2", "--json"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.document.size(), 1u);
  EXPECT_TRUE(refused.document.at("error").get<std::string>().starts_with(bad + ":1: ")) << refused.document;
}

TEST(JsonErrors, EveryFailureStillGivesOneDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // A line that cannot be understood ends with 2, and a valid line that finds no pad to work on
  // ends with 1.
  const Case cases[] = {
      {"refused command line", {"--json", "kye", "f13"}, 2, "unknown command \"kye\""},
      {"several pads, none chosen", {"key", "f13", "--json"}, 1, "multiple compatible devices connected"},
      {"no such pad", {"key", "f13", "--device", "7", "--json"}, 1, "device 7 not found"},
      {"json twice", {"--json", "--json"}, 2, "--json is accepted once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CH57Rig rig;
    const Ran ran = runWith(rig.drivers(), c.args);
    EXPECT_EQ(ran.status, c.status);
    ASSERT_TRUE(ran.document.is_object());
    EXPECT_EQ(ran.document.size(), 1u);
    // Only the start is compared, since a message may go on, for instance with the devices to
    // choose from.
    EXPECT_TRUE(ran.document.at("error").get<std::string>().starts_with(c.error)) << ran.document;
    // Standard error reports as without --json, after the header of a refused line.
    EXPECT_NE(ran.err.find("Error: " + c.error), std::string::npos) << ran.err;
  }
}

TEST(Unsupported, DevicesOfServedVendorsThatNoFamilyTookAreNamedAfterTheCards) {
  // Filled by the scan when it is called, to show which vendors it was asked about.
  std::set<std::uint16_t> asked;
  const pad::VendorScan scan = [&asked](const std::set<std::uint16_t>& vendors) {
    asked = vendors;
    // 1-10 and 1-2 are pads the family took; 0x046d is a vendor that no
    // family serves.
    return base::Result<std::vector<pad::VendorDevice>>(std::vector<pad::VendorDevice>{
        {"3-1", 0x514C, 0x0100}, {"1-10", 0x514C, 0x8850}, {"1-9", 0x1189, 0x1234}, {"1-2", 0x1189, 0x8890},
        {"1-4", 0x046D, 0x0100}});
  };
  CH57Rig rig;
  sim::StringWriter out, err;
  ASSERT_TRUE(runPublic({}, Streams{-1, &out, &err}, rig.drivers(), scan));
  // The scan is asked about exactly the vendors that the given drivers serve.
  EXPECT_EQ(asked, pad::VendorsOf(rig.drivers()));
  EXPECT_TRUE(asked.contains(0x1189) && asked.contains(0x514C));
  const std::string text = out.str();
  // Five devices were reported and two remain: 1-10 and 1-2 are already listed as pads, and 0x046d
  // belongs to no family. The order of the scan is not kept, as 3-1 came first and is named last.
  const std::string tail =
      "\n"
      "Also found 1189:1234 at USB path 1-9, which tessapad does not support; run \"tessapad --verbose\" and include "
      "its output when reporting it.\n"
      "Also found 514c:0100 at USB path 3-1, which tessapad does not support; run \"tessapad --verbose\" and include "
      "its output when reporting it.\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Finds the last line of the cards together with the empty line after it, so the notes cannot
  // slip in between two cards.
  EXPECT_NE(text.find("  knob1      left: media volumeup (0x00e9), press: none, right: mouse left (x=-10, y=0, "
                      "wheel=0)\n\nAlso found"),
            std::string::npos)
      << text;

  const Ran ran = runWith(rig.drivers(), {"--json"}, scan);
  // The same two devices in the same order, with ids as four lower-case hex digits in a string, so
  // that leading zeros as in 0100 survive.
  EXPECT_EQ(ran.document.at("unsupported"), json::parse(R"([
      {"vendor_id": "1189", "product_id": "1234", "usb_path": "1-9"},
      {"vendor_id": "514c", "product_id": "0100", "usb_path": "3-1"}])"));

  // Every device seen is a listed pad: the output is as without a scan.
  const pad::VendorScan taken = [](const std::set<std::uint16_t>&) {
    return base::Result<std::vector<pad::VendorDevice>>(
        std::vector<pad::VendorDevice>{{"1-10", 0x514C, 0x8850}, {"1-2", 0x1189, 0x8890}});
  };
  sim::StringWriter plainOut, plainErr, takenOut, takenErr;
  ASSERT_TRUE(runPublic({}, Streams{-1, &plainOut, &plainErr}, rig.drivers()));
  ASSERT_TRUE(runPublic({}, Streams{-1, &takenOut, &takenErr}, rig.drivers(), taken));
  EXPECT_EQ(takenOut.str(), plainOut.str());

  // A scan that fails says nothing and fails nothing.
  const pad::VendorScan broken = [](const std::set<std::uint16_t>&) {
    return base::Result<std::vector<pad::VendorDevice>>(base::Error("no sysfs"));
  };
  const Ran quiet = runWith(rig.drivers(), {"--json"}, broken);
  EXPECT_TRUE(quiet.ok);
  // A failed scan leaves an empty array, the same as a scan that finds nothing more to name.
  EXPECT_EQ(quiet.document.at("unsupported"), json::array());
}

// With no supported pad the line matters most: the device may be the
// user's pad under other ids.
TEST(Unsupported, DevicesAreNamedAlsoWhenNoPadIsFound) {
  sim::FakeUsbSystem empty;
  const pad::VendorScan scan = [](const std::set<std::uint16_t>&) {
    return base::Result<std::vector<pad::VendorDevice>>(std::vector<pad::VendorDevice>{{"1-4", 0x1189, 0x1234}});
  };
  const std::string line =
      "Also found 1189:1234 at USB path 1-4, which tessapad does not support; run \"tessapad --verbose\" and include "
      "its output when reporting it.\n";
  // The text form adds "Error: ", a full stop and a hint; the documents below hold the bare
  // message.
  const std::string error = "Error: no compatible device found.\n" + std::string(sim::kHint);
  // An inspection and a change, as both look for a pad and have to name the device when there is
  // none.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"key", "f13"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    sim::StringWriter out, err;
    base::Result<> r = runPublic(args, Streams{-1, &out, &err}, drivers::Builtin(empty), scan);
    EXPECT_EQ(ExitCode(base::ErrorOf(r)), 1);
    EXPECT_EQ(out.str(), std::string(sim::kHeader) + line);
    EXPECT_EQ(err.str(), error);
  }
  // An exported layout is the whole of standard output, so the line goes
  // to standard error.
  sim::StringWriter out, err;
  EXPECT_FALSE(runPublic({"export"}, Streams{-1, &out, &err}, drivers::Builtin(empty), scan));
  EXPECT_EQ(out.str(), "");
  // The note comes before the error, and standard output stays empty, so a layout redirected to a
  // file holds no stray text.
  EXPECT_EQ(err.str(), line + error);

  const Ran inspected = runWith(drivers::Builtin(empty), {"--json"}, scan);
  EXPECT_EQ(inspected.status, 1);
  // An inspection still has its devices array, empty here.
  EXPECT_EQ(inspected.document, json::parse(R"({"devices": [], "error": "no compatible device found",
      "unsupported": [{"vendor_id": "1189", "product_id": "1234", "usb_path": "1-4"}]})"));
  const Ran changed = runWith(drivers::Builtin(empty), {"led", "off", "--json"}, scan);
  EXPECT_EQ(changed.status, 1);
  // A change that found no pad has no device, command or outcome to report, so only the error and
  // the unsupported devices are left.
  EXPECT_EQ(changed.document, json::parse(R"({"error": "no compatible device found",
      "unsupported": [{"vendor_id": "1189", "product_id": "1234", "usb_path": "1-4"}]})"));
}

}  // namespace
}  // namespace cli

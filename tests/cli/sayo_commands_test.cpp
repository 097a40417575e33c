/*
 * Runs the tessapad command line against simulated Sayo pads and checks what it prints, which
 * requests the pad received and which bytes the pad holds afterwards. A typical test fills a
 * SayoPad, adds it to rig.sys, calls rig.run with the arguments and then asks both the rig and the
 * pad. Each run clears the output and error text, but the driver call counts and the pad's request
 * log keep growing, so tests that run twice compare sizes or use a fresh rig. The naming, lighting
 * plan and binding text tests call the driver's functions directly, without a bus. The layout
 * tests export a pad's settings as command lines, apply them again and check that a second apply
 * writes nothing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/hex.h"
#include "cli/card.h"
#include "cli/check.h"
#include "cli/entry.h"
#include "pad_rig.h"
#include "cli/layout_file.h"
#include "cli/readback.h"
#include "drivers/registry.h"
#include "sayo/driver.h"
#include "sim/commands/command_rig.h"
#include "sayo/apply.h"
#include "sayo/hidraw.h"
#include "sayo/probe.h"
#include "sayo/records.h"
#include "sim/models/sayo_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "usb/roots.h"

namespace cli {
namespace {

using sim::kHeader;
using sim::kHint;

// Builds a discovery result by hand, so that naming can be tested without a bus. An empty product
// stands for a pad that reports no product string, which makes ProductName fall back on a name
// chosen by PID.
sayo::DiscoveredCandidate pad(const std::string& path, std::uint16_t pid, const std::string& product = "") {
  sayo::DiscoveredCandidate c;
  c.PhysicalPath = path;
  c.VID = 0x8089;
  c.PID = pid;
  c.ProductName = product;
  return c;
}

// Pads plugged in whose node cannot be opened: every command that gets as
// far as a probe stops there.
struct UnreachableRig : padRig {
  // A deque because the simulated device goes on using the pad object it was added with:
  // emplace_back leaves earlier elements where they are, while a growing vector would move them.
  std::deque<sim::SayoPad> plugged;

  // The last number passed to addDevice is taken after the pad has joined the deque, so the first
  // pad gets 2, the second 3, and no two pads of one rig share it.
  void plug(const std::string& path, std::uint16_t pid, const std::string& product = "") {
    sim::SayoPad& p = plugged.emplace_back(sim::SayoPad::Mode::V2, pid);
    p.productName = product;
    sim::FakeUsbDevice& d = sys.addDevice(path, p, 1, static_cast<int>(plugged.size()) + 1);
    // Only the open fails. Discovery still finds the pad, so a command that passes the capability
    // checks shows itself by this error and not by a missing device.
    sys.failOp(sim::Op::Open, "/dev/" + d.Hidraw.at(1), EIO);
  }
};

// The PID picks the name when the pad gives none: 000c becomes "SayoDevice 2x3P" and 0003 plain
// "SayoDevice". A product string replaces that name, and the VID and PID follow in both cases as
// four hex digits each. A candidate with nothing filled in reads as 8089:000c.
TEST(SayoProductName, NamesOfEveryKind) {
  struct Case {
    sayo::DiscoveredCandidate candidate;
    const char* want;
  } cases[] = {
      {pad("1-1", 0x000C), "SayoDevice 2x3P (8089:000c)"},
      {pad("1-1", 0x0003), "SayoDevice (8089:0003)"},
      {pad("1-1", 0x0009, "CH552 Pad"), "CH552 Pad (8089:0009)"},
      {sayo::DiscoveredCandidate{}, "SayoDevice 2x3P (8089:000c)"},
      // Left as the pad gave it: whatever shows the name escapes it.
      {pad("1-1", 0x0007, "Boot\n\x1b[2Jloader"), "Boot\n\x1b[2Jloader (8089:0007)"},
  };
  // The raw name with its newline and escape character is compared here, so escaping inside
  // ProductName would fail the last case and would make the places that print the name escape it
  // twice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(sayo::ProductName(c.candidate), c.want);
  }
}

// Both outcomes end in an error, because the node cannot be opened. What tells them apart is the
// probe count: a refused command leaves it at 0, an accepted one gets to 1 and stops at the open.
TEST(SayoCapabilities, RefusalsComeBeforeThePadIsTouched) {
  const std::string p = "SayoDevice 2x3P (8089:000c)";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // "" when accepted
  };
  // Refused values stand next to accepted ones at the edge of each range: layer 6 against 5, and
  // execute, usage 0x74, against f24, usage 0x73. The macro cases follow from the slot formats.
  // Three strokes share one modifier byte, which belongs to the first stroke, so a modifier on
  // stroke 2 has no place, whereas two strokes carry a modifier byte each and "ctrl+a,shift+b"
  // fits.
  const std::vector<Case> cases{
      {{"key", "key1", "a", "--layer", "6"}, p + " supports layers 1..5 only"},
      {{"key", "key1", "a", "--layer", "5"}, ""},
      {{"key", "key1", "execute"}, p + " supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only"},
      {{"key", "key1", "f24"}, ""},
      {{"macro", "key1", "a,b,c,d"}, p + " supports up to 3 strokes per macro"},
      {{"macro", "key1", "a,shift+b,c"}, p + " does not support modifiers on strokes 2..3 of a 3-stroke macro"},
      {{"macro", "key1", "ctrl+a,shift+b"}, ""},
      {{"macro", "key1", "a,b", "--repeat", "2"}, p + " does not support --interval or --repeat"},
      {{"macro", "key1", "a,execute"}, p + " supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only"},
      {{"media", "key1", "eject"}, p + " does not support that media action"},
      {{"media", "key1", "playpause"}, ""},
      {{"media", "key1", "play"}, ""},
      {{"mouse", "key1", "left", "--wheel", "1"}, p + " does not combine mouse wheel with buttons or movement"},
      {{"mouse", "key1", "left"}, ""},
      {{"rgb", "toggle"}, p + " does not support RGB mode \"toggle\""},
      {{"rgb", "breathe", "ff0000"}, ""},
      {{"led", "off"}, p + " does not support led; use \"tessapad rgb\" instead"},
      {{"trigger", "release"}, p + " does not support trigger (key release triggers)"},
  };
  for (const Case& c : cases) {
    // The trace reads args[1], so a case added here needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    // A new rig for each case, since run does not reset the call counts and the checks below
    // expect exact totals.
    UnreachableRig rig;
    rig.plug("1-2", 0x000C);
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    if (c.want.empty()) {
      EXPECT_EQ(rig.calls.probes, 1);
      // The open error proves that the command went past the capability checks and was stopped by
      // the pad alone.
      EXPECT_EQ(ran.error().Text(), "open /dev/hidraw1: input/output error");
    } else {
      EXPECT_EQ(rig.calls.probes, 0);
      // Nothing but the header may be printed: a refusal that needs only the product ID has no
      // card to show, because nothing was read from the pad.
      EXPECT_EQ(rig.out.str(), kHeader);
      EXPECT_EQ(ran.error().Text(), c.want);
    }
    EXPECT_EQ(rig.calls.applies, 0);
  }
}

// A pad's name cannot break the error report's lines, in a refusal or in
// the list of devices to choose from.
TEST(SayoCapabilities, PadNamesAreEscapedInsideErrors) {
  // Three pads are plugged in, so the refusals for layer 6 name their pad with --device, and the
  // last command leaves it out to get the list.
  UnreachableRig rig;
  // The third name holds a backslash and letters where the second holds
  // controls: the two must not read the same. (White space around a name
  // is not its own: discovery trims it.)
  rig.plug("1-2", 0x000C, "Evil\nPad\x1b[31m");
  rig.plug("1-3", 0x0009, "Two\r\nB");
  rig.plug("1-4", 0x0009, "Two\\r\\nB");
  ASSERT_FALSE(rig.run({"key", "key1", "a", "--layer", "6", "--device", "1"}));
  // The report on the error stream wraps the error's text: "Error: " before it, a full stop after
  // a text of one line, then the hint. The newline in the name comes out as a backslash and an n,
  // and the escape character as \x1b.
  EXPECT_EQ(rig.err.str(), "Error: Evil\\nPad\\x1b[31m (8089:000c) supports layers 1..5 only.\n" + std::string(kHint));
  ASSERT_FALSE(rig.run({"key", "key1", "a", "--layer", "6", "--device", "3"}));
  // The name holds one backslash before the r and escaping doubles it, which the C++ literal
  // spells as four. Without the doubling this pad and the second one would print the same name.
  EXPECT_EQ(rig.err.str(), "Error: Two\\\\r\\\\nB (8089:0009) supports layers 1..5 only.\n" + std::string(kHint));

  ASSERT_FALSE(rig.run({"key", "key1", "a"}));
  // The choice of device comes before any probe, so the list is built from discovery alone. An
  // error of several lines gets no full stop after its last line, unlike the refusals above.
  EXPECT_EQ(rig.err.str(),
            "Error: multiple compatible devices connected; specify --device <N>:\n"
            "  --device 1  Evil\\nPad\\x1b[31m (8089:000c) (USB path 1-2)\n"
            "  --device 2  Two\\r\\nB (8089:0009) (USB path 1-3)\n"
            "  --device 3  Two\\\\r\\\\nB (8089:0009) (USB path 1-4)\n" +
                std::string(kHint));
  // The count covers all three runs of this rig, none of which may reach a pad.
  EXPECT_EQ(rig.calls.probes, 0);
}

// Builds a parsed rgb command without the parser. The mode must be one that rgbModeCode knows,
// since its result is used unchecked. Without a colour the red, green and blue settings stay
// absent, which is how a mode-only command differs from one that asks for black.
publicCommand rgbCommand(const std::string& mode, std::optional<std::array<int, 3>> colour) {
  publicCommand cmd;
  cmd.command = commandWord::rgb;
  cmd.settingChanges["rgb-mode"] = *base::rgbModeCode(mode);
  if (colour) {
    cmd.settingChanges["red"] = (*colour)[0];
    cmd.settingChanges["green"] = (*colour)[1];
    cmd.settingChanges["blue"] = (*colour)[2];
  }
  return cmd;
}

// A row appears for the mode and for the colour when they differ from the layout. When nothing
// differs one row still remains, the colour if one was given and otherwise the mode, so the list
// is never empty. Without a layout the old mode reads "write-only" and the old colour is taken to
// be #404040, so a request for that very colour gets no colour row.
TEST(SayoRGBWrite, RowsAlwaysSayWhatChanges) {
  sayo::DeviceLayout breathing;
  breathing.RGBMode = "breathe";
  breathing.RGBColour = pad::Colour{0x10, 0x20, 0x30};
  using Rows = std::vector<base::changeView>;
  struct Case {
    const char* name;
    publicCommand cmd;
    // Null stands for a pad whose settings are not known. Otherwise it points at the layout
    // declared above, which outlives the cases.
    const sayo::DeviceLayout* layout;
    Rows want;
  };
  // "off" needs no colour argument to change the colour: it blacks it out, so its colour row ends
  // in #000000. "cycle-fast" names the mode that will be read back and not the one typed, since a
  // row is a promise about the next inspection.
  const std::vector<Case> cases{
      {"mode and colour", rgbCommand("static", std::array{0xFF, 0, 0x0A}), &breathing,
       {{"lighting", "breathe", "static"}, {"colour", "#102030", "#FF000A"}}},
      {"same mode, new colour", rgbCommand("breathe", std::array{1, 2, 3}), &breathing,
       {{"colour", "#102030", "#010203"}}},
      {"nothing differs", rgbCommand("breathe", std::array{0x10, 0x20, 0x30}), &breathing,
       {{"colour", "#102030", "#102030"}}},
      {"mode only, same mode", rgbCommand("breathe", std::nullopt), &breathing, {{"lighting", "breathe", "breathe"}}},
      // Both cycles are stored as one, which reads back as the slow one.
      {"cycle-fast", rgbCommand("cycle-fast", std::nullopt), &breathing, {{"lighting", "breathe", "cycle-slow"}}},
      {"off", rgbCommand("off", std::nullopt), &breathing,
       {{"lighting", "breathe", "off"}, {"colour", "#102030", "#000000"}}},
      {"unknown pad", rgbCommand("flash", std::array{0x11, 0x22, 0x33}), nullptr,
       {{"lighting", "write-only", "flash"}, {"colour", "#404040", "#112233"}}},
      {"unknown pad, colour as assumed", rgbCommand("flash", std::array{0x40, 0x40, 0x40}), nullptr,
       {{"lighting", "write-only", "flash"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 9 is the number of lighting records. No case depends on it, and it only has to come out
    // again in the request checked below.
    auto plan = sayo::LightingPlan(changeOf(c.cmd, pad::Limits{}), 9, c.layout);
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(changeRows(plan->Rows), c.want);
    // Holds for the cases where nothing differs as well: the plan still asks for a lighting write,
    // and its single row says that the value stays.
    EXPECT_TRUE(sayo::RequestOf(*plan).Light);
    EXPECT_EQ(sayo::RequestOf(*plan).LightCount, 9);
  }
}

// Goes through NeutralBinding, so it checks the driver's translation and the shared text together.
// A binding of the right type with nothing in it must read "none" and not as an empty or zero
// action.
TEST(SayoSlotBinding, TextOfEveryActionType) {
  auto binding = [](sayo::SlotActionType type) {
    sayo::SlotBinding b;
    b.ActionType = type;
    return b;
  };
  sayo::SlotBinding strokes = binding(sayo::kActionSequence);
  // The first stroke is modifiers only and the second a key only: 0x10 is the right control bit
  // and 0x05 the usage of b, which gives "rctrl,b". The modifier side is kept, so right control
  // does not read as ctrl.
  strokes.Strokes = {{0x10, 0}, {0, 0x05}};
  sayo::SlotBinding media = binding(sayo::kActionMedia);
  media.MediaUsage = 0x00E9;
  sayo::SlotBinding mouse = binding(sayo::kActionMouse);
  // The action is named "drag", yet the text shows button and movement: buttons 1 is left, then x
  // -10, y 5 and wheel 0.
  mouse.Mouse = {"drag", 1, -10, 5, 0};
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(strokes)), "rctrl,b");
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(media)), "media volumeup (0x00e9)");
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(mouse)), "mouse left (x=-10, y=5, wheel=0)");
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(binding(sayo::kActionKeystroke))), "none");
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(binding(sayo::kActionMedia))), "none");
  EXPECT_EQ(formatBinding(sayo::NeutralBinding(binding(4))), "none");
}

using Mode = sim::SayoPad::Mode;
using sim::SayoFaultKind;
using sim::SayoRequest;

using SayoRig = padRig;

// The reports a pad acknowledged of a write: its record writes and saves.
int acknowledged(const sim::SayoPad& pad) {
  // One changed key record gives 2, its write and the save, however many of its layers changed. A
  // lighting change on a pad with five lighting records gives 6. Queries are not counted, so the
  // total does not depend on how much a run reads.
  int n = 0;
  for (const auto& [request, index] : pad.requests()) {
    n += request == sim::SayoRequest::KeyWrite || request == sim::SayoRequest::LightWrite ||
         request == sim::SayoRequest::Save;
  }
  return n;
}

// The payload's meaning depends on the kind. Kind 0 is a modifier byte and a key; kind 1 one
// modifier byte and up to three keys; kind 2 buttons, x, y and wheel as signed bytes, so 0xFF is
// -1; kind 3 a media code in the first byte; kind 4 two pairs of modifier and key. For example
// kind 4 with 01 06 01 19 is ctrl+c,ctrl+v.
sim::SayoSlot slot(std::uint8_t kind, std::array<std::uint8_t, 4> payload) { return {kind, payload}; }

// Key types 0, 0, 1, 2, 0: key1, knob1 (press, left, right), key2, with a
// binding of every kind on layer 1 and lighting record 0 breathing #102030.
void boundPad(sim::SayoPad& pad) {
  // The first number of a key is its record type: 1 turns left, 2 turns right, and 0 serves both a
  // key and a knob's press. The order passed to setKeys gives the record index, so the press is
  // record 1, left 2, right 3 and key2 is record 4 and not 1. Only layer 1 is filled, which is why
  // a write without --layer shows "none" as the old value of layer 2.
  sim::SayoKey key1{0, {slot(0, {0x03, 0x04, 0, 0})}};
  sim::SayoKey press{0, {slot(3, {12, 0, 0, 0})}};
  sim::SayoKey left{1, {slot(2, {0, 0, 0, 0xFF})}};
  sim::SayoKey right{2, {slot(4, {0x01, 0x06, 0x01, 0x19})}};
  sim::SayoKey key2{0, {slot(1, {0x02, 0x04, 0x05, 0x06})}};
  pad.setKeys({key1, press, left, right, key2});
  // Five identical records, so a test can tell when a write reached only some of them.
  std::vector<sim::SayoLight> lights(5, sim::SayoLight{2, 0, 0x10, 0x20, 0x30});
  pad.setLights(lights);
}

// The card of a boundPad at 1-2.
const std::string kBoundCard =
    "[1] SayoDevice (8089:000c)\n"
    "  USB path   1-2\n"
    "  Layout     2 keys, 1 knob\n"
    "  Supports   key, mouse, media, macro, rgb, firmware\n"
    "  key1       ctrl+shift+a\n"
    "  key2       shift+a,b,c\n"
    "  knob1      left: mouse none (x=0, y=0, wheel=-1), press: media playpause (0x00cd), right: ctrl+c,ctrl+v\n"
    "  Mode       breathe\n"
    "  Colour     #102030\n";

// The node the driver opens for this device, the same one UnreachableRig makes fail. Faults and
// locks placed on it therefore hit the command's own traffic.
std::string node(const sim::FakeUsbDevice& device) { return "/dev/" + device.Hidraw.at(1); }

// The devices are added out of order on purpose of the check: 1-10 must come last, since the parts
// of a USB path compare as numbers, while a text comparison would put it before 1-2. The
// bootloader's reply carries the version as 02 07, which is 2 * 256 + 7 = 519, and the model as 01
// 03.
TEST(SayoInspect, CardsOfBothGenerationsAndOfABootloader) {
  SayoRig rig;
  sim::SayoPad v2(Mode::V2, 0x000C);
  boundPad(v2);
  sim::SayoPad v1(Mode::V1, 0x0003);
  v1.productName = "";
  sim::SayoPad boot(Mode::Bootloader, 0x0007);
  rig.sys.addDevice("1-10", boot, 1, 9);
  rig.sys.addDevice("1-2", v2, 1, 7);
  rig.sys.addDevice("1-3", v1, 1, 8);

  auto ran = rig.run({});
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(rig.out.str(), std::string(kHeader) + kBoundCard +
                              "\n"
                              "[2] SayoDevice (8089:0003)\n"
                              "  USB path   1-3\n"
                              "  Layout     6 keys\n"
                              "  Supports   key, mouse, media, macro, rgb, firmware\n"
                              "  key1       none\n"
                              "  key2       none\n"
                              "  key3       none\n"
                              "  key4       none\n"
                              "  key5       none\n"
                              "  key6       none\n"
                              "  Mode       static\n"
                              "  Colour     #404040\n"
                              "\n"
                              "[3] Bootloader (8089:0007)\n"
                              "  USB path   1-10\n"
                              "  Layout     Bootloader recovery mode\n"
                              "  Model      0x0103, version 519 (0x0207), CHECK_FW reply 02 00 00 02 07 01 03 00\n"
                              "  Supports   firmware\n"
                              "  Settings   Bootloader mode - run \"tessapad firmware update --device 3\" to recover\n");
  EXPECT_EQ(rig.err.str(), "");
  // Inspection must close what it opened, on the bootloader as on the working pads.
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// A record outside one layer slot range and its checksum bytes.
sim::Bytes outside(const sim::Bytes& record, std::vector<std::pair<std::size_t, std::size_t>> ranges) {
  // Ranges are half open, so {2, 4} drops bytes 2 and 3. What is left is joined without gaps, so
  // two results can be compared only when they were made with the same ranges.
  sim::Bytes kept;
  for (std::size_t i = 0; i < record.size(); ++i) {
    bool in = false;
    for (auto [from, to] : ranges) in = in || (i >= from && i < to);
    if (!in) kept.push_back(record[i]);
  }
  return kept;
}

// Adds the record's little-endian 16-bit words, leaving out the one at offset 2 that holds the
// checksum itself, and compares the low 16 bits. In 21 12 32 12 04 00 0d 00 the words 0x1221 +
// 0x0004 + 0x000d make 0x1232, which is stored as 32 12. The record must have an even length of at
// least four bytes, since r[i + 1] is read without a check.
bool v2ChecksumRight(const sim::Bytes& r) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < r.size(); i += 2) {
    if (i != 2) sum += r[i] | (r[i + 1] << 8);
  }
  return (sum & 0xFFFF) == static_cast<unsigned>(r[2] | (r[3] << 8));
}

// "knob-press" is the short name of knob1's press, record 1 of boundPad. The test follows one
// change through each stage: the rows, the number of reports, the bytes of the record and the card
// of a second run.
TEST(SayoWrite, KnobPressLandsOnItsRecordAndTheNextCardShowsIt) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  boundPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  // A copy, because the records are compared with the pad's own after the run has changed them.
  const std::vector<sim::Bytes> before = pad.keyRecords();

  auto ran = rig.run({"key", "knob-press", "ctrl+f13"});
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(rig.out.str(), std::string(kHeader) + kBoundCard +
                              "Changes:\n"
                              "  knob-press: media playpause (0x00cd) -> ctrl+f13\n"
                              "  knob-press (layer 2): none -> ctrl+f13\n"
                              "Settings saved to SayoDevice.\n");
  // Two rows but one record write: layers 1 and 2 live in the same record, so both go out together
  // and the save is the second report.
  EXPECT_EQ(acknowledged(pad), 2);
  EXPECT_EQ(pad.saves(), 1);

  // Record 1 changed in layer slots 1 and 2 (no layer was named) and in its
  // checksum, and nowhere else; every other record is as it was.
  const std::vector<sim::Bytes>& after = pad.keyRecords();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    if (i != 1) {
      EXPECT_EQ(after[i], before[i]);
      continue;
    }
    // Bytes 2 and 3 are the checksum. Layer slots take eight bytes each from offset 24, so layers
    // 1 and 2 end before offset 40, and layer 3 would begin there.
    EXPECT_EQ(outside(after[i], {{2, 4}, {24, 40}}), outside(before[i], {{2, 4}, {24, 40}}));
    // Each slot is its kind, three zero bytes and the four payload bytes. Kind 0 with 01 68 is
    // ctrl and f13, and it stands twice because the default layer is written to both slots.
    EXPECT_EQ(base::SpacedHex(std::span(after[i]).subspan(24, 16)),
              "00 00 00 00 01 68 00 00 00 00 00 00 01 68 00 00");
    EXPECT_TRUE(v2ChecksumRight(after[i]));
  }

  // The second run's output replaces the first's, so this finds the new binding on a card made
  // from a fresh read and not in the change rows.
  ASSERT_TRUE(rig.run({}));
  EXPECT_NE(rig.out.str().find("  knob1      left: mouse none (x=0, y=0, wheel=-1), press: ctrl+f13, right: "
                               "ctrl+c,ctrl+v\n"),
            std::string::npos)
      << rig.out.str();
}

// Compares both ends of a write: the rows the user sees and the raw slot the pad holds. Layer 1
// has no suffix in the rows. A command without --layer has a second row for layer 2, and one that
// names a layer has exactly one row.
TEST(SayoWrite, RowsAndSlotsOfEveryCommand) {
  struct Case {
    const char* name;
    Mode mode;
    std::vector<std::string> args;
    std::string rows;
    int index, layer;  // the slot that must hold the new binding
    sim::SayoSlot want;
  };
  // The index is the record and not the key's number, so key2 is 4 and the left turn 2. Mouse
  // movement is stored as signed bytes: x -5 becomes 0xFB, which is 256 - 5. Media actions are
  // stored as the pad's own codes, 10 for volumeup and 12 for playpause, while the rows show the
  // usage numbers.
  const std::vector<Case> cases{
      {"key on layer 3", Mode::V2, {"key", "key2", "a", "--layer", "3"}, "  key2 (layer 3): none -> a\n", 4, 3,
       slot(0, {0, 0x04, 0, 0})},
      {"macro of two strokes", Mode::V2, {"macro", "key1", "ctrl+c,ctrl+v"},
       "  key1: ctrl+shift+a -> ctrl+c,ctrl+v\n  key1 (layer 2): none -> ctrl+c,ctrl+v\n",
       0, 1, slot(4, {0x01, 0x06, 0x01, 0x19})},
      {"macro of three strokes, layer 1 named", Mode::V1, {"macro", "key2", "shift+x,y,z", "--layer", "1"},
       "  key2: shift+a,b,c -> shift+x,y,z\n", 4, 1, slot(1, {0x02, 0x1B, 0x1C, 0x1D})},
      {"media", Mode::V1, {"media", "knob-left", "volumeup"},
       "  knob-left: mouse none (x=0, y=0, wheel=-1) -> media volumeup (0x00e9)\n"
       "  knob-left (layer 2): none -> media volumeup (0x00e9)\n",
       2, 1, slot(3, {10, 0, 0, 0})},
      // The two share the pad's one code, so the row names the one read back.
      {"play is written as playpause", Mode::V2, {"media", "knob1-right", "play", "--layer", "5"},
       "  knob1-right (layer 5): none -> media playpause (0x00cd)\n", 3, 5, slot(3, {12, 0, 0, 0})},
      {"mouse drag", Mode::V2, {"mouse", "key2", "left", "--x", "-5", "--y", "3"},
       "  key2: shift+a,b,c -> mouse left (x=-5, y=3, wheel=0)\n  key2 (layer 2): none -> mouse left (x=-5, y=3, wheel=0)\n", 4, 1, slot(2, {0x01, 0xFB, 0x03, 0})},
      {"mouse wheel", Mode::V1, {"mouse", "key1", "wheelup"},
       "  key1: ctrl+shift+a -> mouse none (x=0, y=0, wheel=1)\n  key1 (layer 2): none -> mouse none (x=0, y=0, wheel=1)\n",
       0, 1, slot(2, {0, 0, 0, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SayoRig rig;
    sim::SayoPad pad(c.mode, c.mode == Mode::V2 ? 0x000C : 0x0003);
    boundPad(pad);
    rig.sys.addDevice("1-2", pad, 1, 7);
    auto ran = rig.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n" + c.rows + "Settings saved to SayoDevice.\n")) << rig.out.str();
    // Layers count from 1 here. When a command writes two layers only the one in the table is
    // compared; the other is covered by its row.
    EXPECT_EQ(pad.slot(c.index, c.layer), c.want);
    EXPECT_EQ(pad.saves(), 1);
  }
}

// A macro the pad would store as another is refused after the read-only
// probe and before any report goes out.
TEST(SayoWrite, AMacroThatWouldReadBackAsAnotherIsRefusedBeforeAnyWrite) {
  // "ctrl,a,b" has three strokes, and the three-stroke slot has a single modifier byte. A first
  // stroke without a key would leave ctrl in that byte, where it reads as held with the stroke
  // after it. The command is refused, because the pad would otherwise read back as something its
  // rows did not say.
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  boundPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  const std::vector<sim::Bytes> before = pad.keyRecords();
  // The number of reports one inspection sends, used as a yardstick: the pad's log keeps growing,
  // so after the refused run it must hold exactly twice as many. The check inside the lambda is an
  // EXPECT because an ASSERT returns without a value and would not compile in a lambda that
  // returns one.
  const std::size_t probeReports = [&] {
    EXPECT_TRUE(rig.run({}));
    return pad.received().size();
  }();

  auto ran = rig.run({"macro", "key1", "ctrl,a,b"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(rig.out.str(), kHeader);
  EXPECT_EQ(rig.err.str(),
            "Error: stroke 1 (ctrl) holds modifiers only, and a SayoDevice 3-stroke binding "
            "would merge it into the stroke after it; write ctrl+a,b to press them together.\n" +
                std::string(kHint));
  EXPECT_EQ(rig.calls.applies, 0);
  EXPECT_EQ(pad.saves(), 0);
  EXPECT_EQ(pad.keyRecords(), before);
  EXPECT_EQ(pad.received().size(), 2 * probeReports);  // the probe's queries alone

  // The form the error recommends has two strokes, which carry a modifier byte each, so it is
  // accepted and reads back as typed.
  ASSERT_TRUE(rig.run({"macro", "key1", "ctrl+a,b"}));
  ASSERT_TRUE(rig.run({}));
  EXPECT_NE(rig.out.str().find("  key1       ctrl+a,b\n"), std::string::npos) << rig.out.str();
}

// The pad has several lighting records but the command line shows one lighting setting, so a
// change must reach all of them or the pad would light unevenly. Both generations run the same
// steps and differ only in record layout and framing.
TEST(SayoWrite, LightingRewritesEveryRecordThenSaves) {
  for (Mode mode : {Mode::V2, Mode::V1}) {
    SCOPED_TRACE(mode == Mode::V2 ? "v2" : "v1");
    SayoRig rig;
    sim::SayoPad pad(mode, mode == Mode::V2 ? 0x000C : 0x0003);
    boundPad(pad);
    rig.sys.addDevice("1-2", pad, 1, 7);
    const std::vector<sim::Bytes> before = pad.lightRecords();
    const bool v2 = mode == Mode::V2;

    // Starts from boundPad's breathing #102030, so both the mode and the colour get a row.
    auto ran = rig.run({"rgb", "flash", "0000ff"});
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                        "  lighting: breathe -> flash\n"
                                        "  colour: #102030 -> #0000FF\n"
                                        "Settings saved to SayoDevice.\n"))
        << rig.out.str();
    // Each record must be equal to the new value. Checking record 0 alone would miss a write that
    // stops after the record the probe reads.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pad.light(i), (sim::SayoLight{8, 1, 0, 0, 0xFF})) << i;
    // Outside the lighting bytes, the write-back flag and the checksum, every
    // record is as the pad gave it.
    const std::vector<std::pair<std::size_t, std::size_t>> changed =
        v2 ? std::vector<std::pair<std::size_t, std::size_t>>{{2, 4}, {24, 32}}
           : std::vector<std::pair<std::size_t, std::size_t>>{{3, 4}, {5, 12}, {56, 57}};
    // The sizes must match before the loop, which walks the old list and indexes the new one.
    ASSERT_EQ(pad.lightRecords().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(outside(pad.lightRecords()[i], changed), outside(before[i], changed)) << i;
    }
    EXPECT_EQ(pad.saves(), 1);
    EXPECT_EQ(acknowledged(pad), 6);
    // The save follows the writes of five records (each but record 0, which
    // the probe read, read just before it), and each record is read back
    // once after it.
    ASSERT_GE(pad.received().size(), 16u);
    // The last five reports are the read-back of the five records, so the save is the sixth from
    // the end. The size check above keeps this subtraction from going below zero.
    const sim::Bytes& save = pad.received()[pad.received().size() - 6];
    EXPECT_EQ(base::SpacedHex(std::span(save).first(v2 ? 8 : 6)),
              v2 ? "21 12 32 12 04 00 0d 00" : "02 04 02 72 96 10");
    for (std::size_t i = 0; i < 5; ++i) {
      // The request log runs in step with the raw report log, so a position in one can be used in
      // the other. The five read-backs are expected in index order.
      EXPECT_EQ(pad.requests()[pad.received().size() - 5 + i], std::make_pair(sim::SayoRequest::LightQuery, int(i)));
    }

    // A mode without a colour keeps each record's colour.
    ASSERT_TRUE(rig.run({"rgb", "cycle-slow"}));
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  lighting: flash -> cycle-slow\nSettings saved to SayoDevice.\n"))
        << rig.out.str();
    // The colour bytes are still 0000FF from the run before, on the last record too, which shows
    // that a mode-only command builds each record from what the pad holds.
    EXPECT_EQ(pad.light(4), (sim::SayoLight{4, 0, 0, 0, 0xFF}));
  }
}

// Each case breaks one exchange and checks three things: the error names the step, the closing
// lines say the pad's state is uncertain, and the save count shows how far the run came. Report
// numbers in the errors count from 1 in sending order, so for a single key change the record is
// report 1 and the save is report 2.
TEST(SayoWrite, VerdictAtEveryFailurePoint) {
  const std::string untouched = "Stopped before settings upload.\nStop. No automatic retry or rollback.\n";
  const std::string uncertain =
      "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(SayoRig&, sim::SayoPad&, sim::FakeUsbDevice&)> fault;
    bool attempted;
    std::string error;
    // Counted by the pad and not by the acknowledgement: when only the save's ACK is bad the pad
    // has saved, so this is 1 although the run fails.
    int saves;
  };
  const std::vector<Case> cases{
      // The probe read the key records and lighting record 0; the other
      // lighting records are read just before they are written.
      {"read-before-write unanswered",
       {"rgb", "static", "ff0000"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // The fields are the request, the record index, how many matching requests pass first,
         // the kind of fault and a reply. Here one query of lighting record 1 passes and the next,
         // made just before its write, gets no answer. Record 0 has been written by then, so the
         // verdict is already uncertain although nothing was saved.
         p.faults.push_back({SayoRequest::LightQuery, 1, 1, SayoFaultKind::Silent, {}});
       },
       true, "read-before-write report 2 reply: connection timed out", 0},
      {"read-before-write for the wrong index",
       {"rgb", "static", "ff0000"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // A reply for another record has to be refused: the write keeps the bytes it does not
         // change from this reply, so accepting it would copy one record's contents into another.
         p.faults.push_back({SayoRequest::LightQuery, 1, 1, SayoFaultKind::WrongIndex, {}});
       },
       true, "invalid read-before-write report 2 reply", 0},
      {"record ACK lost",
       {"key", "key1", "b"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // The index -1 matches whichever record is written. Without an ACK the program cannot
         // know whether the record was stored, so it stops there and sends no save.
         p.faults.push_back({SayoRequest::KeyWrite, -1, 0, SayoFaultKind::Silent, {}});
       },
       true, "read report 1 ACK: connection timed out", 0},
      {"save ACK invalid",
       {"key", "key1", "b"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         p.faults.push_back({SayoRequest::Save, -1, 0, SayoFaultKind::WrongCommand, {}});
       },
       true, "invalid report 2 ACK", 1},
      {"third lighting record refused",
       {"rgb", "static", "ff0000"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // Lighting record 2 is the third report. The two records before it have been written and
         // stay so, because nothing is rolled back, and the missing save shows in the count of 0.
         p.faults.push_back({SayoRequest::LightWrite, 2, 0, SayoFaultKind::EndFlag, {}});
       },
       true, "invalid report 3 ACK", 0},
      // After the save: the probe's query, then the read back.
      {"read-back unanswered",
       {"key", "key1", "b"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // Two earlier queries of key record 0 pass, so the silence falls on the read-back. The
         // settings are saved by then, but the run still fails, since success means that the pad
         // was seen to hold them.
         p.faults.push_back({SayoRequest::KeyQuery, 0, 2, SayoFaultKind::Silent, {}});
       },
       true, "read-back report 1 reply: connection timed out", 1},
      {"read-back of another record",
       {"rgb", "static", "ff0000"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         // Lighting record 4 is the fifth report read back. Its reply arrives but belongs to
         // another record, so it proves nothing about the one that was asked for and counts as a
         // failure.
         p.faults.push_back({SayoRequest::LightQuery, 4, 2, SayoFaultKind::WrongIndex, {}});
       },
       true, "invalid read-back report 5 reply", 1},
      {"a pad that acknowledges and forgets",
       {"key", "key1", "b"},
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) { p.forgetsWrites = true; },
       true,
       "the pad reads back other settings than were written; no retry or rollback\n"
       "key1: the pad holds ctrl+shift+a, not b\n"
       "key1 (layer 2): the pad holds none, not b",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SayoRig rig;
    sim::SayoPad pad(Mode::V2, 0x000C);
    boundPad(pad);
    sim::FakeUsbDevice& device = rig.sys.addDevice("1-2", pad, 1, 7);
    // The fault is set after the pad is plugged in and before the run. A fault on a node could not
    // be set earlier, since the node's name comes from the added device.
    c.fault(rig, pad, device);
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_TRUE(rig.out.str().ends_with(c.attempted ? uncertain : untouched)) << rig.out.str();
    EXPECT_EQ(pad.saves(), c.saves);
  }
}

// The node stays locked from the probe to the read-back: a second run that
// tries to write in between is refused before it sends a byte, and the
// first run's change is the one the pad holds; a node locked before the
// run refuses it the same way.
TEST(SayoWrite, TheNodeIsLockedFromTheProbeToTheReadBack) {
  // The lock has to cover the whole span: were it released between the probe and the write,
  // another run could change a record that this run is about to write back from its older copy.
  const std::string inUse =
      "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily "
      "unavailable); try again when it has finished";
  for (Mode mode : {Mode::V2, Mode::V1}) {
    SCOPED_TRACE(mode == Mode::V2 ? "v2" : "v1");
    SayoRig rig;
    sim::SayoPad pad(mode, mode == Mode::V2 ? 0x000C : 0x0003);
    boundPad(pad);
    sim::FakeUsbDevice& device = rig.sys.addDevice("1-2", pad, 1, 7);
    std::optional<base::Result<>> second;
    std::string secondOut;
    std::size_t before = 0;
    // The watched drivers call this between the first run's probe and its write. The second run is
    // given its own writers, since rig.run would clear the output of the run still in progress,
    // and unwatched drivers, so it neither adds to the counts nor enters this hook again.
    rig.calls.beforeWrite = [&] {
      sim::StringWriter out, err;
      before = pad.received().size();
      second = runPublic({"key", "key1", "c"}, Streams{-1, &out, &err}, drivers::Builtin(rig.sys));
      secondOut = out.str();
      EXPECT_EQ(pad.received().size(), before) << "the second run reached the pad";
    };
    ASSERT_TRUE(rig.run({"key", "key1", "b"})) << rig.err.str();
    EXPECT_TRUE(rig.out.str().ends_with("Settings saved to SayoDevice.\n")) << rig.out.str();
    // An empty optional would mean that the hook was never called and that the checks below had
    // nothing to look at.
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().Text(), inUse);
    EXPECT_TRUE(secondOut.ends_with("Stopped before settings upload.\nStop. No automatic retry or rollback.\n"))
        << secondOut;
    // 0x05 is b, the first run's key. The second run asked for c, which would be 0x06.
    EXPECT_EQ(pad.slot(0, 1), slot(0, {0, 0x05, 0, 0}));
    EXPECT_EQ(rig.sys.openDescriptors(), 0);

    // The hook refers to locals of this pass of the loop and would start a nested run, so it is
    // removed before the next command.
    rig.calls.beforeWrite = nullptr;
    // Takes the lock as another program would, before the run starts. The descriptor has to be
    // given back with closeHeld at the end.
    const int held = rig.sys.holdLock(node(device));
    const std::size_t sent = pad.received().size();
    auto refused = rig.run({"key", "key1", "c"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), inUse);
    // No bytes at all may go out, queries included: a query sent while another program talks to
    // the pad could mix the two programs' replies.
    EXPECT_EQ(pad.received().size(), sent);
    rig.sys.closeHeld(held);
  }
}

// These refusals need the probe, because only the pad can tell how many keys and knobs it has or
// that it is in its bootloader. That is why the probe count is 1 here and 0 for the capability
// refusals. The output still ends at the header, without a card.
TEST(SayoWrite, RefusalsAfterTheProbePrintNothingForThePad) {
  struct Case {
    const char* name;
    Mode mode;
    std::uint16_t pid;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"bootloader", Mode::Bootloader, 0x0007, {"key", "key1", "a"},
       "Bootloader (8089:0007) is in bootloader mode, run \"tessapad firmware update --device 1\" to recover"},
      {"bootloader, lighting", Mode::Bootloader, 0x0006, {"rgb", "off"},
       "Bootloader (8089:0006) is in bootloader mode, run \"tessapad firmware update --device 1\" to recover"},
      {"key beyond the layout", Mode::V2, 0x000C, {"key", "key3", "a"},
       "SayoDevice (8089:000c) has 2 keys; key3 is not available"},
      {"second knob", Mode::V2, 0x000C, {"key", "knob2-left", "a"},
       "SayoDevice (8089:000c) has 1 knob(s); knob2-left is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SayoRig rig;
    sim::SayoPad pad(c.mode, c.pid);
    // The bootloader cases use the pad as constructed, since no key or lighting record takes part
    // in them.
    if (c.mode != Mode::Bootloader) boundPad(pad);
    rig.sys.addDevice("1-2", pad, 1, 7);
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_EQ(rig.out.str(), kHeader);
    EXPECT_EQ(rig.calls.probes, 1);
    EXPECT_EQ(rig.calls.applies, 0);
  }
}

// The lines of a failed probe: its status, the report descriptor it read,
// and the bytes of the first reply (inputBytes < 0: none shown).
std::string probeFailure(const std::string& status, const sim::Bytes& descriptor, int inputBytes = -1,
                         const std::string& inputHex = "") {
  // With inputBytes at 0 both input lines appear, the hex one empty, which is how a probe that got
  // no reply looks. With -1 both are left out. The descriptor's size is derived from its bytes, so
  // the two lines cannot disagree.
  std::string lines = "  Status     " + status + "\n" + "  Descriptor bytes\n             " + std::to_string(descriptor.size()) +
                      "\n" + "  Descriptor hex\n             " + base::HexEncode(descriptor) + "\n";
  if (inputBytes >= 0) lines += "  Input bytes\n             " + std::to_string(inputBytes) + "\n  Input hex  " + inputHex + "\n";
  return lines;
}

// A write command that cannot read the pad must stop before it plans anything, since the rows and
// the records to write both come from the probe. It shows the bytes it did read and ends with the
// verdict that no upload was begun.
TEST(SayoWrite, AFailedProbeShowsItsBytesAndWritesNothing) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V1, 0x0003);
  // The first info query goes unanswered and is not repeated, so the pad has received a single
  // report by the end.
  pad.faults.push_back({SayoRequest::Info, -1, 0, SayoFaultKind::Silent, {}});
  rig.sys.addDevice("1-2", pad, 1, 7);
  auto ran = rig.run({"key", "key1", "a"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Text(), "read 0x00 info reply: connection timed out");
  // No "Supports" here: the write path shows only what the probe read.
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] SayoDevice (8089:0003)\n"
                              "  USB path   1-2\n" +
                              probeFailure("get-report-failed", sim::sayoV1ReportDescriptor(), 0) +
                              "Stopped before settings upload.\nStop. No automatic retry or rollback.\n");
  EXPECT_EQ(rig.calls.applies, 0);
  EXPECT_EQ(pad.received().size(), 1u);  // the info query alone
}

// Inspection prints what it has even when it fails, and returns the error as well. Unlike a failed
// write command it shows the "Supports" line, which depends on the product and not on the probe.
TEST(SayoInspect, FailedProbesShowWhatWasRead) {
  const std::string supports = "  Supports   key, mouse, media, macro, rgb, firmware\n";
  struct Case {
    const char* name;
    Mode mode;
    std::uint16_t pid;
    std::function<void(SayoRig&, sim::SayoPad&, sim::FakeUsbDevice&)> fault;
    std::string card;  // after the USB path
    std::string error;
  };
  // A missing reply shows 0 input bytes, while a reply cut short shows the 10 bytes that came, 20
  // hex digits. A node that fails only on closing still gives the full card, as everything had
  // been read, with a status line added. For the nonsense bootloader reply the bytes stand in the
  // error and no input lines are printed.
  const std::vector<Case> cases{
      {"first key query unanswered", Mode::V2, 0x000C,
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         p.faults.push_back({SayoRequest::KeyQuery, 0, 0, SayoFaultKind::Silent, {}});
       },
       supports + probeFailure("get-report-failed", sim::sayoV2ReportDescriptor(), 0),
       "read 0x10 key 0 reply: connection timed out"},
      {"first key reply cut short", Mode::V2, 0x000C,
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         p.faults.push_back({SayoRequest::KeyQuery, 0, 0, SayoFaultKind::Cut, {}});
       },
       supports + probeFailure("invalid-report", sim::sayoV2ReportDescriptor(), 10, "2112e8f23c001000a800"),
       "invalid 0x10 key 0 reply"},
      {"node does not close", Mode::V2, 0x000C,
       [](SayoRig& r, sim::SayoPad&, sim::FakeUsbDevice& d) { r.sys.failOp(sim::Op::Close, node(d), EIO); },
       "  Layout     2 keys, 1 knob\n"
       "  Supports   key, mouse, media, macro, rgb, firmware\n"
       "  key1       ctrl+shift+a\n"
       "  key2       shift+a,b,c\n"
       "  knob1      left: mouse none (x=0, y=0, wheel=-1), press: media playpause (0x00cd), right: ctrl+c,ctrl+v\n"
       "  Mode       breathe\n"
       "  Colour     #102030\n"
       "  Status     close-failed\n",
       "close: input/output error"},
      {"bootloader dropped off the bus", Mode::Bootloader, 0x0007,
       [](SayoRig& r, sim::SayoPad&, sim::FakeUsbDevice& d) { r.sys.failOp(sim::Op::ReadHidraw, node(d), EPROTO); },
       "  Supports   firmware\n" + probeFailure("get-report-failed", sim::sayoBootloaderReportDescriptor(), 0) +
       "  Detail     read 0x00 info reply: protocol error\n"
       "Device is restarting. Wait a few seconds and run tessapad again.\n"
       "If it stays in bootloader mode, run tessapad firmware update --device 1 to "
       "recover.\n",
       "SayoDevice at USB path 1-2 did not answer in bootloader mode"},
      {"bootloader answers nonsense", Mode::Bootloader, 0x0007,
       [](SayoRig&, sim::SayoPad& p, sim::FakeUsbDevice&) {
         p.faults.push_back({SayoRequest::CheckFW, -1, 0, SayoFaultKind::Reply, sim::Bytes{0x02, 0x09, 0x09}});
       },
       "  Supports   firmware\n" + probeFailure("invalid-report", sim::sayoBootloaderReportDescriptor()),
       "invalid bootloader CHECK_FW reply (reply 02 09 09)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SayoRig rig;
    sim::SayoPad pad(c.mode, c.pid);
    if (c.mode != Mode::Bootloader) boundPad(pad);
    sim::FakeUsbDevice& device = rig.sys.addDevice("1-2", pad, 1, 7);
    c.fault(rig, pad, device);
    auto ran = rig.run({});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.error);
    // The expected heading knows the two product IDs used in the table: 000c, and 0007 for
    // anything else. A case with another ID needs this expression extended.
    EXPECT_EQ(rig.out.str(), std::string(kHeader) + "[1] " + (c.mode == Mode::Bootloader ? "Bootloader" : "SayoDevice") +
                                 " (8089:" + (c.pid == 0x000C ? "000c" : "0007") + ")\n  USB path   1-2\n" + c.card);
  }
}

// The pad chooses its product string: it is escaped once on its card, in
// its closing line, and in the list of devices to choose from. The second
// pad's name is the first one's escaped form spelt out in backslashes and
// letters, so the two read apart only when the backslash is escaped too.
TEST(SayoInspect, ProductStringsAreEscapedEverywhere) {
  // The two pads also differ in generation, so the escaping is seen to work on both.
  SayoRig rig;
  sim::SayoPad evil(Mode::V2, 0x000C);
  evil.productName = "Pad\n\x1b[31mred";
  sim::SayoPad twin(Mode::V1, 0x0003);
  twin.productName = "Pad\\n\\x1b[31mred";
  rig.sys.addDevice("1-2", evil, 1, 7);
  rig.sys.addDevice("1-3", twin, 1, 8);

  ASSERT_TRUE(rig.run({}));
  // Only one level of escaping may show. A name escaped in two places would have its backslashes
  // doubled here and look like the second pad's.
  EXPECT_TRUE(rig.out.str().starts_with(std::string(kHeader) + "[1] Pad\\n\\x1b[31mred (8089:000c)\n")) << rig.out.str();
  EXPECT_NE(rig.out.str().find("\n[2] Pad\\\\n\\\\x1b[31mred (8089:0003)\n"), std::string::npos) << rig.out.str();

  // Two pads and no --device, so the command is refused and the list shows both names side by
  // side.
  ASSERT_FALSE(rig.run({"key", "key1", "a"}));
  EXPECT_EQ(rig.err.str(),
            "Error: multiple compatible devices connected; specify --device <N>:\n"
            "  --device 1  Pad\\n\\x1b[31mred (8089:000c) (USB path 1-2)\n"
            "  --device 2  Pad\\\\n\\\\x1b[31mred (8089:0003) (USB path 1-3)\n" +
                std::string(kHint));

  // The closing line prints the product name without the ID, a separate path from the card's
  // heading, so its escaping is checked on its own.
  ASSERT_TRUE(rig.run({"key", "key1", "a", "--device", "1"}));
  EXPECT_TRUE(rig.out.str().ends_with("Settings saved to Pad\\n\\x1b[31mred.\n")) << rig.out.str();
  ASSERT_TRUE(rig.run({"key", "key1", "a", "--device", "2"}));
  EXPECT_TRUE(rig.out.str().ends_with("Settings saved to Pad\\\\n\\\\x1b[31mred.\n")) << rig.out.str();
}


// Every setting of the rig's one pad, as a fresh probe reads it: each
// control on each layer, and the lighting.
padState sayoState(SayoRig& rig) {
  // Reads the pad through the driver and not through the command's output, so a mistake in the
  // printed card cannot hide one in the write. An empty map means that discovery, the probe or the
  // layout failed, or that the rig does not hold exactly one pad, and callers must check for it.
  padState state;
  auto found = sayo::discover(rig.sys, usb::kSysfsRoot);
  if (!found || found->size() != 1) return state;
  auto probed = sayo::probe(rig.sys, usb::kSysfsRoot, usb::kUSBFSRoot, found->front());
  // Borrowed from the probe's result, so it is valid only while probed lives.
  const sayo::DeviceLayout* layout = probed.value.Layout.get();
  if (probed.err || !layout) return state;
  std::vector<std::string> controls;
  for (int key = 1; key <= layout->Keys; ++key) controls.push_back("key" + std::to_string(key));
  for (int knob = 1; knob <= layout->Knobs; ++knob) {
    for (const char* side : {"left", "press", "right"}) controls.push_back(fmt::format("knob{}-{}", knob, side));
  }
  // Each control gets an entry on each layer, bound or not, so that a write which strays into a
  // slot nobody named shows up as a difference. Two keys and one knob over five layers give 25
  // entries, and the lighting adds two.
  for (const std::string& control : controls) {
    for (int layer = 1; layer <= sayo::kLayers; ++layer) {
      auto binding = layout->Binding(control, layer);
      const std::string text = binding ? formatBinding(sayo::NeutralBinding(*binding)) : "none";
      // Layer 1 goes without a suffix, exactly as the change rows write it. The two maps are
      // joined by this text, so a change in the rows' wording has to be made here too.
      state[layer == 1 ? control : fmt::format("{} (layer {})", control, layer)] = text;
    }
  }
  state["lighting"] = layout->RGBMode;
  state["colour"] = pad::ColourText(layout->RGBColour);
  return state;
}

// A row names a knob as it was typed; the state names it by number.
std::string canonicalSetting(const std::string& setting) {
  // Splits at the first space and translates only the part before it: "knob-press (layer 2)"
  // becomes "knob1-press (layer 2)". A name without a space, such as "lighting", is passed whole,
  // since substr takes npos as the end of the text. It must come back unchanged to match the
  // state's key.
  const std::size_t space = setting.find(' ');
  const std::string control = setting.substr(0, space);
  return sayo::CanonicalControl(control) + (space == std::string::npos ? "" : setting.substr(space));
}

// A pad with something on layer 2 of key1 and knob1's press, which a
// default-layer write replaces, a right-hand modifier on key2's layer 3,
// and lighting lit or off.
void readBackPad(sim::SayoPad& pad, bool lit) {
  // Layer 2 holds b, so a default-layer write that missed it would leave b there and break the row
  // for layer 2. On an empty layer the command "none" could not show this.
  sim::SayoKey key1{0, {slot(0, {0x03, 0x04, 0, 0}), slot(0, {0, 0x05, 0, 0})}};
  sim::SayoKey press{0, {slot(3, {12, 0, 0, 0}), slot(3, {12, 0, 0, 0})}};
  sim::SayoKey left{1, {slot(2, {0, 0, 0, 0xFF})}};
  sim::SayoKey right{2, {slot(4, {0x01, 0x06, 0x01, 0x19})}};
  // The middle slot is left empty to reach layer 3, where 0x20 is right shift and 0x1E the usage
  // of 1. A write to key2's other layers has to keep that right-hand bit.
  sim::SayoKey key2{0, {slot(1, {0x02, 0x04, 0x05, 0x06}), {}, slot(0, {0x20, 0x1E, 0, 0})}};
  pad.setKeys({key1, press, left, right, key2});
  pad.setLights(std::vector<sim::SayoLight>(5, lit ? sim::SayoLight{2, 0, 0x10, 0x20, 0x30} : sim::SayoLight{}));
}

// Checks the promise of a saved change from both sides. On a working pad each row must match a
// fresh read and no other setting may move. On a pad that acknowledges the writes but keeps its
// old records, the run must fail and name each setting that did not take.
TEST(SayoReadBack, EverySavedChangeReadsBackAsItsRows) {
  // The text expected when the colour would be black, which the pad reads back as "off" whatever
  // the mode. The argument is the mode the advice names; for the two cycles that is static.
  auto black = [](const std::string& mode) {
    return "lighting with the colour #000000 reads back as \"off\" whatever its mode; set a colour, for example "
           "\"tessapad rgb " + mode + " ffffff\"";
  };
  struct Case {
    std::vector<std::string> args;
    bool lit = true;
    std::string refusal = "";  // "" when saved
  };
  // The lighting cases come with the lights on and off because a mode without a colour keeps the
  // old one. Lit, "rgb breathe" keeps #102030 and is saved; unlit, it would keep #000000 and is
  // refused. "rgb held 010000" on an unlit pad is accepted, as one step of red is enough not to be
  // black.
  const std::vector<Case> cases{
      {{"key", "key1", "a"}},
      {{"key", "key2", "ctrl+shift+f24"}},
      {{"key", "key1", "ctrl+alt+super+b"}},
      {{"key", "key1", "shift+1"}},
      {{"key", "knob-press", "z"}},
      {{"key", "key1", "c", "--layer", "1"}},
      {{"key", "key1", "c", "--layer", "2"}},
      {{"key", "key2", "d", "--layer", "5"}},
      {{"key", "key1", "none"}},
      {{"key", "key2", "none", "--layer", "3"}},
      {{"key", "knob-left", "none", "--layer", "4"}},
      {{"macro", "key2", "a"}},
      {{"macro", "key1", "ctrl+c,shift+v"}},
      {{"macro", "key1", "ctrl,a"}},
      {{"macro", "key1", "a,alt"}},
      {{"macro", "key2", "ctrl+x,y,z"}},
      {{"macro", "knob1-left", "super+a,b,c", "--layer", "4"}},
      {{"media", "key1", "volumeup"}},
      {{"media", "key1", "play"}},
      {{"media", "knob-press", "playpause"}},
      {{"media", "key2", "prev"}},
      {{"media", "key2", "calculator"}},
      {{"mouse", "key1", "left"}},
      {{"mouse", "key1", "right"}},
      {{"mouse", "key1", "middle"}},
      {{"mouse", "key2", "left", "--x", "-5", "--y", "3"}},
      {{"mouse", "key2", "none", "--x", "100", "--y", "-127"}},
      {{"mouse", "knob-left", "wheelup"}},
      {{"mouse", "knob-right", "wheeldown"}},
      {{"mouse", "key1", "none", "--wheel", "-7"}},
      {{"rgb", "static"}},
      {{"rgb", "held"}},
      {{"rgb", "breathe"}},
      {{"rgb", "flash"}},
      {{"rgb", "cycle-slow"}},
      {{"rgb", "cycle-fast"}},
      {{"rgb", "off"}},
      {{"rgb", "off"}, false},
      {{"rgb", "static", "ffffff"}},
      {{"rgb", "breathe", "102030"}},
      {{"rgb", "cycle-fast"}, false, black("static")},
      {{"rgb", "cycle-slow"}, false, black("static")},
      {{"rgb", "held", "010000"}, false},
      {{"rgb", "flash", "0000ff"}, false},
      {{"rgb", "static"}, false, black("static")},
      {{"rgb", "breathe"}, false, black("breathe")},
      {{"rgb", "static", "000000"}, true, black("static")},
  };
  for (Mode mode : {Mode::V2, Mode::V1}) {
    for (const Case& c : cases) {
      std::string name = mode == Mode::V2 ? "v2:" : "v1:";
      for (const std::string& arg : c.args) name += " " + arg;
      SCOPED_TRACE(name + (c.lit ? "" : " (lights off)"));
      SayoRig rig;
      sim::SayoPad pad(mode, mode == Mode::V2 ? 0x000C : 0x0003);
      readBackPad(pad, c.lit);
      rig.sys.addDevice("1-2", pad, 1, 7);
      const padState before = sayoState(rig);
      // Without this a failed probe would pass for a pad without settings, and the comparisons
      // after it would mean little.
      ASSERT_FALSE(before.empty());
      // Raw copies next to the text state: a refused or forgotten write must leave the bytes alone
      // too, not just their meaning.
      const std::vector<sim::Bytes> keys = pad.keyRecords();
      const std::vector<sim::Bytes> lights = pad.lightRecords();

      auto ran = rig.run(c.args);
      if (!c.refusal.empty()) {
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().Text(), c.refusal);
        EXPECT_EQ(ExitCode(ran.error()), 1);
        EXPECT_EQ(rig.out.str(), kHeader);
        // The state was read directly from the driver's functions and not through the watched
        // registry, so it adds nothing to these counts.
        EXPECT_EQ(rig.calls.applies, 0);
        EXPECT_EQ(pad.keyRecords(), keys);
        EXPECT_EQ(pad.lightRecords(), lights);
        continue;
      }
      ASSERT_TRUE(ran) << ran.error().Text();
      ASSERT_TRUE(rig.out.str().ends_with("Settings saved to SayoDevice.\n")) << rig.out.str();
      // Rows from the output, the state before and the state after meet here. An empty text means
      // that the rows told the whole truth, and the other cases list each broken promise.
      EXPECT_EQ(brokenPromises(before, shownRows(rig.out.str(), canonicalSetting), sayoState(rig)), "")
          << rig.out.str();

      // The same change on a pad that acknowledges every report and keeps
      // its old records: never saved, and every setting that differs named.
      SayoRig forgetting;
      sim::SayoPad same(mode, mode == Mode::V2 ? 0x000C : 0x0003);
      readBackPad(same, c.lit);
      same.forgetsWrites = true;
      forgetting.sys.addDevice("1-2", same, 1, 7);
      auto forgot = forgetting.run(c.args);
      const auto rows = shownRows(forgetting.out.str(), canonicalSetting);
      // Some cases ask for what the pad holds already, such as "rgb breathe" on the lit pad or
      // playpause on the knob's press. A pad that forgets the write then reads back as written,
      // and the run rightly succeeds.
      if (!anyDifference(before, rows)) {
        EXPECT_TRUE(forgot && forgetting.out.str().ends_with("Settings saved to SayoDevice.\n"))
            << "a pad that held the change already: " << forgetting.out.str();
        continue;
      }
      ASSERT_FALSE(forgot) << forgetting.out.str();
      EXPECT_EQ(ExitCode(forgot.error()), 1);
      EXPECT_TRUE(forgetting.out.str().ends_with(
          "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n"))
          << forgetting.out.str();
      // The error must name the settings whose new value differs from the old one, and no setting
      // without a row. A row that changes nothing need not be named.
      EXPECT_EQ(unnamedDifferences(before, rows, forgot.error().Text(), canonicalSetting), "")
          << forgot.error().Text();
      EXPECT_EQ(same.keyRecords(), keys);
      EXPECT_EQ(same.lightRecords(), lights);
    }
  }
}

namespace layouts {

// boundPad with layer 2 of key2 and layer 4 of the knob's press bound too.
void layeredPad(sim::SayoPad& pad, sim::SayoSlot key1Layer2 = {}) {
  // Adds volumeup on key2's layer 2 and f1, usage 0x3A, on layer 4 of the knob's press, so an
  // export has something to show beyond layer 1. The argument fills key1's layer 2 for tests that
  // need a value there beforehand; by default the slot does nothing.
  sim::SayoKey key1{0, {slot(0, {0x03, 0x04, 0, 0}), key1Layer2}};
  sim::SayoKey press{0, {slot(3, {12, 0, 0, 0}), {}, {}, slot(0, {0, 0x3A, 0, 0})}};
  sim::SayoKey left{1, {slot(2, {0, 0, 0, 0xFF})}};
  sim::SayoKey right{2, {slot(4, {0x01, 0x06, 0x01, 0x19})}};
  sim::SayoKey key2{0, {slot(1, {0x02, 0x04, 0x05, 0x06}), slot(3, {10, 0, 0, 0})}};
  pad.setKeys({key1, press, left, right, key2});
  pad.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
}

// The same layout of records, nothing bound and the lighting off.
void blankPad(sim::SayoPad& pad) {
  // The record types keep boundPad's order 0, 0, 1, 2, 0, so the same control names lead to the
  // same records on both pads.
  pad.setKeys({{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}});
  pad.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{0, 0, 0, 0, 0}));
}

// The requests that change what the pad holds.
std::vector<std::pair<sim::SayoRequest, int>> writes(const sim::SayoPad& pad) {
  // Keeps order and record index, where acknowledged gives only a total. An empty result is the
  // proof that a run sent nothing but reads.
  std::vector<std::pair<sim::SayoRequest, int>> out;
  for (const auto& request : pad.requests()) {
    if (request.first == sim::SayoRequest::KeyWrite || request.first == sim::SayoRequest::LightWrite ||
        request.first == sim::SayoRequest::Save) {
      out.push_back(request);
    }
  }
  return out;
}

// The layout of layeredPad after its heading: every control of every
// layer, those that do nothing included.
const std::string kLayeredLayout =
    "key key1 ctrl+shift+a --layer 1\n"
    "macro key2 shift+a,b,c --layer 1\n"
    "mouse knob1-left wheeldown --layer 1\n"
    "media knob1-press playpause --layer 1\n"
    "macro knob1-right ctrl+c,ctrl+v --layer 1\n"
    "key key1 none --layer 2\n"
    "media key2 volumeup --layer 2\n"
    "key knob1-left none --layer 2\n"
    "key knob1-press none --layer 2\n"
    "key knob1-right none --layer 2\n"
    "key key1 none --layer 3\n"
    "key key2 none --layer 3\n"
    "key knob1-left none --layer 3\n"
    "key knob1-press none --layer 3\n"
    "key knob1-right none --layer 3\n"
    "key key1 none --layer 4\n"
    "key key2 none --layer 4\n"
    "key knob1-left none --layer 4\n"
    "key knob1-press f1 --layer 4\n"
    "key knob1-right none --layer 4\n"
    "key key1 none --layer 5\n"
    "key key2 none --layer 5\n"
    "key knob1-left none --layer 5\n"
    "key knob1-press none --layer 5\n"
    "key knob1-right none --layer 5\n"
    "rgb breathe 102030\n";

// The layout's text after its heading line.
std::string afterHeading(const std::string& layout) { return layout.substr(layout.find('\n') + 1); }

// Makes the round trip of a layout: export from one pad, apply to the same pad, which must write
// nothing, then preview and apply on a second pad, whose export must then equal the first one's
// below the heading.
TEST(SayoLayout, ExportedLayoutAppliesToNothingOnItsPadAndCopiesToAnother) {
  for (Mode mode : {Mode::V2, Mode::V1}) {
    SCOPED_TRACE(mode == Mode::V2 ? "v2" : "v1");
    const std::uint16_t pid = mode == Mode::V2 ? 0x000C : 0x0003;
    SayoRig rig;
    sim::SayoPad first(mode, pid);
    layeredPad(first);
    // The target holds bindings the source lacks, on layers the source
    // leaves empty, in a slot of a kind that does nothing as well.
    sim::SayoPad second(mode, pid);
    // The array index counts layers from 0 and the command line from 1, so layers[2] is layer 3
    // and layers[4] layer 5. Record 0 is key1, 3 the right turn and 4 key2.
    std::vector<sim::SayoKey> held{{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}};
    held[0].layers[2] = slot(0, {0, 0x05, 0, 0});
    held[3].layers[4] = slot(3, {10, 0, 0, 0});
    held[4].layers[2] = slot(0xFF, {1, 2, 3, 4});
    second.setKeys(held);
    second.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{0, 0, 0, 0, 0}));
    rig.sys.addDevice("1-2", first, 1, 7);
    rig.sys.addDevice("1-3", second, 1, 8);

    ASSERT_TRUE(rig.run({"export", "--device", "1"}));
    // The heading starts with #, which makes it a comment when the file is applied. Its product
    // ID, path and firmware are therefore information for the reader and do not tie the layout to
    // one pad.
    EXPECT_EQ(rig.out.str(), fmt::format("# tessapad layout: SayoDevice (8089:{:04x}), USB path 1-2, firmware 519 "
                                         "(0x0207)\n",
                                         pid) +
                                 kLayeredLayout);
    EXPECT_EQ(rig.err.str(), "");
    // Has to be made before the next run, which clears the output it copies.
    LayoutFile file(rig.out.str());

    auto same = rig.run({"apply", file.path, "--device", "1"});
    ASSERT_TRUE(same) << same.error().Text();
    EXPECT_TRUE(rig.out.str().ends_with("Colour     #102030\nNo changes needed.\nNo settings write sent.\n"))
        << rig.out.str();
    EXPECT_TRUE(writes(first).empty());

    // The dry run shows every row and sends only reads.
    auto dry = rig.run({"apply", file.path, "--device", "2", "--dry-run"});
    ASSERT_TRUE(dry) << dry.error().Text();
    // Lines that match the pad get no row. key2's layer 3 is missing too: the slot there is of an
    // unknown kind and already reads as "none", which is what the layout asks for.
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                        "  key1: none -> ctrl+shift+a\n"
                                        "  key2: none -> shift+a,b,c\n"
                                        "  knob1-left: none -> mouse none (x=0, y=0, wheel=-1)\n"
                                        "  knob1-press: none -> media playpause (0x00cd)\n"
                                        "  knob1-right: none -> ctrl+c,ctrl+v\n"
                                        "  key2 (layer 2): none -> media volumeup (0x00e9)\n"
                                        "  key1 (layer 3): b -> none\n"
                                        "  knob1-press (layer 4): none -> f1\n"
                                        "  knob1-right (layer 5): media volumeup (0x00e9) -> none\n"
                                        "  lighting: off -> breathe\n"
                                        "  colour: #000000 -> #102030\n"
                                        "Dry run: nothing written.\n"))
        << rig.out.str();
    EXPECT_TRUE(writes(second).empty());

    auto copied = rig.run({"apply", file.path, "--device", "2"});
    ASSERT_TRUE(copied) << copied.error().Text();
    EXPECT_TRUE(rig.out.str().ends_with("Settings saved to SayoDevice.\n")) << rig.out.str();
    // Every key record once, however many of its layers changed, then every
    // lighting record once and one save.
    using R = sim::SayoRequest;
    // The log covers all earlier runs on this pad, but the dry run before this wrote nothing, so
    // the list is that of the apply alone.
    std::vector<std::pair<R, int>> sent = writes(second);
    ASSERT_FALSE(sent.empty());
    sent.back().second = 0;  // what a save carries there differs by generation
    // Key records go out in the order the layout first changes them. Its layer 1 lines name key1,
    // key2, then left, press and right, which are records 0, 4, 2, 1 and 3. Later layers add to
    // records already in the list and not new writes.
    EXPECT_EQ(sent, (std::vector<std::pair<R, int>>{{R::KeyWrite, 0},
                                                    {R::KeyWrite, 4},
                                                    {R::KeyWrite, 2},
                                                    {R::KeyWrite, 1},
                                                    {R::KeyWrite, 3},
                                                    {R::LightWrite, 0},
                                                    {R::LightWrite, 1},
                                                    {R::LightWrite, 2},
                                                    {R::LightWrite, 3},
                                                    {R::LightWrite, 4},
                                                    {R::Save, 0}}));
    // A cleared slot is the one-stroke slot without a key.
    EXPECT_EQ(second.slot(0, 3), slot(0, {0, 0, 0, 0}));
    // The right turn's layer 5 held volumeup, which the layout replaces by none. The layer is
    // counted from 1 here, unlike the index used to fill it.
    EXPECT_EQ(second.slot(3, 5), slot(0, {0, 0, 0, 0}));
    // A slot of a kind that does nothing already is left as it is.
    EXPECT_EQ(second.slot(4, 3), slot(0xFF, {1, 2, 3, 4}));
    // The exports agree even though one slot differs in its raw bytes, because both slots read as
    // a binding that does nothing.
    ASSERT_TRUE(rig.run({"export", "--device", "2"}));
    EXPECT_EQ(afterHeading(rig.out.str()), kLayeredLayout);
    auto again = rig.run({"apply", file.path, "--device", "2"});
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_TRUE(rig.out.str().ends_with("No settings write sent.\n")) << rig.out.str();
  }
}

// A product string cannot start a line of the layout: applying the export
// of a pad that names itself with a newline and a layout line writes
// nothing that the pad did not hold.
// A one-stroke sequence is written back as a keystroke, so it exports as a
// key line: the copy then exports as its source does.
TEST(SayoLayout, AOneStrokeSequenceCopiesToTheSameExport) {
  SayoRig rig;
  sim::SayoPad source(Mode::V2, 0x000C);
  blankPad(source);
  std::vector<sim::SayoKey> keys{{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}};
  // Kind 1 with only its first key filled: ctrl+shift and a, then no second or third stroke. It
  // does the same as a kind 0 slot with these bytes.
  keys[0].layers[0] = slot(1, {0x03, 0x04, 0, 0});
  source.setKeys(keys);
  sim::SayoPad target(Mode::V2, 0x000C);
  blankPad(target);
  rig.sys.addDevice("1-2", source, 1, 7);
  rig.sys.addDevice("1-3", target, 1, 8);

  ASSERT_TRUE(rig.run({"export", "--device", "1"}));
  const std::string exported = rig.out.str();
  // It must come out as a key line. As a macro line it would be stored on the target as kind 0 and
  // export differently from there.
  EXPECT_NE(exported.find("\nkey key1 ctrl+shift+a --layer 1\n"), std::string::npos) << exported;
  LayoutFile file(exported);
  auto copied = rig.run({"apply", file.path, "--device", "2"});
  ASSERT_TRUE(copied) << copied.error().Text();
  ASSERT_TRUE(rig.run({"export", "--device", "2"}));
  EXPECT_EQ(afterHeading(rig.out.str()), afterHeading(exported));
}

TEST(SayoLayout, ThePadsNameStaysInTheHeadingLine) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  blankPad(pad);
  // The name carries a complete layout line between two newlines. Were it printed raw, the
  // heading's # would cover only the first part and the rest would be read as commands.
  pad.productName = "Pad\nkey key1 f13 --layer 1\n\x1b[31m";
  rig.sys.addDevice("1-2", pad, 1, 7);
  ASSERT_TRUE(rig.run({"export"}));
  const std::string layout = rig.out.str();
  EXPECT_TRUE(layout.starts_with(
      "# tessapad layout: Pad\\nkey key1 f13 --layer 1\\n\\x1b[31m (8089:000c), USB path 1-2, firmware 519 "
      "(0x0207)\nkey key1 none --layer 1\n"))
      << layout;
  // Applies the export with the name in it. That nothing is written shows that the whole name was
  // read as part of the comment.
  LayoutFile file(layout);
  auto ran = rig.run({"apply", file.path});
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_TRUE(rig.out.str().ends_with("No settings write sent.\n")) << rig.out.str();
  EXPECT_TRUE(writes(pad).empty());
}

// On the command line the form clears one slot; without --layer the
// default layer's copy in layer 2 goes with it, as for any binding.
TEST(SayoLayout, NoneClearsASlotAsTheCardShowsIt) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V1, 0x0003);
  layeredPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  // "none" is a binding like the others, so it obeys the same layer rule. key2 has a macro on
  // layer 1 and a media action on layer 2, and both must go.
  ASSERT_TRUE(rig.run({"key", "key2", "none"}));
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                      "  key2: shift+a,b,c -> none\n"
                                      "  key2 (layer 2): media volumeup (0x00e9) -> none\n"
                                      "Settings saved to SayoDevice.\n"))
      << rig.out.str();
  // An empty slot is kind 0 with a zero payload, whatever kind the slot had before.
  EXPECT_EQ(pad.slot(4, 1), slot(0, {0, 0, 0, 0}));
  EXPECT_EQ(pad.slot(4, 2), slot(0, {0, 0, 0, 0}));
  ASSERT_TRUE(rig.run({}));
  EXPECT_NE(rig.out.str().find("  key2       none\n"), std::string::npos) << rig.out.str();
}

TEST(SayoLayout, ChangesOnlyWhatItsRowsShow) {
  // The file repeats some of what the pad holds. Only key1's layer 3 differs, so one row, one
  // record write and one save are expected, and everything else stays as it was.
  SayoRig rig;
  sim::SayoPad pad(Mode::V1, 0x0003);
  layeredPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  const std::vector<sim::Bytes> lights = pad.lightRecords();
  const sim::SayoSlot untouched = pad.slot(1, 1);
  // A later line for the same control and layer wins, in its own place.
  LayoutFile file(
      "# two layers of key1, one of them twice\n"
      "key key1 b --layer 3\n"
      "\n"
      "key key1 ctrl+shift+a --layer 1\n"
      "key key1 'c' --layer 3\n"
      "media key2 \"volumeup\" --layer 2\n");

  // The lines for key1 on layer 3 say b and then c, so the row goes from none straight to c. The
  // quotes around c and volumeup belong to the file's syntax and not to the names.
  auto ran = rig.run({"apply", file.path});
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                      "  key1 (layer 3): none -> c\n"
                                      "Settings saved to SayoDevice.\n"))
      << rig.out.str();
  using R = sim::SayoRequest;
  // key2's line is what the pad holds: its record is not written.
  const auto sent = writes(pad);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(R::KeyWrite, 0));
  EXPECT_EQ(sent[1].first, R::Save);
  // 0x06 is c. The b of the earlier line, 0x05, must never be what remains.
  EXPECT_EQ(pad.slot(0, 3), slot(0, {0, 0x06, 0, 0}));
  EXPECT_EQ(pad.slot(0, 1), slot(0, {0x03, 0x04, 0, 0}));
  EXPECT_EQ(pad.slot(1, 1), untouched);
  EXPECT_EQ(pad.lightRecords(), lights);
}

// Lines that write the same slot settle before anything is shown: a
// default-layer line also writes layer 2, and a later line wins for the
// slots it touches, whichever order they come in. The pad then holds the
// file, so applying it again writes nothing.
TEST(SayoLayout, OverlappingLinesSettleOnWhatThePadWillHold) {
  // Compares the final slots for both orders of the same two lines. What counts is the state after
  // the last line, so a value that a later line replaces must not appear in the rows.
  struct Case {
    const char* name;
    std::string text;
    std::string rows;
    sim::SayoSlot layer2;
    sim::SayoSlot held2{};  // what layer 2 holds before
  };
  const sim::SayoSlot b = slot(0, {0, 0x05, 0, 0});
  const sim::SayoSlot f13 = slot(0, {0, 0x68, 0, 0});
  // With "key key1 b" first, layers 1 and 2 both become b and the next line puts f13 into layer 2.
  // In the other order b overwrites f13. In the third case layer 2 already holds f13 and gets no
  // row, yet leaving its line out would let b from the first line stay there.
  const std::vector<Case> cases{
      {"default layer first", "key key1 b\nkey key1 f13 --layer 2\n",
       "  key1: ctrl+shift+a -> b\n  key1 (layer 2): none -> f13\n", f13},
      {"default layer last", "key key1 f13 --layer 2\nkey key1 b\n",
       "  key1: ctrl+shift+a -> b\n  key1 (layer 2): none -> b\n", b},
      // Layer 2 holds its final value already, but the line that changes
      // layer 1 also writes layer 2: the later line still goes out.
      {"layer 2 held", "key key1 b\nkey key1 f13 --layer 2\n", "  key1: ctrl+shift+a -> b\n", f13, f13},
  };
  for (Mode mode : {Mode::V2, Mode::V1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::V2 ? " v2" : " v1"));
      SayoRig rig;
      sim::SayoPad pad(mode, mode == Mode::V2 ? 0x000C : 0x0003);
      // Presets layer 2 of key1, empty but for the last case.
      layeredPad(pad, c.held2);
      rig.sys.addDevice("1-2", pad, 1, 7);
      LayoutFile file(c.text);
      auto ran = rig.run({"apply", file.path});
      ASSERT_TRUE(ran) << ran.error().Text();
      EXPECT_TRUE(rig.out.str().ends_with("Changes:\n" + c.rows + "Settings saved to SayoDevice.\n")) << rig.out.str();
      EXPECT_EQ(pad.slot(0, 1), b);
      EXPECT_EQ(pad.slot(0, 2), c.layer2);

      // The log is not cleared between runs, so an unchanged size is what shows that the second
      // apply wrote nothing.
      const std::size_t sent = writes(pad).size();
      auto again = rig.run({"apply", file.path});
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_TRUE(rig.out.str().ends_with("No changes needed.\nNo settings write sent.\n")) << rig.out.str();
      EXPECT_EQ(writes(pad).size(), sent);
    }
  }
}

// A line whose stored form reads back as another (play is stored as
// playpause, cycle-fast as cycle-slow) is held once the pad holds that.
TEST(SayoLayout, ASecondApplyOfAnyFileWritesNothing) {
  // The comparison has to use the stored form. Comparing the words of the file would find play
  // different from playpause each time, and the file would be written again on each apply. The
  // file also names one control in two ways, knob-left and knob1-left; they count as the same, so
  // the later c wins and there is a single row.
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  layeredPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  LayoutFile file(
      "media key1 play\n"
      "key knob-left a --layer 3\n"
      "key knob1-left c --layer 3\n"
      "macro key2 a,b --layer 5\n"
      "rgb cycle-fast\n");
  ASSERT_TRUE(rig.run({"apply", file.path})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                      "  key1: ctrl+shift+a -> media playpause (0x00cd)\n"
                                      "  key1 (layer 2): none -> media playpause (0x00cd)\n"
                                      "  knob1-left (layer 3): none -> c\n"
                                      "  key2 (layer 5): none -> a,b\n"
                                      "  lighting: breathe -> cycle-slow\n"
                                      "Settings saved to SayoDevice.\n"))
      << rig.out.str();
  const std::size_t sent = writes(pad).size();
  ASSERT_TRUE(rig.run({"apply", file.path})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with("No changes needed.\nNo settings write sent.\n")) << rig.out.str();
  EXPECT_EQ(writes(pad).size(), sent);
}

// Every line that names a control the pad lacks is refused with its line,
// once the probe has told what the pad has, and nothing is written.
TEST(SayoLayout, EveryLineNamingAMissingControlIsRefusedWithItsLine) {
  // Blank lines count, so the knob's line is number 4 and key4's is number 5. The lines for key1
  // and the lighting would be valid alone, but one bad line holds back the whole file, as a
  // half-applied layout would match neither the file nor the old state.
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  layeredPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  LayoutFile file("key key1 a\nkey key3 b\n\nmedia knob2-left mute\nkey key4 c --layer 2\nrgb static 00ff00\n");
  auto ran = rig.run({"apply", file.path});
  ASSERT_FALSE(ran);
  const std::string p = "SayoDevice (8089:000c)";
  // All three refusals come in one error, each with the file and line, so the file can be
  // corrected in one go.
  EXPECT_EQ(ran.error().Text(), file.path + ":2: " + p + " has 2 keys; key3 is not available\n" + file.path + ":4: " + p +
                                    " has 1 knob(s); knob2-left is not available\n" + file.path + ":5: " + p +
                                    " has 2 keys; key4 is not available");
  EXPECT_EQ(ExitCode(ran.error()), 1);
  EXPECT_EQ(rig.out.str(), kHeader);
  EXPECT_TRUE(writes(pad).empty());
  EXPECT_EQ(rig.calls.applies, 0);
  // A refusal after the probe still has to close the node, or the lock on it would keep the next
  // run out.
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// These lines can be judged without asking the pad: either they do not parse or the product is
// known not to support them. The refusal comes before the probe, and the pad receives nothing. The
// exit code is 2 for a line that is not a valid command and 1 for one that this pad cannot do.
TEST(SayoLayout, RefusedLinesAreNumberedAndTouchNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    int status;
  };
  const std::string p = "SayoDevice (8089:000c)";
  const std::vector<Case> cases{
      {"bad key name", "# a comment\nkey key1 ctrl+shift+a\nkey key2 notakey --layer 1\n",
       "L:3: unsupported key \"notakey\"; use tessapad key --help for supported names", 2},
      {"every refused line", "key key1 'a\nfirmware update\nkey key1 a --device 1\nexport\n",
       "L:1: unterminated single quote\n"
       "L:2: \"firmware\" is not accepted in a layout; use key, trigger, macro, media, mouse, rgb or led\n"
       "L:3: --device is not accepted in a layout\n"
       "L:4: \"export\" is not accepted in a layout; use key, trigger, macro, media, mouse, rgb or led",
       2},
      {"a layer the pad lacks", "key key1 a --layer 6\n", "L:1: " + p + " supports layers 1..5 only", 1},
      {"a macro too long", "key key1 a\nmacro key2 a,b,c,d\n", "L:2: " + p + " supports up to 3 strokes per macro",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SayoRig rig;
    sim::SayoPad pad(Mode::V2, 0x000C);
    layeredPad(pad);
    rig.sys.addDevice("1-2", pad, 1, 7);
    LayoutFile file(c.text);
    auto ran = rig.run({"apply", file.path});
    ASSERT_FALSE(ran);
    std::string error = c.error;
    // The table writes L for the file's path, which is known only once the file exists. Each L
    // before a colon is replaced by the path, and the search goes on after the inserted text, so a
    // path that itself contains "L:" is not replaced again. "L:3: ..." becomes the path followed
    // by ":3: ...".
    for (std::size_t at = 0; (at = error.find("L:", at)) != std::string::npos; at += file.path.size()) {
      error.replace(at, 1, file.path);
    }
    const std::size_t firstLine = error.find('\n');
    // An error of one line gets a full stop and one of several lines does not. The second branch
    // joins the two halves of the text again unchanged.
    const std::string shown = firstLine == std::string::npos ? "Error: " + error + ".\n"
                                                             : "Error: " + error.substr(0, firstLine) +
                                                                   error.substr(firstLine) + "\n";
    EXPECT_EQ(rig.err.str(), shown + std::string(kHint));
    EXPECT_EQ(ExitCode(ran.error()), c.status);
    EXPECT_EQ(rig.calls.probes, 0);
    EXPECT_TRUE(pad.received().empty());
  }

  SayoRig rig;
  // A file that cannot be read is a failure with exit code 1, not a misuse of the command line
  // with 2, and the error has to name the file. No pad is needed to get this far.
  auto missing = rig.run({"apply", testing::TempDir() + "no-such-layout"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no-such-layout"), std::string::npos) << missing.error().Text();
  EXPECT_EQ(ExitCode(missing.error()), 1);
}

TEST(SayoLayout, AWriteThatStopsPartWaySaysHowFarItCame) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  blankPad(pad);
  // The third key record's write goes unanswered.
  pad.faults.push_back(sim::sayoFault(sim::SayoRequest::KeyWrite, 2, sim::SayoFaultKind::Ignore));
  rig.sys.addDevice("1-2", pad, 1, 7);
  // Each line names its layer, so each touches one slot of a different record: key1 is record 0,
  // key2 record 4 and the left turn record 2. They are written in that order and the third fails,
  // which makes the reported count 2. The save was not reached, so the pad has not been told to
  // keep the two that did arrive.
  LayoutFile file("key key1 a --layer 1\nkey key2 b --layer 3\nmedia knob1-left mute --layer 1\n");
  auto ran = rig.run({"apply", file.path});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(rig.out.str().ends_with("Device state uncertain. A submitted write can still complete.\n"
                                      "Stop. No automatic retry or rollback.\n"
                                      "Reports written before the failure: 2.\n"))
      << rig.out.str();
  EXPECT_EQ(pad.saves(), 0);
}

TEST(SayoLayout, ABootloaderHasNoLayoutToExport) {
  SayoRig rig;
  sim::SayoPad boot(Mode::Bootloader, 0x0007);
  rig.sys.addDevice("1-10", boot, 1, 9);
  auto ran = rig.run({"export"});
  ASSERT_FALSE(ran);
  // Empty, without even the usual header: export's output is meant to be a layout file, so a
  // failed export must not leave text in it.
  EXPECT_EQ(rig.out.str(), "");
  EXPECT_EQ(ExitCode(ran.error()), 1);
  EXPECT_EQ(ran.error().Text(),
            "Bootloader (8089:0007) at USB path 1-10 cannot read back its settings, so there is no layout to export");
}

TEST(SayoDryRun, ShowsTheRowsAndSendsOnlyReads) {
  SayoRig rig;
  sim::SayoPad pad(Mode::V2, 0x000C);
  boundPad(pad);
  rig.sys.addDevice("1-2", pad, 1, 7);
  // One key and one lighting change, since the two write different records. The colour has a
  // leading # here and is accepted like the bare form.
  const std::vector<std::vector<std::string>> commands{
      {"key", "key1", "b", "--dry-run"}, {"rgb", "static", "#0000ff", "--dry-run"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ASSERT_TRUE(rig.run(args));
    EXPECT_TRUE(rig.out.str().ends_with("Dry run: nothing written.\n")) << rig.out.str();
  }
  // Both runs are covered at once. The pad's log shows that no write arrived, and the count below
  // shows that the driver was not even asked to apply.
  EXPECT_TRUE(writes(pad).empty());
  EXPECT_EQ(rig.calls.applies, 0);
}

}  // namespace layouts

}  // namespace
}  // namespace cli

#include "cli/sayo_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/names.h"
#include "cli/entry.h"
#include "sayo/records.h"
#include "sim/writers.h"

namespace cli {
namespace {

constexpr std::string_view kHeader = "1\xEF\xB8\x8F\xE2\x83\xA3 Tessapad\n\n";
constexpr std::string_view kHint = "Run \"tessapad --help\" for commands.\n";

sayo::DiscoveredCandidate pad(const std::string& path, std::uint16_t pid, const std::string& product = "") {
  sayo::DiscoveredCandidate c;
  c.PhysicalPath = path;
  c.VID = 0x8089;
  c.PID = pid;
  c.ProductName = product;
  return c;
}

// Devices whose probe and write answer from a script; counts every call.
struct CannedRig {
  deviceAccess access;
  sim::StringWriter out, err;
  std::vector<sayo::DiscoveredCandidate> pads;
  base::ValueAndError<sayo::ProbeResult> probed;
  int probes = 0;
  int applies = 0;

  CannedRig() {
    probed.err = base::Error("unreachable pad");
    access.discoverSayo = [this](const std::string&) -> base::Result<std::vector<sayo::DiscoveredCandidate>> {
      return pads;
    };
    access.probeSayo = [this](const std::string&, const std::string&, const sayo::DiscoveredCandidate&) {
      ++probes;
      return probed;
    };
    access.applySayo = [this](const std::string&, const std::string&, const sayo::DiscoveredCandidate&,
                              const sayo::WriteRequest&) {
      ++applies;
      return base::ValueAndError<sayo::ApplyAck>{};
    };
  }

  base::Result<> run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    Streams streams{-1, &out, &err};
    return runPublic(args, streams, access);
  }
};

TEST(SayoProductName, NamesOfEveryKind) {
  struct Case {
    sayo::DiscoveredCandidate candidate;
    const char* want;
  } cases[] = {
      {pad("1-1", 0x000C), "SayoDevice 2x3P (8089:000c)"},
      {pad("1-1", 0x0003), "SayoDevice (8089:0003)"},
      {pad("1-1", 0x0009, "CH552 Pad"), "CH552 Pad (8089:0009)"},
      {sayo::DiscoveredCandidate{}, "SayoDevice 2x3P (8089:000c)"},
      {pad("1-1", 0x0007, "Boot\n\x1b[2Jloader"), "Boot\\n\\x1b[2Jloader (8089:0007)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(sayoProductName(c.candidate), c.want);
  }
}

TEST(SayoCapabilities, RefusalsComeBeforeThePadIsTouched) {
  const std::string p = "SayoDevice 2x3P (8089:000c)";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // "" when accepted
  };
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
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    CannedRig rig;
    rig.pads = {pad("1-2", 0x000C)};
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    if (c.want.empty()) {
      EXPECT_EQ(rig.probes, 1);
      EXPECT_EQ(ran.error().Text(), "unreachable pad");
    } else {
      EXPECT_EQ(rig.probes, 0);
      EXPECT_EQ(rig.out.str(), kHeader);
      EXPECT_EQ(ran.error().Text(), c.want);
    }
    EXPECT_EQ(rig.applies, 0);
  }
}

// A pad's name cannot break the error report's lines, in a refusal or in
// the list of devices to choose from.
TEST(SayoCapabilities, PadNamesAreEscapedInsideErrors) {
  CannedRig rig;
  rig.pads = {pad("1-2", 0x000C, "Evil\nPad\x1b[31m"), pad("1-3", 0x0009, "Two\r\n")};
  ASSERT_FALSE(rig.run({"key", "key1", "a", "--layer", "6", "--device", "1"}));
  EXPECT_EQ(rig.err.str(), "Error: Evil\\nPad\\x1b[31m (8089:000c) supports layers 1..5 only.\n" + std::string(kHint));

  ASSERT_FALSE(rig.run({"key", "key1", "a"}));
  EXPECT_EQ(rig.err.str(),
            "Error: multiple compatible devices connected; specify --device <N>:\n"
            "  --device 1  Evil\\nPad\\x1b[31m (8089:000c) (USB path 1-2)\n"
            "  --device 2  Two\\r\\n (8089:0009) (USB path 1-3)\n" +
                std::string(kHint));
  EXPECT_EQ(rig.probes, 0);
}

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

TEST(SayoRGBWrite, RowsAlwaysSayWhatChanges) {
  sayo::DeviceLayout breathing;
  breathing.RGBMode = "breathe";
  breathing.RGBColour = "#102030";
  using Rows = std::vector<base::changeView>;
  struct Case {
    const char* name;
    publicCommand cmd;
    const sayo::DeviceLayout* layout;
    Rows want;
  };
  const std::vector<Case> cases{
      {"mode and colour", rgbCommand("static", std::array{0xFF, 0, 0x0A}), &breathing,
       {{"lighting", "breathe", "static"}, {"colour", "#102030", "#FF000A"}}},
      {"same mode, new colour", rgbCommand("breathe", std::array{1, 2, 3}), &breathing,
       {{"colour", "#102030", "#010203"}}},
      {"nothing differs", rgbCommand("breathe", std::array{0x10, 0x20, 0x30}), &breathing,
       {{"colour", "#102030", "#102030"}}},
      {"mode only, same mode", rgbCommand("breathe", std::nullopt), &breathing, {{"lighting", "breathe", "breathe"}}},
      {"mode only", rgbCommand("cycle-fast", std::nullopt), &breathing, {{"lighting", "breathe", "cycle-fast"}}},
      {"off", rgbCommand("off", std::nullopt), &breathing,
       {{"lighting", "breathe", "off"}, {"colour", "#102030", "#000000"}}},
      {"unknown pad", rgbCommand("flash", std::array{0x11, 0x22, 0x33}), nullptr,
       {{"lighting", "write-only", "flash"}, {"colour", "#404040", "#112233"}}},
      {"unknown pad, colour as assumed", rgbCommand("flash", std::array{0x40, 0x40, 0x40}), nullptr,
       {{"lighting", "write-only", "flash"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto write = encodeSayoRGBWrite(c.cmd, 9, c.layout);
    ASSERT_TRUE(write) << write.error().Text();
    EXPECT_EQ(write->Changes, c.want);
    EXPECT_TRUE(write->Request.Light);
    EXPECT_EQ(write->Request.LightCount, 9);
  }
}

TEST(SayoSlotBinding, TextOfEveryActionType) {
  auto binding = [](sayo::SlotActionType type) {
    sayo::SlotBinding b;
    b.ActionType = type;
    return b;
  };
  sayo::SlotBinding strokes = binding(sayo::kActionSequence);
  strokes.Strokes = {{0x10, 0}, {0, 0x05}};
  sayo::SlotBinding media = binding(sayo::kActionMedia);
  media.MediaUsage = 0x00E9;
  sayo::SlotBinding mouse = binding(sayo::kActionMouse);
  mouse.Mouse = {"drag", 1, -10, 5, 0};
  EXPECT_EQ(formatSayoSlotBinding(strokes), "rctrl,b");
  EXPECT_EQ(formatSayoSlotBinding(media), "media volumeup (0x00e9)");
  EXPECT_EQ(formatSayoSlotBinding(mouse), "mouse left (x=-10, y=5, wheel=0)");
  EXPECT_EQ(formatSayoSlotBinding(binding(sayo::kActionKeystroke)), "none");
  EXPECT_EQ(formatSayoSlotBinding(binding(sayo::kActionMedia)), "none");
  EXPECT_EQ(formatSayoSlotBinding(binding(4)), "none");
}

}  // namespace
}  // namespace cli

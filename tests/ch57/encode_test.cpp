/*
 * Pins the exact bytes that the encoders build for keyboard, media, mouse and LED settings, and
 * the exact text with which they refuse a request. In the table-driven tests a profile picks the
 * report dialect, the encoder turns a control and its action into Reports, and shown renders these
 * as hex for comparison. Three dialects recur, each made by the helper of its name: fd, fe and
 * k8890. Some refused requests carry two faults at once, so the expected text also fixes the order
 * of the checks.
 */
#include "ch57/encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"

namespace ch57 {
namespace {

// Each report as spaced hex without its trailing zero bytes, so that an
// expectation reads like the bytes on the wire.
std::vector<std::string> shown(const Reports& reports) {
  std::vector<std::string> out;
  for (const Report& report : reports) {
    // Zeros that are payload go as well when they come last: the 8890 report for LED mode 0 shows
    // as "03 b0 18", without its mode byte. The test against 0 ends the loop on a report of
    // nothing but zeros.
    std::size_t used = report.size();
    while (used > 0 && report[used - 1] == 0) --used;
    out.push_back(base::SpacedHex(std::span(report.data(), used)));
  }
  return out;
}

// The arguments are product id, kind and layer. Kind 11 gives reports with fd in byte 1, kind 0
// gives fe, and the two lay out the rest of the report differently.
Profile fd() { return K884xProfile(0x8850, 11, 1); }
Profile fe() { return K884xProfile(0x8840, 0, 1); }
Profile k8890() { return TwelveKeyThreeKnob(1); }

// Differs from k8890() in its control table alone, so the stricter modifier rule that the tests
// below expect of this pad can come from nothing else. The knob keeps slots 13 to 15 although
// there are just three keys.
Profile threeKeyOneKnob() {
  Profile p = TwelveKeyThreeKnob(1);
  p.Controls = {{"key1", 1}, {"key2", 2}, {"key3", 3}, {"knob-left", 13}, {"knob-press", 14}, {"knob-right", 15}};
  return p;
}

// Modifiers are a bit mask, ctrl 0x01 and shift 0x02, so 0x03 is both; 0x04 is the HID usage of
// the letter a.
const std::vector<Stroke> kCtrlShiftA{{0x03, 0x04}};

TEST(EncodeKeyboard, CtrlShiftAInEveryVariant) {
  struct Case {
    const char* name;
    Profile profile;
    std::vector<std::string> want;
  };
  // Bytes 2, 3 and 4 of the K884x reports are slot, layer and action type. The fd dialect spends
  // one entry per modifier bit and one on the usage: count 3 in byte 6, then f1, f2 and 04 at
  // bytes 9, 12 and 15. The fe dialect counts strokes in byte 10 and puts modifiers and usage side
  // by side from byte 11. The 8890 packs layer and type into one byte, 0x11, and sends a report of
  // its own for each stroke, after one that holds just the count.
  const std::vector<Case> cases{
      {"k884x-fd", fd(), {"03 fd 02 01 01 00 03 00 00 f1 00 00 f2 00 00 04", "03 fd fe ff"}},
      {"k884x-fe", fe(), {"03 fe 02 01 01 00 00 00 00 00 01 03 04", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"8890", k8890(), {"03 fe 01 01 01", "03 02 11 01", "03 02 11 01 01 03 04", "03 aa aa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeKeyboard(c.profile, "key2", kCtrlShiftA);
    ASSERT_TRUE(reports) << reports.error().Text();
    EXPECT_EQ(shown(*reports), c.want);
  }
}

TEST(EncodeKeyboard, SequencesLayersAndLoneModifiers) {
  struct Case {
    const char* name;
    Profile profile;
    Control control;
    std::vector<Stroke> strokes;
    std::vector<std::string> want;
  };
  Profile layer3 = TwelveKeyThreeKnob(3);
  // A K884x profile with layer 0 still writes layer 1: its case below wants 01 in byte 3.
  Profile fdLayer0 = K884xProfile(0x8850, 11, 0);
  // K884x slots do not follow the knob numbers: knob4-left is slot 0x0d (13), knob1-press 0x11
  // (17). In fd, modifier bit n becomes 0xF1 + n, so 0x80, bit 7, is f8. In the 8890 case, layer 3
  // gives 0x31, and the fourth byte repeats the stroke count 2 while the fifth numbers the strokes
  // 1 and 2.
  const std::vector<Case> cases{
      {"fe lone modifier: count 0, modifiers in byte 11",
       fe(),
       "key1",
       {{0x02, 0}},
       {"03 fe 01 01 01 00 00 00 00 00 00 02", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"fe two strokes",
       fe(),
       "knob4-left",
       {{0x01, 0x06}, {0x00, 0x19}},
       {"03 fe 0d 01 01 00 00 00 00 00 02 01 06 00 19", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"fd modifier-only stroke last",
       fdLayer0,
       "knob1-press",
       {{0x00, 0x05}, {0x80, 0}},
       {"03 fd 11 01 01 00 02 00 00 05 00 00 f8", "03 fd fe ff"}},
      {"8890 layer 3 sequence on knob2",
       layer3,
       "knob2-right",
       {{0, 0x04}, {0x04, 0x05}},
       {"03 fe 03 01 01", "03 12 31 02", "03 12 31 02 01 00 04", "03 12 31 02 02 04 05", "03 aa aa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeKeyboard(c.profile, c.control, c.strokes);
    ASSERT_TRUE(reports) << reports.error().Text();
    EXPECT_EQ(shown(*reports), c.want);
  }
}

TEST(EncodeKeyboard, FiveStrokes8890MakeEightReports) {
  std::vector<Stroke> strokes(5, Stroke{0x01, 0x73});
  auto reports = EncodeKeyboard(k8890(), "key12", strokes);
  ASSERT_TRUE(reports) << reports.error().Text();
  // One report to open, one with the count, five strokes and one to close make 8. The size must be
  // asserted before index 6 is read; that report is the fifth stroke, with count 5 and number 5.
  ASSERT_EQ(reports->size(), 8u);
  EXPECT_EQ(shown(*reports)[6], "03 0c 11 05 05 01 73");
}

TEST(EncodeKeyboard, RefusalsInTheirOrder) {
  // In fd each stroke takes one entry for every modifier bit and one for its usage, so these need
  // 5 * (8 + 1) = 45 entries.
  const std::vector<Stroke> allModifiers(5, Stroke{0xFF, 0x04});
  struct Case {
    const char* name;
    Profile profile;
    Control control;
    std::vector<Stroke> strokes;
    std::string want;
  };
  Profile badLayer = TwelveKeyThreeKnob(16);
  // The order fixed here is profile, control, stroke count, and then, within a stroke, modifier
  // range, the three-key pad's modifier rule and usage. Of the entry counts, 9 + 9 + 1 = 19 is the
  // smallest that fails. Strokes are numbered from 1 in the texts.
  const std::vector<Case> cases{
      {"bad control beats stroke count", k8890(), "knob4-left", {}, "unsupported CH57 control \"knob4-left\""},
      {"profile beats control", badLayer, "nope", {}, "unsupported CH57 layer 16"},
      {"no strokes", fd(), "key1", {}, "keyboard binding requires 1..5 strokes"},
      {"six strokes", fd(), "key1", std::vector<Stroke>(6, Stroke{0, 4}), "keyboard binding requires 1..5 strokes"},
      {"negative modifiers", fd(), "key1", {{-1, 4}}, "stroke 1 requires modifiers 0..255"},
      {"modifiers above a byte", fd(), "key1", {{0, 4}, {256, 4}}, "stroke 2 requires modifiers 0..255"},
      {"range beats the limited-modifier rule",
       threeKeyOneKnob(),
       "key1",
       {{0, 4}, {300, 4}},
       "stroke 2 requires modifiers 0..255"},
      {"three-key pad: modifiers after the first stroke",
       threeKeyOneKnob(),
       "key1",
       {{1, 4}, {1, 5}},
       "stroke 2 does not support modifiers"},
      {"limited-modifier rule beats usage", threeKeyOneKnob(), "key1", {{0, 4}, {2, 0x74}},
       "stroke 2 does not support modifiers"},
      {"usage 0x74", fd(), "key1", {{0, 0x74}}, "stroke 1 requires usage 0x00 or 0x04..0x73"},
      {"usage 0x01", fe(), "key1", {{1, 0x01}}, "stroke 1 requires usage 0x00 or 0x04..0x73"},
      {"empty stroke", k8890(), "key1", {{0, 4}, {0, 0}}, "stroke 2 requires modifiers 1..255 when usage is 0x00"},
      {"45 fd entries", fd(), "key1", allModifiers, "keyboard binding exceeds 18 k884x entries"},
      {"19 fd entries", fd(), "key1", {{0xFF, 4}, {0xFF, 4}, {0, 4}}, "keyboard binding exceeds 18 k884x entries"},
      // The pad would hold, and read back, ctrl+a for ctrl,a.
      {"fd modifier-only stroke before a key",
       fd(),
       "key1",
       {{0x01, 0}, {0, 0x04}},
       "stroke 1 (ctrl) holds modifiers only, and this pad's reports would merge it into the stroke after it; "
       "write ctrl+a to press them together, or make it the last stroke"},
      {"fd modifier-only stroke before another combination",
       fd(),
       "key1",
       {{0, 0x05}, {0x02, 0}, {0x01, 0x04}},
       "stroke 2 (shift) holds modifiers only, and this pad's reports would merge it into the stroke after it; "
       "write ctrl+shift+a to press them together, or make it the last stroke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeKeyboard(c.profile, c.control, c.strokes);
    // Must stop the test on an unexpected success, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(reports);
    EXPECT_EQ(reports.error().Text(), c.want);
  }
}

TEST(EncodeKeyboard, LimitsThatPass) {
  struct Case {
    const char* name;
    Profile profile;
    std::vector<Stroke> strokes;
  };
  // These sit on the permitted side of the limits refused above: usage 0x73 is the highest, and
  // two strokes with eight modifiers fill the 18 fd entries exactly, 2 * (8 + 1).
  const std::vector<Case> cases{
      {"usage 0x73", fd(), {{0, 0x73}}},
      {"15 fd entries", fd(), std::vector<Stroke>(3, Stroke{0x0F, 0x04})},
      {"18 fd entries", fd(), {{0xFF, 4}, {0xFF, 4}}},
      {"twelve-key 8890 takes modifiers on every stroke", k8890(), {{1, 4}, {1, 5}}},
      {"three-key 8890 takes modifiers on the first stroke", threeKeyOneKnob(), {{7, 4}, {0, 5}}},
      {"fe takes modifiers on every stroke", fe(), {{1, 4}, {2, 5}}},
      {"fe keeps a modifier-only stroke apart", fe(), {{1, 0}, {0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeKeyboard(c.profile, "key1", c.strokes);
    EXPECT_TRUE(reports) << reports.error().Text();
  }
}

TEST(EncodeMedia, LowAndHighBytesPerVariant) {
  struct Case {
    const char* name;
    Profile profile;
    int usage;
    std::vector<std::string> want;
  };
  // The usage is split low byte first, so 0x223 becomes 23 and then 02. The fd count in byte 6
  // stays 2 even for 0xE9, whose high byte is zero.
  const std::vector<Case> cases{
      {"fd volumeup", fd(), 0xE9, {"03 fd 01 01 02 00 02 00 00 e9", "03 fd fe ff"}},
      {"fd 0x223", fd(), 0x223, {"03 fd 01 01 02 00 02 00 00 23 00 00 02", "03 fd fe ff"}},
      {"fe 0x223", fe(), 0x223, {"03 fe 01 01 02 00 00 00 00 00 00 23 02", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"8890 0x192", k8890(), 0x192, {"03 fe 01 01 01", "03 01 12 92 01", "03 aa aa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeMedia(c.profile, "key1", c.usage);
    ASSERT_TRUE(reports) << reports.error().Text();
    EXPECT_EQ(shown(*reports), c.want);
  }
}

TEST(EncodeMedia, Refusals) {
  auto unknown = EncodeMedia(fd(), "key1", 0xB8);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "unsupported CH57 media usage 0xb8");
  // Both the control and the usage are wrong here; the text names the control, so that check has
  // to come first.
  auto control = EncodeMedia(fd(), "knob5-left", 0xB8);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().Text(), "unsupported CH57 control \"knob5-left\"");
}

TEST(EncodeMouse, PayloadsPerVariant) {
  struct Case {
    const char* name;
    Profile profile;
    MouseEvent event;
    std::vector<std::string> want;
  };
  // An event lists action, button bits, two movement deltas, wheel and modifiers. Negative deltas
  // are two's complement bytes: -128 is 80, -10 is f6, -3 is fd. The modifiers move about: last in
  // the 8890 report, before the buttons in fe, and in fd as a key code at byte 9, where alt (bit
  // 2) is f3. The directions wheel-up and wheel-down turn into a delta of 1 or -1.
  const std::vector<Case> cases{
      {"8890 wheel-down", k8890(), {"wheel-down", 0, 0, 0, 0, 0}, {"03 fe 01 01 01", "03 01 13 00 00 00 ff", "03 aa aa"}},
      {"8890 click with alt", k8890(), {"click", 4, 0, 0, 0, 4}, {"03 fe 01 01 01", "03 01 13 04 00 00 00 04", "03 aa aa"}},
      {"fe move at the signed limits",
       fe(),
       {"move", 0, -128, 127, 0, 0},
       {"03 fe 01 01 03 00 00 00 00 00 05 00 00 80 7f", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"fe wheel-up with shift",
       fe(),
       {"wheel-up", 0, 0, 0, 0, 2},
       {"03 fe 01 01 03 00 00 00 00 00 03 02 00 00 00 01", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"fe click", fe(), {"click", 1, 0, 0, 0, 0}, {"03 fe 01 01 03 00 00 00 00 00 01 00 01", "03 aa aa", "03 fd fe ff",
                                                     "03 aa aa"}},
      {"fd drag with alt",
       fd(),
       {"drag", 3, -10, 5, 0, 4},
       {"03 fd 01 01 03 01 04 00 00 f3 00 00 03 00 00 f6 00 00 05", "03 fd fe ff"}},
      {"fd wheel with ctrl",
       fd(),
       {"wheel", 0, 0, 0, -3, 1},
       {"03 fd 01 01 03 01 04 00 00 f1 00 00 00 00 00 00 00 00 00 00 00 fd", "03 fd fe ff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeMouse(c.profile, "key1", c.event);
    ASSERT_TRUE(reports) << reports.error().Text();
    EXPECT_EQ(shown(*reports), c.want);
  }
}

TEST(EncodeMouse, Refusals) {
  struct Case {
    MouseEvent event;
    std::string want;
  };
  const std::string click = "mouse click requires button bits 0x01..0x07 and zero deltas";
  const std::string drag = "mouse drag requires button bits 0x01..0x07, non-zero DX/DY in -128..127, and no wheel";
  const std::string move = "mouse move requires non-zero DX/DY in -128..127 and no buttons or wheel";
  const std::string wheel = "mouse wheel requires non-zero wheel delta in -128..127 and no buttons or movement";
  const std::string direction = "mouse wheel direction binding cannot include buttons, movement, or wheel delta";
  // Modifiers 1, 2 and 4 pass in the table above, but 3, which is ctrl and shift together, does
  // not. The teleport case with modifier 8 shows that the modifier is checked before the action
  // name.
  const std::vector<Case> cases{
      {{"click", 1, 0, 0, 0, 3}, "unsupported CH57 mouse modifier 0x3"},
      {{"teleport", 1, 0, 0, 0, 8}, "unsupported CH57 mouse modifier 0x8"},
      {{"click", 0, 0, 0, 0, 0}, click},
      {{"click", 8, 0, 0, 0, 0}, click},
      {{"click", 1, 1, 0, 0, 0}, click},
      {{"click", 1, 0, 0, 1, 0}, click},
      {{"drag", 1, 0, 0, 0, 0}, drag},
      {{"drag", 0, 5, 0, 0, 0}, drag},
      {{"drag", 1, 5, 0, 1, 0}, drag},
      {{"drag", 1, 5, -129, 0, 0}, drag},
      {{"move", 0, 128, 0, 0, 0}, move},
      {{"move", 0, 0, 0, 0, 0}, move},
      {{"move", 1, 5, 0, 0, 0}, move},
      {{"move", 0, 5, 0, 1, 0}, move},
      {{"wheel", 0, 0, 0, 0, 0}, wheel},
      {{"wheel", 0, 0, 0, 128, 0}, wheel},
      {{"wheel", 1, 0, 0, 1, 0}, wheel},
      {{"wheel", 0, 0, 1, 1, 0}, wheel},
      {{"wheel-up", 0, 0, 0, 1, 0}, direction},
      {{"wheel-down", 1, 0, 0, 0, 0}, direction},
      {{"teleport", 1, 0, 0, 0, 0}, "unsupported CH57 mouse action \"teleport\""},
      {{"", 1, 0, 0, 0, 0}, "unsupported CH57 mouse action \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + " / " + c.event.Action);
    // A refusal must not depend on the dialect, so each event goes through three profiles and has
    // to give the same text.
    for (const Profile& profile : {fd(), fe(), k8890()}) {
      auto reports = EncodeMouse(profile, "key1", c.event);
      ASSERT_FALSE(reports);
      EXPECT_EQ(reports.error().Text(), c.want);
    }
  }
}

TEST(EncodeLED, ModePerVariant) {
  struct Case {
    const char* name;
    Profile profile;
    int mode;
    std::vector<std::string> want;
  };
  // Setting the LED mode uses 03 fe b0 on both K884x dialects, even on the fd one. The mode lands
  // in byte 4 for fd and in byte 12 for fe.
  const std::vector<Case> cases{
      {"fd", fd(), 4, {"03 fe b0 00 04", "03 fd fe ff"}},
      {"fe", fe(), 255, {"03 fe b0 01 08 00 00 00 00 00 01 00 ff", "03 fd fe ff"}},
      {"8890", k8890(), 1, {"03 a1 01", "03 b0 18 01", "03 aa a1"}},
      {"8890 mode 0", k8890(), 0, {"03 a1 01", "03 b0 18", "03 aa a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reports = EncodeLED(c.profile, c.mode);
    ASSERT_TRUE(reports) << reports.error().Text();
    EXPECT_EQ(shown(*reports), c.want);
  }
}

TEST(EncodeLED, Refusals) {
  for (int mode : {-1, 256}) {
    SCOPED_TRACE(mode);
    auto reports = EncodeLED(fd(), mode);
    ASSERT_FALSE(reports);
    EXPECT_EQ(reports.error().Text(), "LED mode requires an index 0..255");
  }
  Profile wrongFamily = fd();
  wrongFamily.VID = 0x8089;
  // The mode is out of range as well, so the text proves that the profile is checked before the
  // mode.
  auto reports = EncodeLED(wrongFamily, 256);
  ASSERT_FALSE(reports);
  EXPECT_EQ(reports.error().Text(), "unsupported CH57 profile 8089:8850 or control slots");
}

}  // namespace
}  // namespace ch57

/*
 * Checks the tables that tie names to key, media, modifier, mouse, light and trigger values, and
 * the lookups in both directions. Further tests turn strokes into text, walk a map of settings in
 * its fixed order, and check the limits that actions and settings must keep. Most tests are tables
 * of cases, many of them at the edge of a range, where the exact error text is part of what is
 * checked.
 */
#include "base/names.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

TEST(KeyTable, CoversEveryUsageOnceAndRoundTrips) {
  std::span<const NamedValue> keys = KeyTable();
  ASSERT_EQ(keys.size(), 142u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const NamedValue& row = keys[i];
    SCOPED_TRACE(row.Name);
    // A row's place fixes its usage: 142 rows run from 0x04 to 0x91 without a gap. A row inserted
    // in the middle would shift every usage after it.
    EXPECT_EQ(row.Value, 0x04 + static_cast<int>(i));
    EXPECT_TRUE(names.insert(row.Name).second) << "duplicate name";
    // Table names are in lower case already, which lets typed text match once its case is folded.
    EXPECT_EQ(ToLowerASCII(row.Name), row.Name);
    EXPECT_EQ(keyUsage(row.Name), row.Value);
    EXPECT_EQ(keyName(row.Value), row.Name);
  }
  // Values on both sides of the table, with 0x92 the first past its end, and a negative one: each
  // must give an empty name and not be used as an index.
  for (int unnamed : {0, 3, 0x92, 0xff, -1}) {
    SCOPED_TRACE(unnamed);
    EXPECT_EQ(keyName(unnamed), "");
  }
}

TEST(KeyTable, CanonicalNamesReachTheRightUsages) {
  struct Case {
    std::string_view typed;
    std::optional<int> usage;
  };
  // Zero comes after nine in both digit rows (0x26 then 0x27, 0x61 then 0x62), so a digit's usage
  // can't be had by adding the digit to that of zero.
  const Case cases[] = {
      {"Escape", 0x29}, {"ESC", 0x29},       {"esc", 0x29},       {"PgDn", 0x4E},
      {"pgup", 0x4B},   {"ArrowUp", 0x52},   {"arrowleft", 0x50}, {"0", 0x27},
      {"9", 0x26},      {"keypad0", 0x62},   {"keypad9", 0x61},   {"f24", 0x73},
      {"execute", 0x74}, {"lang2", 0x91},    {"KEYPADEQUALAS400", 0x86},
      // Media words and right-hand modifiers are not key names.
      {"previous", std::nullopt}, {"rctrl", std::nullopt}, {"f", 0x09}, {"f25", std::nullopt},
      {"0x04", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Typed text goes through canonicalKeyName first, which folds case and replaces aliases;
    // keyUsage then decides whether the result is a key at all.
    EXPECT_EQ(keyUsage(canonicalKeyName(c.typed)), c.usage);
  }
  // An alias is replaced only as a whole word.
  EXPECT_EQ(canonicalKeyName("escapes"), "escapes");
}

TEST(NameTables, ReverseLookupsPickTheShownName) {
  EXPECT_EQ(mediaUsage("previous"), 0x00B6);
  EXPECT_EQ(mediaUsage("prev"), 0x00B6);
  // Two names share this usage, so a round trip need not return the word typed: previous gives
  // 0x00B6, which gives prev.
  EXPECT_EQ(mediaName(0x00B6), "prev");
  EXPECT_EQ(mediaName(0x00E9), "volumeup");
  EXPECT_EQ(mediaName(0x0001), "");
  // Words in both tables keep their own usage in each.
  EXPECT_EQ(mediaUsage("mute"), 0x00E2);
  EXPECT_EQ(keyUsage("mute"), 0x7F);
  EXPECT_EQ(MediaTable().size(), 24u);

  // Here names and codes pair one to one, so each row must survive both lookups.
  for (const NamedValue& row : RgbModeTable()) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(rgbModeName(row.Value), row.Name);
    EXPECT_EQ(rgbModeCode(row.Name), row.Value);
  }
  EXPECT_EQ(rgbModeName(8), "");
  EXPECT_FALSE(rgbModeTakesColour(0));
  EXPECT_FALSE(rgbModeTakesColour(4));
  EXPECT_FALSE(rgbModeTakesColour(5));
  EXPECT_TRUE(rgbModeTakesColour(1));
  EXPECT_TRUE(rgbModeTakesColour(7));

  EXPECT_EQ(triggerName(3), "both");
  EXPECT_EQ(triggerName(0), "");
  EXPECT_EQ(ledModeValue("reactive"), 1);
  EXPECT_EQ(ledModeName(2), "cycle");
  EXPECT_EQ(modifierBit("super"), 8);
  EXPECT_EQ(modifierBit("win"), std::nullopt);
  EXPECT_EQ(mouseButtonBit("middle"), 4);
  EXPECT_EQ(mouseButtonBit("none"), std::nullopt);
}

// Each right-hand bit is the left-hand one shifted up by four: ctrl is 0x01 and rctrl 0x10. Names
// come out from the lowest bit up, so 0x80 with 0x04 reads alt,rsuper.
TEST(ModifierNames, RightHandBitsFollowTheLeftHandOnes) {
  EXPECT_EQ(modifierName(0), "none");
  EXPECT_EQ(modifierName(15), "ctrl,shift,alt,super");
  EXPECT_EQ(modifierName(8 | 2), "shift,super");
  EXPECT_EQ(modifierName(0x10 | 1), "ctrl,rctrl");
  EXPECT_EQ(modifierName(0xF0), "rctrl,rshift,ralt,rsuper");
  EXPECT_EQ(modifierName(0x80 | 0x04), "alt,rsuper");
  // Shown, never typed.
  EXPECT_EQ(modifierBit("rctrl"), std::nullopt);
  EXPECT_EQ(ModifierTable().size(), 4u);
}

TEST(KeyCombination, EveryStrokeKeepsItsPlace) {
  struct Case {
    int modifiers;
    int usage;
    const char* text;
  };
  // Usage 0 adds no text beside a modifier, so 0x0A alone reads shift+super, and only an entirely
  // empty stroke reads none. A usage without a name is shown in hex, as in ctrl+0xe0, so that it
  // isn't lost from the text.
  const Case cases[] = {
      {0x05, 0x68, "ctrl+alt+f13"}, {0x00, 0x29, "esc"},      {0x0A, 0x00, "shift+super"},
      {0x01, 0xE0, "ctrl+0xe0"},    {0x00, 0x01, "0x01"},     {0x10, 0x04, "rctrl+a"},
      {0x11, 0x04, "ctrl+rctrl+a"}, {0x20, 0x00, "rshift"},   {0x00, 0x00, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keyCombination(c.modifiers, c.usage), c.text);
  }
  // Commas part the strokes and plus signs the keys within one. A stroke of modifiers alone still
  // takes its place, but an empty sequence gives empty text, not none.
  const Stroke strokes[] = {{0x20, 0}, {0, 0x05}};
  EXPECT_EQ(keySequence(strokes), "rshift,b");
  EXPECT_EQ(keySequence({}), "");
}

// This range is narrower than the key table: 0x74 has the name execute there but is no basic key.
TEST(BasicKeys, RunFromAToF24) {
  EXPECT_FALSE(isBasicKey(0x03));
  EXPECT_TRUE(isBasicKey(0x04));
  EXPECT_TRUE(isBasicKey(0x73));
  EXPECT_FALSE(isBasicKey(0x74));
}

TEST(ForEachSetting, WalksTheSettingOrderNotTheMapOrder) {
  // The unknown name bogus is passed over in silence, so a caller that must refuse such names has
  // to look for them itself.
  Changes changes{{"blue", 3}, {"key", 0x68}, {"red", 1}, {"modifiers", 1}, {"rgb-mode", 1},
                  {"trigger", 2}, {"green", 2}, {"bogus", 9}};
  std::vector<std::string> seen;
  ForEachSetting(changes, [&](std::string_view name, int) { seen.emplace_back(name); });
  EXPECT_EQ(seen, (std::vector<std::string>{"key", "trigger", "modifiers", "rgb-mode", "red", "green",
                                            "blue"}));
}

// Turns an outcome into text that a table can hold; the error is read only when there is one.
std::string errorText(const Result<>& result) { return result ? "" : result.error().Text(); }

TEST(ValueChecks, RefuseEachValueOutsideItsRange) {
  struct Case {
    const char* name;
    Action action;
    std::string want;  // "" accepted
  };
  // The range is symmetric, so -128 is refused even though it would fit a signed byte.
  const std::string mouse = "mouse requires buttons 0..7 and X, Y, wheel -127..127";
  const std::string media = "media usage must be 0x0001..0x023c";
  const std::string multi = "multi requires interval 1..65535, repeat 1..255 and 1..115 keys";
  // The longest key list accepted, and below it the first that is too long.
  const std::vector<std::uint8_t> keys115(115, 0x04);
  std::vector<std::uint8_t> keys116(116, 0x04);
  const Case cases[] = {
      {"keyboard ok", KeyboardAction{1, 15, 0x91}, ""},
      {"keyboard trigger 0", KeyboardAction{0, 0, 0x04}, "unsupported setting trigger=0"},
      // The setting order, not the map order, decides which failure is reported.
      {"keyboard trigger and modifiers bad", KeyboardAction{9, 16, 0x04}, "unsupported setting trigger=9"},
      {"keyboard modifiers 16", KeyboardAction{1, 16, 0x04}, "unsupported setting modifiers=16"},
      {"mouse ok", MouseAction{7, -127, 127, -127}, ""},
      {"mouse x -128", MouseAction{0, -128, 0, 0}, mouse},
      {"mouse buttons 8", MouseAction{8, 0, 0, 0}, mouse},
      {"mouse wheel 128", MouseAction{0, 0, 0, 128}, mouse},
      {"media low", MediaAction{0x0001}, ""},
      {"media high", MediaAction{0x023c}, ""},
      {"media zero", MediaAction{0}, media},
      {"media beyond", MediaAction{0x023d}, media},
      {"multi ok", MultiAction{1, 255, keys115}, ""},
      {"multi interval 0", MultiAction{0, 1, {0x04}}, multi},
      {"multi interval 65536", MultiAction{65536, 1, {0x04}}, multi},
      {"multi repeat 256", MultiAction{50, 256, {0x04}}, multi},
      {"multi no keys", MultiAction{50, 1, {}}, multi},
      {"multi 116 keys", MultiAction{50, 1, keys116}, multi},
      {"multi unnamed key", MultiAction{50, 1, {0x04, 0x92, 0x03}}, "unsupported multi key 92"},
      {"multi key 0", MultiAction{50, 1, {0x00}}, "unsupported multi key 00"},
  };
  // Multi keys are checked in order and the first bad one is named in hex: of 0x04, 0x92 and 0x03,
  // the error names 92.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorText(checkAction(c.action)), c.want);
  }
}

TEST(ValueChecks, SettingsMaps) {
  struct Case {
    Changes changes;
    std::string want;
  };
  // A field counts as given even when its value is 0; only an empty map is refused for having
  // none. Values are printed in decimal here, so key 0x92 appears as 146.
  const Case cases[] = {
      {{}, "at least one explicit settings field is required"},
      {{{"key", 0x91}, {"modifiers", 0}}, ""},
      {{{"rgb-mode", 7}, {"red", 0}, {"green", 255}, {"blue", 128}}, ""},
      {{{"rgb-mode", 8}}, "unsupported setting rgb-mode=8"},
      {{{"key", 3}}, "unsupported setting key=3"},
      {{{"key", 0x92}}, "unsupported setting key=146"},
      {{{"trigger", 4}}, "unsupported setting trigger=4"},
      {{{"red", -1}}, "unsupported setting red=-1"},
      {{{"colour", 1}}, "unsupported setting colour=1"},
      // Range failures of known names come before unknown names.
      {{{"aaa", 1}, {"blue", 256}}, "unsupported setting blue=256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.changes));
    EXPECT_EQ(errorText(checkSettings(c.changes)), c.want);
  }
}

}  // namespace
}  // namespace base

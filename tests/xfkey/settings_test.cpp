/*
 * Checks how a 128-byte settings image is decoded, changed and shown as rows of old and new
 * values. An action sits at the front of the image and can reach up to byte 119, while lighting
 * and colour take bytes 124 to 127. Changes edits named fields of a keyboard image; ActionChanges
 * replaces the whole action, the lighting, or both. Each takes the current image and returns
 * either a new one or an error, and settingsPlan then lists the indexes that differ. The tests
 * compare exact bytes and messages, with marker bytes showing what was left alone.
 */
#include "xfkey/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xfkey {
namespace {

using base::Bytes;

// A keyboard image: key a on press, lighting byte 2, blue, and a marker in
// every byte the tool never interprets so that preservation is visible.
Bytes keyboardImage(std::uint8_t trigger = 1, std::uint8_t modifiers = 0, std::uint8_t key = 0x04) {
  Bytes image(kConfigurationSize, 0xEE);
  image[0] = 0;
  image[1] = trigger;
  // Byte 3 is the key count, which must be 1 in this layout; another count is refused on decoding.
  image[2] = modifiers;
  image[3] = 1;
  image[4] = key;
  // Lighting is stored one above its code, so 2 means code 1.
  image[124] = 2;
  image[125] = 0x00;
  image[126] = 0x00;
  image[127] = 0xFF;
  return image;
}

// The image is taken by value, so the caller's copy stays as it was. Bytes behind the new action
// keep their old contents, which makes leftovers visible to the decoder.
Bytes withAction(Bytes image, const Bytes& action) {
  std::copy(action.begin(), action.end(), image.begin());
  return image;
}

// The header takes five bytes: type 3, the interval 50 in two bytes, repeat 1 and the key count.
// With 10 keys the action covers bytes 0 to 14 and the keys run from 0x04 to 0x0d.
Bytes multiImage(std::size_t keys) {
  Bytes action{3, 0x00, 50, 1, static_cast<std::uint8_t>(keys)};
  for (std::size_t i = 0; i < keys; ++i) action.push_back(static_cast<std::uint8_t>(0x04 + i));
  return withAction(keyboardImage(), action);
}

// Success gives an empty text, so a test that expects a refusal fails on the comparison and does
// not read a missing error.
std::string errorText(const base::Result<Bytes>& r) { return r ? "" : r.error().Text(); }

TEST(ActionBytes, EncodeAndDecodeRoundTrip) {
  struct Case {
    const char* name;
    base::Action action;
    Bytes bytes;
  };
  // Signed mouse values are stored in two's complement, so -3 becomes 0xFD and -127 becomes 0x81.
  // The byte order depends on the action: media 0x023c is stored as 3C 02, while the multi
  // interval 300, which is 0x012C, is stored as 01 2C.
  const Case cases[] = {
      {"keyboard", base::KeyboardAction{3, 5, 0x68}, {0, 3, 5, 1, 0x68}},
      {"mouse signed", base::MouseAction{5, 10, -3, -127}, {1, 5, 10, 0xFD, 0x81}},
      {"media little-endian", base::MediaAction{0x00e9}, {2, 0xE9, 0x00}},
      {"media high byte", base::MediaAction{0x023c}, {2, 0x3C, 0x02}},
      {"multi big-endian interval", base::MultiAction{300, 2, {0x04, 0x05}}, {3, 0x01, 0x2C, 2, 2, 0x04, 0x05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = actionBytes(c.action);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    EXPECT_EQ(*bytes, c.bytes);
    // The encoded action is laid over a keyboard image, so old bytes follow it and the decoder has
    // to stop at the length given by the type or the key count.
    auto decoded = decodeAction(withAction(keyboardImage(), *bytes));
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.action);
  }

  // The longest sequence fills bytes 5 to 119 and still decodes.
  base::MultiAction longest{65535, 255, Bytes(115, 0x91)};
  auto bytes = actionBytes(longest);
  ASSERT_TRUE(bytes);
  // Five header bytes and 115 keys make 120, which ends before the lighting byte at 124.
  ASSERT_EQ(bytes->size(), 120u);
  EXPECT_EQ(decodeAction(withAction(keyboardImage(), *bytes)), base::Action(longest));
}

TEST(ActionBytes, RefusesValuesOutsideTheChecks) {
  struct Case {
    const char* name;
    base::Action action;
    std::string message;
  };
  // Most values lie just outside their range. -128 would fit in a signed byte and is refused all
  // the same. In the multi key case both 0x92 and 0x03 are bad, and the first in the sequence is
  // named. That message shows the key in hex, while the keyboard message shows the same value as
  // decimal 146.
  const Case cases[] = {
      {"mouse x", base::MouseAction{0, -128, 0, 0}, "mouse requires buttons 0..7 and X, Y, wheel -127..127"},
      {"mouse buttons", base::MouseAction{8, 0, 0, 0}, "mouse requires buttons 0..7 and X, Y, wheel -127..127"},
      {"media zero", base::MediaAction{0}, "media usage must be 0x0001..0x023c"},
      {"media high", base::MediaAction{0x023d}, "media usage must be 0x0001..0x023c"},
      {"multi empty", base::MultiAction{50, 1, {}}, "multi requires interval 1..65535, repeat 1..255 and 1..115 keys"},
      {"multi interval", base::MultiAction{65536, 1, {4}},
       "multi requires interval 1..65535, repeat 1..255 and 1..115 keys"},
      {"multi key", base::MultiAction{50, 1, {0x04, 0x92, 0x03}}, "unsupported multi key 92"},
      {"keyboard trigger", base::KeyboardAction{0, 0, 4}, "unsupported setting trigger=0"},
      {"keyboard key", base::KeyboardAction{1, 0, 0x92}, "unsupported setting key=146"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = actionBytes(c.action);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().Text(), c.message);
  }
}

// Decoding applies the same ranges as encoding, so an action that was read can also be written
// again. The messages for bad ranges are the same in both directions.
TEST(DecodeAction, RefusesStoredLayoutsItCannotWriteBack) {
  struct Case {
    const char* name;
    Bytes action;
    std::string message;
  };
  // Byte 0x80 is read as -128, which the mouse range excludes. A multi count of 116 would put the
  // last key at byte 120, one past the area that the longest sequence may use.
  const Case cases[] = {
      {"unknown type", {7}, "unsupported action type 07"},
      {"keyboard count", {0, 1, 0, 2, 4}, "unsupported keyboard count 2"},
      {"multi count zero", {3, 0, 50, 1, 0}, "unsupported multi count 0"},
      {"multi count too big", {3, 0, 50, 1, 116}, "unsupported multi count 116"},
      {"mouse x -128", {1, 0, 0x80, 0, 0}, "mouse requires buttons 0..7 and X, Y, wheel -127..127"},
      {"keyboard trigger 0", {0, 0, 0, 1, 4}, "unsupported setting trigger=0"},
      {"unnamed key", {0, 1, 0, 1, 0x03}, "unsupported setting key=3"},
      {"multi repeat 0", {3, 0, 50, 0, 1, 4}, "multi requires interval 1..65535, repeat 1..255 and 1..115 keys"},
      {"media zero", {2, 0, 0}, "media usage must be 0x0001..0x023c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeAction(withAction(keyboardImage(), c.action));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Text(), c.message);
  }
  // A short image is refused instead of read past its end.
  auto shortImage = decodeAction(Bytes{3, 0, 50, 1, 115});
  ASSERT_FALSE(shortImage);
  // The five bytes claim 115 keys that are not there; the image size is refused before the count
  // is used.
  EXPECT_EQ(shortImage.error().Text(), "device settings need exactly 128 bytes");
}

TEST(PlainChanges, ChangeOnlyTheNamedBytes) {
  struct Case {
    const char* name;
    base::Changes changes;
    // These are the indexes where the new image differs from the current one, not the fields that
    // were named, so setting a field to the value it already has adds nothing.
    std::vector<std::size_t> plan;
    Bytes values;  // the new bytes at the planned indexes
  };
  // In the colour case blue is already 0xFF, so byte 127 is missing from the plan. Lighting codes
  // 0 and 7 are the two ends of the range and are stored as 1 and 8.
  const Case cases[] = {
      {"key", {{"key", 0x29}}, {4}, {0x29}},
      {"lighting stored one above its code", {{"rgb-mode", 0}}, {124}, {1}},
      {"highest lighting code", {{"rgb-mode", 7}}, {124}, {8}},
      {"highest key", {{"key", 145}}, {4}, {0x91}},
      {"combination", {{"key", 0x68}, {"modifiers", 3}, {"trigger", 2}}, {1, 2, 4}, {2, 3, 0x68}},
      {"colour", {{"red", 0x12}, {"green", 0x34}, {"blue", 0xFF}}, {125, 126}, {0x12, 0x34}},
      {"same value", {{"key", 0x04}}, {}, {}},
  };
  const Bytes current = keyboardImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Changes changes(c.changes);
    ASSERT_TRUE(changes.validate());
    auto next = changes.configuration(current);
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(settingsPlan(current, *next), c.plan);
    for (std::size_t i = 0; i < c.plan.size(); ++i) EXPECT_EQ((*next)[c.plan[i]], c.values[i]);
  }
}

TEST(PlainChanges, RefusalsNameTheValueAndKeepTheImage) {
  struct Case {
    const char* name;
    base::Changes changes;
    Bytes image;
    std::string message;
  };
  const Bytes keyboard = keyboardImage();
  // Stored lighting runs from 1 to 8, so 0 and 9 are the nearest values outside it.
  Bytes lightingZero = keyboard;
  lightingZero[124] = 0;
  Bytes lightingNine = keyboard;
  lightingNine[124] = 9;
  Bytes modifiersHigh = keyboard;
  // 16 is the first modifier value that uses a bit above the lower four.
  modifiersHigh[2] = 16;
  // The stored image is checked as a whole: a change of red fails on a bad lighting byte, and so
  // does a change of the key. The layout message prints the first five bytes, so modifier 16
  // appears as 10 in 0001100104. Blue is listed before trigger in one case, yet trigger is named,
  // because the setting order decides and not the order of the caller.
  const Case cases[] = {
      {"empty", {}, keyboard, "at least one explicit settings field is required"},
      {"lighting 8", {{"rgb-mode", 8}}, keyboard, "unsupported setting rgb-mode=8"},
      {"key below table", {{"key", 3}}, keyboard, "unsupported setting key=3"},
      {"not a setting", {{"colour", 1}}, keyboard, "unsupported setting colour=1"},
      // The setting order decides which of two bad values is named.
      {"first in setting order", {{"blue", 256}, {"trigger", 4}}, keyboard, "unsupported setting trigger=4"},
      {"mouse image", {{"key", 5}}, withAction(keyboard, {1, 1, 2, 3, 4}),
       "unsupported current single-key layout 0101020304; no conversion attempted"},
      {"trigger 0 stored", {{"key", 5}}, withAction(keyboard, {0, 0, 0, 1, 4}),
       "unsupported current single-key layout 0000000104; no conversion attempted"},
      {"modifier byte 16", {{"key", 5}}, modifiersHigh,
       "unsupported current single-key layout 0001100104; no conversion attempted"},
      {"lighting byte 0", {{"red", 1}}, lightingZero, "unsupported current RGB mode 00"},
      {"lighting byte 9", {{"key", 5}}, lightingNine, "unsupported current RGB mode 09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.image;
    auto next = Changes(c.changes).configuration(c.image);
    EXPECT_EQ(errorText(next), c.message);
    EXPECT_EQ(c.image, before);
  }
}

// An action that is shorter than the old one must not leave old keys or values behind it, yet
// bytes that belonged to neither action have to survive.
TEST(ActionChanges, ClearOnlyTheOldActionsOwnBytes) {
  struct Case {
    const char* name;
    Bytes image;
    base::Action action;
    std::vector<std::size_t> zeroed;  // indexes that must end as 0
    // This is the longer of the two action lengths: a 15-byte sequence replaced by an 8-byte one
    // gives 15, and a 5-byte keyboard action replaced by 8 bytes gives 8.
    std::size_t firstPreserved;  // from here up to 123 the image is untouched
  };
  // From mouse to media, five bytes shrink to three, so bytes 3 and 4 become 0. From 10 keys to 3
  // the new action ends at byte 7, so 8 to 14 are cleared. A longer new action overwrites the old
  // one completely and leaves nothing to clear.
  const Case cases[] = {
      // 15 bytes of a 10-key sequence are cleared, the 5 keyboard bytes written.
      {"multi to keyboard", multiImage(10), base::KeyboardAction{1, 0, 0x68}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 15},
      {"multi 10 to multi 3", multiImage(10), base::MultiAction{50, 1, {4, 5, 6}}, {8, 9, 10, 11, 12, 13, 14}, 15},
      {"mouse to media", withAction(keyboardImage(), {1, 1, 2, 3, 4}), base::MediaAction{0xe9}, {3, 4}, 5},
      {"keyboard to multi", keyboardImage(), base::MultiAction{50, 1, {4, 5, 6}}, {}, 8},
      {"keyboard to keyboard", keyboardImage(), base::KeyboardAction{2, 0, 0x05}, {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = ActionChanges(c.action, {}).configuration(c.image);
    ASSERT_TRUE(next) << next.error().Text();
    auto written = actionBytes(c.action);
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::equal(written->begin(), written->end(), next->begin()));
    for (std::size_t i : c.zeroed) EXPECT_EQ((*next)[i], 0) << "byte " << i;
    // The range runs to the end of the image, so it also shows that lighting stays as it was when
    // no RGB field is given.
    for (std::size_t i = c.firstPreserved; i < kConfigurationSize; ++i) {
      EXPECT_EQ((*next)[i], c.image[i]) << "byte " << i;
    }
  }
}

// Trigger 3 blocks a change of type in both directions, whether it is in the stored action or in
// the new one. Going from one keyboard action to another with trigger 3 stays possible.
TEST(ActionChanges, BothEdgeKeyboardActionsNeverChangeType) {
  const Bytes both = keyboardImage(3);
  auto toMedia = ActionChanges(base::MediaAction{0xe9}, {}).configuration(both);
  EXPECT_EQ(errorText(toMedia), "cannot convert keyboard mode 3: ambiguous release layout");

  auto toKeyboard = ActionChanges(base::KeyboardAction{3, 0, 0x05}, {}).configuration(both);
  ASSERT_TRUE(toKeyboard);
  // The type, trigger, modifiers and count are equal in both images, so the key at byte 4 is the
  // only byte to write.
  EXPECT_EQ(settingsPlan(both, *toKeyboard), std::vector<std::size_t>{4});

  const Bytes media = withAction(keyboardImage(), {2, 0xe9, 0});
  auto fromMedia = ActionChanges(base::KeyboardAction{3, 0, 0x05}, {}).configuration(media);
  EXPECT_EQ(errorText(fromMedia), "cannot convert keyboard mode 3: ambiguous release layout");
}

// Without an action the front of the image must come through unchanged whatever its type,
// including trigger 3, which cannot be converted.
TEST(ActionChanges, LightingOnlyWorksOnEveryLayout) {
  const Bytes layouts[] = {
      keyboardImage(3),
      withAction(keyboardImage(), {1, 1, 0x81, 0x7F, 0}),
      withAction(keyboardImage(), {2, 0xe9, 0}),
      multiImage(10),
  };
  for (const Bytes& image : layouts) {
    SCOPED_TRACE(static_cast<int>(image[0]));
    auto next = ActionChanges(std::nullopt, {{"rgb-mode", 5}, {"red", 1}, {"green", 2}, {"blue", 3}})
                    .configuration(image);
    ASSERT_TRUE(next) << next.error().Text();
    // All four new values differ from the stored 2, 0, 0 and 255, so all four indexes appear, and
    // none from the action.
    EXPECT_EQ(settingsPlan(image, *next), (std::vector<std::size_t>{124, 125, 126, 127}));
    // Code 5 is stored as 6.
    EXPECT_EQ((*next)[124], 6);
  }
}

TEST(ActionChanges, Refusals) {
  struct Case {
    const char* name;
    std::optional<base::Action> action;
    base::Changes rgb;
    Bytes image;
    std::string message;
  };
  Bytes lightingNine = keyboardImage();
  lightingNine[124] = 9;
  // The stored image has to be valid even where the change would replace or ignore the bad part: a
  // mouse X of -128 blocks a new media action, and an unknown type blocks a change of red alone.
  const Case cases[] = {
      {"nothing", std::nullopt, {}, keyboardImage(), "at least one action or RGB field is required"},
      {"bad action", base::MouseAction{0, 200, 0, 0}, {}, keyboardImage(),
       "mouse requires buttons 0..7 and X, Y, wheel -127..127"},
      {"key in lighting", std::nullopt, {{"rgb-mode", 1}, {"key", 5}}, keyboardImage(),
       "action RGB fields cannot contain key"},
      {"bad lighting value", std::nullopt, {{"rgb-mode", 8}}, keyboardImage(), "unsupported setting rgb-mode=8"},
      {"stored mouse x -128", base::MediaAction{0xe9}, {}, withAction(keyboardImage(), {1, 0, 0x80, 0, 0}),
       "mouse requires buttons 0..7 and X, Y, wheel -127..127"},
      {"stored lighting byte", std::nullopt, {{"red", 1}}, lightingNine, "unsupported current RGB mode 09"},
      {"stored unknown type", std::nullopt, {{"red", 1}}, withAction(keyboardImage(), {9}),
       "unsupported action type 09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.image;
    ActionChanges changes(c.action, c.rgb);
    EXPECT_EQ(errorText(changes.configuration(c.image)), c.message);
    EXPECT_EQ(c.image, before);
  }
}

// Rows come in a fixed order and are made just for values that differ. Two keyboard images are
// compared field by field, while a change of type gives a single row.
TEST(ChangeViews, RowsNameTheStoredValues) {
  const Bytes current = keyboardImage(1, 0, 0x04);
  // Modifiers 5 are bits 1 and 4, shown as ctrl and alt. Trigger 3 is shown as both.
  Bytes next = keyboardImage(3, 5, 0x05);
  // Stored 6 is code 5, shown as off; the current image stores 2, which is code 1 and shown as
  // static.
  next[124] = 6;
  next[126] = 0x80;
  EXPECT_EQ(actionSettingViews(current, next), (std::vector<base::changeView>{
                                                   {"key", "a", "b"},
                                                   {"trigger", "press", "both"},
                                                   {"modifiers", "none", "ctrl,alt"},
                                                   {"lighting", "static", "off"},
                                                   {"colour", "#0000FF", "#0080FF"},
                                               }));
  // A modifier byte that other software filled with right-hand bits.
  EXPECT_EQ(settingViews(keyboardImage(1, 0x11, 0x04), keyboardImage(1, 0x01, 0x04)),
            (std::vector<base::changeView>{{"modifiers", "ctrl,rctrl", "ctrl"}}));

  // The types differ here, so the row shows each action's own bytes in hex: three for media and
  // five for keyboard.
  const Bytes media = withAction(current, {2, 0xe9, 0});
  EXPECT_EQ(actionSettingViews(media, withAction(media, {0, 1, 0, 1, 0x68})),
            (std::vector<base::changeView>{{"action", "02e900", "0001000168"}}));
  // Equal images give no rows at all.
  EXPECT_TRUE(actionSettingViews(media, media).empty());
}

}  // namespace
}  // namespace xfkey

/*
 * Covers the way from raw pad records to a device layout and back from a requested binding to the
 * bytes written. Slots decode to bindings, records group into keys and knobs, and the Prepare
 * functions check a request and turn it into a slot kind and payload. The Merge functions then put
 * that request into a record read from the pad, leaving unrelated bytes as they were, and sign it.
 * Both generations share slot kinds and payloads but differ in offsets and checksums, so most
 * cases run through both forms.
 */
#include "sayo/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/names.h"
#include "sayo/packets.h"

namespace sayo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A decoded binding of slot 4, layer 2 (where every case below decodes).
SlotBinding bound(SlotActionType type) {
  SlotBinding b;
  b.Slot = 4;
  b.Layer = 2;
  b.ActionType = type;
  return b;
}

// Serves one-stroke and sequence bindings alike; the caller gives the action type because a list
// of one stroke can belong to either.
SlotBinding strokes(std::vector<Stroke> list, SlotActionType type) {
  SlotBinding b = bound(type);
  b.Strokes = std::move(list);
  return b;
}

SlotBinding mouse(MouseEvent event) {
  SlotBinding b = bound(kActionMouse);
  b.Mouse = std::move(event);
  return b;
}

SlotBinding media(MediaUsage usage) {
  SlotBinding b = bound(kActionMedia);
  b.MediaUsage = usage;
  return b;
}

// A slot without strokes. An empty one-stroke slot keeps its keystroke type, while empty sequences
// and unknown kinds become the none type.
SlotBinding none(SlotActionType type = kActionNone) { return strokes({}, type); }

TEST(DecodeSlot, EveryBindingKindInBothGenerations) {
  // Kind 1 has one modifier byte p0 followed by three usages. Empty usages are skipped and the
  // modifiers go to the first one left, so 01 00 05 06 gives {1, 5}, {0, 6}. Kinds 4 and 33 hold
  // two pairs of modifiers and usage. Mouse bytes are buttons, DX, DY and wheel, the last three
  // signed: 0xF6 is -10. A non-zero wheel makes it a wheel event even with movement. Media takes
  // p0 as a table code when p1 is zero, otherwise as the low byte of a usage: 92 01 gives 0x0192.
  struct Case {
    const char* name;
    Bytes v1;  // kind, 0, p0..p3; the second-generation form is derived
    SlotBinding want;
  } cases[] = {
      {"one stroke", {0, 0, 0x03, 0x04, 0, 0}, strokes({{0x03, 0x04}}, kActionKeystroke)},
      {"one stroke, kind 10", {10, 0, 0x00, 0x29, 0, 0}, strokes({{0, 0x29}}, kActionKeystroke)},
      {"modifiers alone", {0, 0, 0x10, 0, 0, 0}, strokes({{0x10, 0}}, kActionKeystroke)},
      {"empty one-stroke slot", {0, 0, 0, 0, 0, 0}, none(kActionKeystroke)},
      {"three strokes, modifiers on the first only", {1, 0, 0x02, 0x04, 0x05, 0},
       strokes({{0x02, 0x04}, {0, 0x05}}, kActionSequence)},
      {"three strokes, first usage empty", {1, 0, 0x01, 0, 0x05, 0x06},
       strokes({{0x01, 0x05}, {0, 0x06}}, kActionSequence)},
      {"three strokes, modifiers only", {1, 0, 0x04, 0, 0, 0}, strokes({{0x04, 0}}, kActionSequence)},
      {"three strokes, empty", {1, 0, 0, 0, 0, 0}, none()},
      {"two strokes", {4, 0, 0x01, 0x04, 0x02, 0x05}, strokes({{0x01, 0x04}, {0x02, 0x05}}, kActionSequence)},
      {"two strokes, kind 33, first empty", {33, 0, 0, 0, 0x02, 0}, strokes({{0x02, 0}}, kActionSequence)},
      {"two strokes, empty", {4, 0, 0, 0, 0, 0}, none()},
      {"mouse move", {2, 0, 0x00, 0xF6, 0x05, 0x00}, mouse({"move", 0, -10, 5, 0})},
      {"mouse drag", {2, 0, 0x01, 0x80, 0x7F, 0x00}, mouse({"drag", 1, -128, 127, 0})},
      {"mouse click", {2, 0, 0x04, 0, 0, 0}, mouse({"click", 4, 0, 0, 0})},
      {"mouse wheel with buttons", {2, 0, 0x02, 0x01, 0, 0xFF}, mouse({"wheel", 2, 1, 0, -1})},
      {"mouse nothing", {2, 0, 0, 0, 0, 0}, mouse({"", 0, 0, 0, 0})},
      {"media code", {3, 0, 12, 0, 0, 0}, media(0x00CD)},
      {"media code outside the table", {3, 0, 0x30, 0, 0, 0}, media(0x0030)},
      {"media usage with high byte", {3, 0, 0x92, 0x01, 0, 0}, media(0x0192)},
      {"media usage, low byte only", {3, 0, 0xCD, 0x00, 0, 0}, media(0x00CD)},
      {"unknown kind", {7, 0, 1, 2, 3, 4}, none()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeSlotV1(4, 2, c.v1), c.want);
    // The second-generation slot has its payload at bytes 4..7. The filler in bytes 1..3 would
    // show up in the result if the decoder read them.
    const Bytes v2{c.v1[0], 0xAA, 0xBB, 0xCC, c.v1[2], c.v1[3], c.v1[4], c.v1[5]};
    EXPECT_EQ(DecodeSlotV2(4, 2, v2), c.want);
  }
}

TEST(DecodeSlot, ShortSlotGivesOnlyItsPlace) {
  SlotBinding want;
  want.Slot = 3;
  want.Layer = 5;
  // Seven bytes are one short of a second-generation slot, and below, five are one short of the
  // first generation's six. The bytes present look like a stroke, yet nothing but slot and layer
  // may be set.
  EXPECT_EQ(DecodeSlotV2(3, 5, Bytes{0, 0, 0, 0, 3, 4, 0}), want);
  EXPECT_EQ(DecodeSlotV1(3, 5, Bytes{0, 0, 3, 4, 0}), want);
}

TEST(DecodeKeyRecord, TakesTypeAndFiveSlots) {
  Packet v2{};
  // Byte 9 is the key type and the slots start at byte 24, eight bytes apart. The fifth takes
  // bytes 56..63 and so ends with the packet.
  v2[9] = 2;
  for (int k = 0; k < 5; ++k) {
    v2[static_cast<std::size_t>(24 + 8 * k)] = 0;
    // Offset 5 in a slot is the usage of its first stroke, and each layer gets a different one, so
    // mixed-up layers would be noticed.
    v2[static_cast<std::size_t>(24 + 8 * k + 5)] = static_cast<std::uint8_t>(0x04 + k);
  }
  RawSlotRecord raw = DecodeKeyRecordV2(6, v2);
  EXPECT_EQ(raw.KeyType, 2);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const SlotBinding& b = raw.Layers[static_cast<std::size_t>(k)];
    // Record index 6 becomes slot 7, as slots and layers count from one in a binding.
    EXPECT_EQ(b.Slot, 7);
    EXPECT_EQ(b.Layer, k + 1);
    EXPECT_EQ(b.Strokes, (std::vector<Stroke>{{0, 0x04 + k}}));
  }

  Packet v1{};
  // In the first generation the key type is byte 6 and the slots start at byte 19, six bytes
  // apart. The fifth is at 19 + 24 = 43 and ends at byte 48, just before the checksum.
  v1[6] = 1;
  v1[19 + 6 * 4] = 3;
  v1[19 + 6 * 4 + 2] = 1;
  raw = DecodeKeyRecordV1(0, v1);
  EXPECT_EQ(raw.KeyType, 1);
  EXPECT_EQ(raw.Layers[4].MediaUsage, 0x006F);
  EXPECT_EQ(raw.Layers[4].Slot, 1);
  // An untouched slot is all zeros, which is kind 0, so it reads as a keystroke without strokes
  // and not as no action.
  EXPECT_EQ(raw.Layers[3].ActionType, kActionKeystroke);
}

TEST(DecodeLight, ModesAndColours) {
  // The cases show which rule wins. Black is off whatever the mode says, mode 8 is flash with or
  // without the held flag, and a held flag of exactly 1 beats mode 2. After that, mode 2 is
  // breathe and mode 4 cycle-slow, and what remains is static, including a held value of 2.
  struct Case {
    std::uint8_t mode, held, r, g, b;
    Lighting want;
  } cases[] = {
      {4, 0, 0, 0, 0, {"off", pad::Colour{}}},
      {8, 1, 0, 0, 0, {"off", pad::Colour{}}},
      {8, 1, 0x12, 0x34, 0x56, {"flash", pad::Colour{0x12, 0x34, 0x56}}},
      {8, 0, 0xAB, 0, 0, {"flash", pad::Colour{0xAB, 0x00, 0x00}}},
      {2, 1, 0, 0xFF, 0, {"held", pad::Colour{0x00, 0xFF, 0x00}}},
      {0, 1, 1, 1, 1, {"held", pad::Colour{0x01, 0x01, 0x01}}},
      {2, 0, 0, 0, 0xFE, {"breathe", pad::Colour{0x00, 0x00, 0xFE}}},
      {4, 0, 9, 9, 9, {"cycle-slow", pad::Colour{0x09, 0x09, 0x09}}},
      {0, 0, 9, 9, 9, {"static", pad::Colour{0x09, 0x09, 0x09}}},
      {5, 2, 9, 9, 9, {"static", pad::Colour{0x09, 0x09, 0x09}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.Mode + " " + pad::ColourText(c.want.Colour));
    // Eight bytes with mode and held flag first and the colour at 4..6. The first generation below
    // has seven, with the held flag at 3 and the colour also at 4..6.
    EXPECT_EQ(DecodeLightV2(Bytes{c.mode, c.held, 100, 100, c.r, c.g, c.b, 0}), c.want);
    EXPECT_EQ(DecodeLightV1(Bytes{c.mode, 1, 5, c.held, c.r, c.g, c.b}), c.want);
  }
  const Lighting off{"off", pad::Colour{}};
  // One byte short gives off for either generation, although mode and colour in the bytes present
  // would make it flash.
  EXPECT_EQ(DecodeLightV2(Bytes{8, 1, 100, 100, 1, 2, 3}), off);
  EXPECT_EQ(DecodeLightV1(Bytes{8, 1, 5, 1, 1, 2}), off);
}

// Makes one record per type. The slots are decoded with slot and layer 0, so the right places seen
// later must come from the layout builder.
std::vector<RawSlotRecord> recordsOfTypes(std::vector<std::uint8_t> types) {
  std::vector<RawSlotRecord> records;
  for (std::size_t i = 0; i < types.size(); ++i) {
    RawSlotRecord r;
    r.KeyType = types[i];
    for (int k = 0; k < 5; ++k) {
      // Each slot tells its record and layer apart: usage 0x04 + record,
      // modifiers = layer.
      r.Layers[static_cast<std::size_t>(k)] =
          decodeSlotValues(0, 0, 0, static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(0x04 + i), 0, 0);
    }
    records.push_back(r);
  }
  return records;
}

TEST(BuildDeviceLayout, KeysAndKnobsInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> types;
    int keys, knobs;
    // Compared as a whole map, so a name too many fails just like one missing. The aliases without
    // a number belong to knob 1 only.
    std::map<Control, std::uint8_t> indices;
  } cases[] = {
      {"key, knob, key", {0, 0, 1, 2, 0}, 2, 1,
       {{"key1", 0}, {"knob1-press", 1}, {"knob1-left", 2}, {"knob1-right", 3}, {"key2", 4},
        {"knob-press", 1}, {"knob-left", 2}, {"knob-right", 3}}},
      {"knob turning first", {1, 2, 0}, 0, 1,
       {{"knob1-left", 0}, {"knob1-right", 1}, {"knob1-press", 2},
        {"knob-left", 0}, {"knob-right", 1}, {"knob-press", 2}}},
      {"two knobs around a key", {1, 2, 0, 0, 0, 1, 2}, 1, 2,
       {{"knob1-left", 0}, {"knob1-right", 1}, {"knob1-press", 2}, {"knob-left", 0}, {"knob-right", 1},
        {"knob-press", 2}, {"key1", 3}, {"knob2-press", 4}, {"knob2-left", 5}, {"knob2-right", 6}}},
      {"keys only", {0, 0, 0}, 3, 0, {{"key1", 0}, {"key2", 1}, {"key3", 2}}},
  };
  // A type 0 record followed by 1 and 2 is a knob's press, and 1, 2, 0 is a knob that lists its
  // turns first; any other type 0 is a key. In 0, 0, 1, 2, 0 the first record is followed by
  // another 0 and becomes key1, records 1 to 3 become the knob, and record 4 is key2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = BuildDeviceLayout(2, recordsOfTypes(c.types), "breathe", pad::Colour{0x10, 0x20, 0x30});
    ASSERT_TRUE(layout) << layout.error().Text();
    EXPECT_EQ(layout->Protocol, 2);
    EXPECT_EQ(layout->Keys, c.keys);
    EXPECT_EQ(layout->Knobs, c.knobs);
    EXPECT_EQ(layout->SlotCount, static_cast<int>(c.types.size()));
    EXPECT_EQ(layout->RGBMode, "breathe");
    EXPECT_EQ(pad::ColourText(layout->RGBColour), "#102030");
    EXPECT_EQ(layout->ControlIndices, c.indices);
    for (const auto& [name, index] : c.indices) {
      SCOPED_TRACE(name);
      for (int layer = 1; layer <= 5; ++layer) {
        const SlotBinding& b = layout->LayerBindings[static_cast<std::size_t>(layer - 1)].at(name);
        EXPECT_EQ(b.Slot, index + 1);
        EXPECT_EQ(b.Layer, layer);
        // The stroke proves which record and layer the binding came from. For key2 at index 4 in
        // layer 5 it must be {5, 0x08}.
        EXPECT_EQ(b.Strokes, (std::vector<Stroke>{{layer, 0x04 + index}}));
      }
      // Bindings is a copy of layer 1 for callers that do not care about layers, so the two have
      // to agree.
      EXPECT_EQ(layout->Bindings.at(name), layout->LayerBindings[0].at(name));
    }
  }
}

TEST(BuildDeviceLayout, Refusals) {
  // A type 1 record is valid only with its partners, so 1, 0 fails at index 0, and a type 2 left
  // over after two keys fails at index 2. The index in the message counts records from zero.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> types;
    const char* want;
  } cases[] = {
      {"knob cut short", {1, 0}, "unexpected SayoDevice key_type 1 at slot index 0"},
      {"turn without a knob", {0, 0, 2}, "unexpected SayoDevice key_type 2 at slot index 2"},
      {"unknown type", {0, 3}, "unexpected SayoDevice key_type 3 at slot index 1"},
      {"thirteen keys", std::vector<std::uint8_t>(13, 0), "unsupported SayoDevice layout (more than 12 keys)"},
      {"five knobs", {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
       "unsupported SayoDevice layout (more than 4 knobs)"},
      {"nothing", {}, "unsupported SayoDevice layout (0 keys, 0 knobs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = BuildDeviceLayout(1, recordsOfTypes(c.types), "off", pad::Colour{});
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().Text(), c.want);
  }
  // Twelve keys are the last count accepted, one below the refused thirteen.
  EXPECT_TRUE(BuildDeviceLayout(1, recordsOfTypes(std::vector<std::uint8_t>(12, 0)), "", pad::Colour{}));
}

TEST(DeviceLayout, BindingAndSlotIndexKnowTheAliases) {
  auto layout = BuildDeviceLayout(2, recordsOfTypes({0, 0, 1, 2, 0}), "", pad::Colour{});
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->SlotIndex("knob-press"), 1);
  EXPECT_EQ(layout->SlotIndex("knob1-left"), 2);
  EXPECT_EQ(layout->SlotIndex("key2"), 4);
  // Keys the layout does not name keep their fixed index; other names none.
  EXPECT_EQ(layout->SlotIndex("key12"), 11);
  EXPECT_EQ(layout->SlotIndex("key13"), std::nullopt);
  EXPECT_EQ(layout->SlotIndex("knob2-left"), std::nullopt);
  // Even an empty layout gives key3 the index 2, as the fixed index of a key is its number minus
  // one.
  EXPECT_EQ(DeviceLayout{}.SlotIndex("key3"), 2);

  auto binding = layout->Binding("knob-right", 3);
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->Slot, 4);
  EXPECT_EQ(binding->Layer, 3);
  // The second key sits at index 4, so its usage is 0x04 + 4 = 0x08.
  EXPECT_EQ(layout->Binding("key2", 5)->Strokes, (std::vector<Stroke>{{5, 0x08}}));
  // Unlike SlotIndex, Binding has no fixed fallback: a key the pad did not report has no binding
  // to show.
  EXPECT_EQ(layout->Binding("key3", 1), std::nullopt);
  // Layers run from 1 to 5, and both neighbours of that range give nothing instead of reaching
  // outside the array.
  EXPECT_EQ(layout->Binding("key1", 0), std::nullopt);
  EXPECT_EQ(layout->Binding("key1", 6), std::nullopt);

  // Layer 1 falls back to the layer-1 map.
  DeviceLayout only = *layout;
  only.LayerBindings = {};
  EXPECT_EQ(only.Binding("knob-press", 1), layout->Bindings.at("knob1-press"));
  // Only layer 1 has a second source, so another layer stays unknown once the per-layer maps are
  // empty.
  EXPECT_EQ(only.Binding("knob-press", 2), std::nullopt);

  EXPECT_EQ(CanonicalControl("knob-left"), "knob1-left");
  EXPECT_EQ(CanonicalControl("knob-press"), "knob1-press");
  EXPECT_EQ(CanonicalControl("knob-right"), "knob1-right");
  EXPECT_EQ(CanonicalControl("knob2-left"), "knob2-left");
}

TEST(PrepareKeyboardWrite, SlotKindsAndPayloads) {
  // The number of strokes picks the kind: one gives 0, two give 4 and three give 1. The
  // three-stroke payload has room for a single modifier byte, so ctrl-like bits 0x04 with usages
  // 04, 05 and 73 are stored as 04 04 05 73.
  struct Case {
    std::vector<Stroke> strokes;
    std::uint8_t kind;
    std::array<std::uint8_t, 4> payload;
  } cases[] = {
      {{{0x03, 0x68}}, 0, {0x03, 0x68, 0, 0}},
      {{{0x01, 0}}, 0, {0x01, 0, 0, 0}},
      {{{0x01, 0x04}, {0x02, 0x05}}, 4, {0x01, 0x04, 0x02, 0x05}},
      {{{0x04, 0x04}, {0, 0x05}, {0, 0x73}}, 1, {0x04, 0x04, 0x05, 0x73}},
      {{{0xFF, 0x04}}, 0, {0xFF, 0x04, 0, 0}},
  };
  for (const Case& c : cases) {
    auto request = PrepareKeyboardWrite("knob-press", 1, 3, true, c.strokes);
    ASSERT_TRUE(request) << request.error().Text();
    // The name is kept as the caller wrote it, alias included; the index is what tells the record.
    EXPECT_EQ(request->Control, "knob-press");
    EXPECT_EQ(request->Index, 1);
    EXPECT_EQ(request->Layer, 3);
    EXPECT_TRUE(request->LayerDefaulted);
    EXPECT_FALSE(request->Light);
    EXPECT_EQ(request->SlotKind, c.kind);
    EXPECT_EQ(request->Payload, c.payload);
  }
}

TEST(PrepareWrite, Refusals) {
  // Several cases sit right at a limit: modifiers 256, usage 0x74 after the last allowed 0x73, and
  // a DX of 128. The layer is checked before the strokes, which the case with layer 6 and no
  // strokes pins down. Strokes are numbered from one in the messages.
  struct Case {
    const char* name;
    base::Result<WriteRequest> got;
    const char* want;
  } cases[] = {
      {"layer 0", PrepareKeyboardWrite("key1", 0, 0, false, {{0, 4}}), "SayoDevice supports layers 1..5 only"},
      {"layer 6 before strokes", PrepareKeyboardWrite("key1", 0, 6, false, {}), "SayoDevice supports layers 1..5 only"},
      {"no strokes", PrepareKeyboardWrite("key1", 0, 1, false, {}), "SayoDevice keyboard binding requires 1..3 strokes"},
      {"four strokes", PrepareKeyboardWrite("key1", 0, 1, false, {{0, 4}, {0, 4}, {0, 4}, {0, 4}}),
       "SayoDevice keyboard binding requires 1..3 strokes"},
      {"modifiers above a byte", PrepareKeyboardWrite("key1", 0, 1, false, {{0, 4}, {256, 4}}),
       "stroke 2 requires modifiers 0..255"},
      {"negative modifiers", PrepareKeyboardWrite("key1", 0, 1, false, {{-1, 4}}), "stroke 1 requires modifiers 0..255"},
      {"usage past f24", PrepareKeyboardWrite("key1", 0, 1, false, {{0, 0x74}}),
       "stroke 1 requires usage 0x00 or 0x04..0x73"},
      {"usage below a", PrepareKeyboardWrite("key1", 0, 1, false, {{0, 4}, {0, 4}, {0, 3}}),
       "stroke 3 requires usage 0x00 or 0x04..0x73"},
      {"empty stroke", PrepareKeyboardWrite("key1", 0, 1, false, {{0, 4}, {0, 0}}),
       "stroke 2 requires modifiers 1..255 when usage is 0x00"},
      {"three strokes with modifiers later", PrepareKeyboardWrite("key1", 0, 1, false, {{1, 4}, {2, 5}, {0, 6}}),
       "SayoDevice 3-stroke binding does not support modifiers on strokes 2..3"},
      {"media without code", PrepareMediaWrite("key1", 0, 1, false, 0x00B8), "unsupported SayoDevice media usage 0xb8"},
      {"media layer", PrepareMediaWrite("key1", 0, 9, false, 0x00CD), "SayoDevice supports layers 1..5 only"},
      {"mouse layer", PrepareMouseWrite("key1", 0, 0, false, {"click", 1, 0, 0, 0}),
       "SayoDevice supports layers 1..5 only"},
      {"mouse action", PrepareMouseWrite("key1", 0, 1, false, {"fling", 0, 0, 0, 0}),
       "unsupported SayoDevice mouse action \"fling\""},
      {"click with movement", PrepareMouseWrite("key1", 0, 1, false, {"click", 1, 1, 0, 0}),
       "mouse click requires button bits 0x01..0x07 and zero deltas"},
      {"move out of range", PrepareMouseWrite("key1", 0, 1, false, {"move", 0, 128, 0, 0}),
       "mouse move requires non-zero DX/DY in -128..127 and no buttons or wheel"},
      {"rgb mode", PrepareRGBWrite(6, "toggle", 0, 0, 0, false), "unsupported SayoDevice RGB mode \"toggle\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Text(), c.want);
  }
}

// Every macro shape is either refused, naming a form that works, or stored so
// that it reads back as the very strokes asked for in both generations.
TEST(PrepareKeyboardWrite, MacroShapesReadBackAsAskedOrAreRefused) {
  constexpr int ctrl = 0x01, shift = 0x02;
  constexpr int a = 0x04, b = 0x05, c = 0x06;
  struct Case {
    std::vector<Stroke> strokes;
    // Storing ctrl, a, b as three strokes would give the payload 01 00 04 05. The decoder skips
    // the empty usage and moves ctrl to the next, so it would read back as ctrl+a, b. Two strokes
    // have no such trouble, because each brings its own modifier byte: ctrl, a is stored as 01 00
    // 00 04.
    const char* refusal;  // nullptr when the shape is stored
  } cases[] = {
      {{{ctrl, 0}, {0, a}, {0, b}},
       "stroke 1 (ctrl) holds modifiers only, and a SayoDevice 3-stroke binding would merge it into the stroke "
       "after it; write ctrl+a,b to press them together"},
      {{{ctrl | shift, 0}, {0, c}, {0, 0x73}},
       "stroke 1 (ctrl+shift) holds modifiers only, and a SayoDevice 3-stroke binding would merge it into the stroke "
       "after it; write ctrl+shift+c,f24 to press them together"},
      {{{0, a}, {0, b}, {ctrl, 0}}, "SayoDevice 3-stroke binding does not support modifiers on strokes 2..3"},
      {{{ctrl, a}, {0, b}, {0, c}}, nullptr},
      {{{0, a}, {0, b}, {0, c}}, nullptr},
      {{{ctrl, 0}, {0, a}}, nullptr},
      {{{0, a}, {ctrl, 0}}, nullptr},
      {{{ctrl, 0}, {shift, 0}}, nullptr},
      {{{ctrl, a}, {shift, b}}, nullptr},
      {{{ctrl | shift, 0}}, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(base::keySequence(k.strokes));
    auto request = PrepareKeyboardWrite("key2", 1, 3, false, k.strokes);
    if (k.refusal) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error().Text(), k.refusal);
      continue;
    }
    ASSERT_TRUE(request) << request.error().Text();
    // One stroke uses kind 0, which reads back as a keystroke; two or three read back as a
    // sequence.
    const SlotActionType type = k.strokes.size() == 1 ? kActionKeystroke : kActionSequence;
    Packet v2{}, v1{};
    MergeKeyRecordV2(v2, *request);
    MergeKeyRecordV1(v1, *request);
    // The records started as zeros, so what is read back comes from the merge alone. Layer 3 is
    // entry 2.
    for (const RawSlotRecord& back : {DecodeKeyRecordV2(1, v2), DecodeKeyRecordV1(1, v1)}) {
      EXPECT_EQ(back.Layers[2].ActionType, type);
      EXPECT_EQ(back.Layers[2].Strokes, k.strokes);
    }
  }
}

TEST(PrepareWrite, MediaMouseAndLighting) {
  auto m = PrepareMediaWrite("key2", 1, 2, false, 0x00B0);
  ASSERT_TRUE(m);
  // Play usage 0x00B0 has no code of its own and shares 12 with 0x00CD.
  EXPECT_EQ(m->SlotKind, kKindMedia);
  EXPECT_EQ(m->Payload, (std::array<std::uint8_t, 4>{12, 0, 0, 0}));

  // Negative movement is stored as two's complement: -128 becomes 0x80, -10 becomes 0xF6 and -3
  // becomes 0xFD. wheel-up and wheel-down are short forms of a wheel step of 1 and -1, so their
  // own delta fields may be zero.
  struct MouseCase {
    MouseEvent event;
    std::array<std::uint8_t, 4> payload;
  } mice[] = {
      {{"click", 3, 0, 0, 0}, {3, 0, 0, 0}},
      {{"drag", 1, -128, 127, 0}, {1, 0x80, 0x7F, 0}},
      {{"move", 0, -10, 5, 0}, {0, 0xF6, 0x05, 0}},
      {{"wheel", 0, 0, 0, -3}, {0, 0, 0, 0xFD}},
      {{"wheel-up", 0, 0, 0, 0}, {0, 0, 0, 0x01}},
      {{"wheel-down", 0, 0, 0, 0}, {0, 0, 0, 0xFF}},
  };
  for (const MouseCase& c : mice) {
    SCOPED_TRACE(c.event.Action);
    auto r = PrepareMouseWrite("key1", 0, 1, true, c.event);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->SlotKind, kKindMouse);
    EXPECT_EQ(r->Payload, c.payload);
  }

  // A light count outside 1..24 is replaced by 6 and does not fail the request.
  struct CountCase {
    int count, want;
  } counts[] = {{0, 6}, {-1, 6}, {1, 1}, {24, 24}, {25, 6}, {15, 15}};
  for (const CountCase& c : counts) {
    SCOPED_TRACE(c.count);
    auto r = PrepareRGBWrite(c.count, "breathe", 1, 2, 3, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->LightCount, c.want);
    EXPECT_TRUE(r->Light);
    EXPECT_EQ(r->Control, "");
    EXPECT_EQ(r->RGBMode, "breathe");
    EXPECT_EQ(r->Red, 1);
    EXPECT_EQ(r->Green, 2);
    EXPECT_EQ(r->Blue, 3);
    EXPECT_TRUE(r->ColourGiven);
  }
}

TEST(Codes, RGBModesAndMediaBothWays) {
  // Names share codes, so this direction loses detail. Both cycle modes are 4 and read back as
  // cycle-slow, and off equals static here, which is why a merge has to zero the colour to switch
  // the lights off.
  struct ModeCase {
    const char* name;
    std::uint8_t mode, held;
  } modes[] = {{"off", 0, 0},   {"static", 0, 0},     {"held", 0, 1},       {"flash", 8, 1},
               {"breathe", 2, 0}, {"cycle-fast", 4, 0}, {"cycle-slow", 4, 0}};
  for (const ModeCase& c : modes) {
    SCOPED_TRACE(c.name);
    auto code = encodeRGBMode(c.name);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->Mode, c.mode);
    EXPECT_EQ(code->Held, c.held);
  }
  // Mode names are matched with their exact case.
  EXPECT_FALSE(encodeRGBMode("Static"));

  // Usage and code must agree both ways except for 0x00B0, which comes back as 0x00CD because the
  // two share code 12.
  struct MediaCase {
    MediaUsage usage;
    std::uint8_t code;
    MediaUsage back;
  } table[] = {{0x006F, 1, 0x006F},  {0x0070, 2, 0x0070},  {0x00E2, 8, 0x00E2},  {0x00E9, 10, 0x00E9},
               {0x00EA, 11, 0x00EA}, {0x00B0, 12, 0x00CD}, {0x00CD, 12, 0x00CD}, {0x00B7, 13, 0x00B7},
               {0x00B6, 14, 0x00B6}, {0x00B5, 15, 0x00B5}, {0x0192, 22, 0x0192}, {0x0223, 25, 0x0223},
               {0x0224, 26, 0x0224}, {0x0225, 27, 0x0225}, {0x0182, 30, 0x0182}};
  for (const MediaCase& c : table) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(MediaCode(c.usage), c.code);
    EXPECT_EQ(MediaUsageFromCode(c.code), c.back);
  }
  EXPECT_EQ(MediaCode(0x00B8), std::nullopt);
  EXPECT_EQ(MediaCode(0x0000), std::nullopt);
  // A code outside the table is passed through as the usage, so a value the table lacks is still
  // shown.
  EXPECT_EQ(MediaUsageFromCode(3), 3);
  EXPECT_EQ(MediaUsageFromCode(0xCD), 0xCD);
}

// A record as a pad might hand it back: every byte different, so that a
// merge that touches a byte it should not shows up.
Packet readBack(std::uint8_t first) {
  Packet p{};
  // 37 is odd, so 64 steps of it never repeat a value modulo 256. With first = 1, byte 28 is 1 +
  // 37 * 28 = 1037, of which 0x0D remains.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(first + 37 * i);
  return p;
}

// The checksums, computed here independently of the code under test.
bool v2ChecksumRight(const Packet& p) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < p.size(); i += 2) {
    // Byte 2 starts the checksum word, which counts as zero in its own sum. Carries beyond 16 bits
    // are dropped in the comparison.
    if (i != 2) sum += p[i] | (p[i + 1] << 8);
  }
  return (sum & 0xFFFF) == static_cast<unsigned>(p[2] | (p[3] << 8));
}

bool v1ChecksumRight(const Packet& p, std::size_t at) {
  unsigned sum = 0;
  // `at` is both the number of bytes summed and the place of the sum: 49 for key records (0x2E +
  // 3) and 56 for lighting (0x35 + 3).
  for (std::size_t i = 0; i < at; ++i) sum += p[i];
  return (sum & 0xFF) == p[at];
}

// There is no bounds check, so the bytes must fit between `at` and the end of the packet.
void put(Packet& p, std::size_t at, Bytes bytes) { std::copy(bytes.begin(), bytes.end(), p.begin() + at); }

WriteRequest keyRequest(int layer, bool defaulted) {
  // Two strokes give kind 4 with payload 01 04 02 05, the bytes expected in each slot below. Index
  // 2 is the record of key3.
  auto r = PrepareKeyboardWrite("key3", 2, layer, defaulted, {{0x01, 0x04}, {0x02, 0x05}});
  EXPECT_TRUE(r);
  return *r;
}

TEST(MergeKeyRecord, ChangesOnlyItsSlotsTheHeaderAndTheChecksum) {
  struct Case {
    const char* name;
    bool v2;
    int layer;
    bool defaulted;
    // Start of each slot that may change: 24 + 8 * (layer - 1) in the second generation and 19 + 6
    // * (layer - 1) in the first. A request whose layer was defaulted to 1 fills layer 2 as well,
    // hence 24 and 32. Naming layer 1, or defaulting to another layer, touches one slot.
    std::vector<std::size_t> slots;
  } cases[] = {
      {"v2 layer 1 defaulted", true, 1, true, {24, 32}}, {"v2 layer 1 named", true, 1, false, {24}},
      {"v2 layer 3 defaulted", true, 3, true, {40}},     {"v2 layer 5", true, 5, false, {56}},
      {"v1 layer 1 defaulted", false, 1, true, {19, 25}}, {"v1 layer 1 named", false, 1, false, {19}},
      {"v1 layer 2 defaulted", false, 2, true, {25}},     {"v1 layer 5", false, 5, false, {43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet record = readBack(5);
    Packet want = record;
    if (c.v2) {
      put(want, 0, {0x21, 0x12});
      // A write carries length 0x003C where a query has 4, then the command and the record index.
      put(want, 4, {0x3C, 0x00, 0x10, 0x02});
      for (std::size_t at : c.slots) put(want, at, {4, 0, 0, 0, 0x01, 0x04, 0x02, 0x05});
      MergeKeyRecordV2(record, keyRequest(c.layer, c.defaulted));
      EXPECT_TRUE(v2ChecksumRight(record));
      // The sum was checked on its own just above, so it is copied over and the final comparison
      // is about the remaining bytes.
      want[2] = record[2];
      want[3] = record[3];
    } else {
      // Byte 3 is 1 in a write and 0 in a query; without it the packet would look like another
      // read of the same record.
      put(want, 0, {0x02, 0x16, 0x2E, 0x01, 0x02});
      for (std::size_t at : c.slots) put(want, at, {4, 0, 0x01, 0x04, 0x02, 0x05});
      MergeKeyRecordV1(record, keyRequest(c.layer, c.defaulted));
      EXPECT_TRUE(v1ChecksumRight(record, 49));
      want[49] = record[49];
    }
    EXPECT_EQ(record, want);
  }
}

WriteRequest lightRequest(const std::string& mode, bool colourGiven) {
  auto r = PrepareRGBWrite(6, mode, 0x11, 0x22, 0x33, colourGiven);
  EXPECT_TRUE(r);
  return *r;
}

TEST(MergeLightRecord, SecondGenerationChangesOnlyTheLightingBytes) {
  // Mode and held flag come first, then two bytes set to 100, the colour and a zero. Without a
  // given colour the bytes 0D 32 57 from the record survive, while off writes black even over a
  // colour the caller gave.
  struct Case {
    const char* name;
    WriteRequest request;
    Bytes light;  // bytes 24..31
  } cases[] = {
      {"flash with a colour", lightRequest("flash", true), {8, 1, 100, 100, 0x11, 0x22, 0x33, 0}},
      {"cycle-slow keeps the colour", lightRequest("cycle-slow", false), {4, 0, 100, 100, 0x0D, 0x32, 0x57, 0}},
      {"off zeroes a given colour", lightRequest("off", true), {0, 0, 100, 100, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet record = readBack(1);
    Packet want = record;
    put(want, 0, {0x21, 0x12});
    put(want, 4, {0x3C, 0x00, 0x11, 0x07});
    put(want, 24, c.light);
    ASSERT_TRUE(MergeLightRecordV2(record, 7, c.request));
    EXPECT_TRUE(v2ChecksumRight(record));
    want[2] = record[2];
    want[3] = record[3];
    EXPECT_EQ(record, want);
  }
}

TEST(MergeLightRecord, FirstGenerationChangesOnlyTheLightingBytes) {
  struct Case {
    const char* name;
    WriteRequest request;
    // Values already in these two bytes are kept, and only a zero is replaced, byte 6 by 1 and
    // byte 7 by 5. Each is judged alone: 0 and 3 become 1 and 3, 4 and 0 become 4 and 5.
    std::uint8_t six, seven;  // what the record holds at bytes 6 and 7
    Bytes light;              // bytes 5..11
  } cases[] = {
      {"held with a colour", lightRequest("held", true), 9, 8, {0, 9, 8, 1, 0x11, 0x22, 0x33}},
      {"zero bytes 6 and 7 are filled in", lightRequest("breathe", true), 0, 0, {2, 1, 5, 0, 0x11, 0x22, 0x33}},
      {"static keeps the colour", lightRequest("static", false), 0, 3, {0, 1, 3, 0, 0x50, 0x75, 0x9A}},
      {"off", lightRequest("off", false), 4, 0, {0, 4, 5, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet record = readBack(3);
    record[6] = c.six;
    record[7] = c.seven;
    Packet want = record;
    // Byte 3 = 1 marks the write, and byte 4 is the light index passed to the merge.
    put(want, 0, {0x02, 0x10, 0x35, 0x01, 0x04});
    put(want, 5, c.light);
    ASSERT_TRUE(MergeLightRecordV1(record, 4, c.request));
    EXPECT_TRUE(v1ChecksumRight(record, 56));
    want[56] = record[56];
    EXPECT_EQ(record, want);
  }
}

TEST(MergeLightRecord, UnknownModeLeavesTheRecordAlone) {
  WriteRequest request = lightRequest("static", true);
  // PrepareRGBWrite refuses this name, so it is put in afterwards to reach the merge's own check.
  request.RGBMode = "toggle";
  for (auto merge : {MergeLightRecordV2, MergeLightRecordV1}) {
    Packet record = readBack(2);
    const Packet before = record;
    auto merged = merge(record, 0, request);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().Text(), "unsupported SayoDevice RGB mode \"toggle\"");
    // The mode has to be looked up before the first byte is written, as even a new header or
    // checksum would show here.
    EXPECT_EQ(record, before);
  }
}

}  // namespace
}  // namespace sayo

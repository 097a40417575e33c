/*
 * Translates between record bytes and the program's own bindings, lighting and layout, in both
 * directions. For reading, the generation-specific decoders cut a record into layer slots,
 * decodeSlotValues interprets them alike for both generations, and BuildDeviceLayout groups the
 * records into keys and knobs. For writing, a Prepare function validates the input and yields a
 * WriteRequest, which a Merge function later places into an existing record, so that bytes it does
 * not set survive; signing comes last. Kinds, offsets and code tables serve both directions and
 * must change together.
 */
#include "sayo/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/message.h"
#include "base/mouse.h"
#include "base/names.h"
#include "base/text.h"
#include "pad/controls.h"
#include "sayo/packets.h"

namespace sayo {

namespace {

constexpr const char* kUnexpectedKeyType = "unexpected SayoDevice key_type {} at slot index {}";
constexpr const char* kTooManyKeys = "unsupported SayoDevice layout (more than {} keys)";
constexpr const char* kTooManyKnobs = "unsupported SayoDevice layout (more than {} knobs)";
constexpr const char* kEmptyLayout = "unsupported SayoDevice layout (0 keys, 0 knobs)";
constexpr const char* kLayerRange = "SayoDevice supports layers 1..5 only";
constexpr const char* kStrokeCount = "SayoDevice keyboard binding requires 1..3 strokes";
constexpr const char* kStrokeModifierRange = "stroke {} requires modifiers 0..255";
constexpr const char* kStrokeUsage = "stroke {} requires usage 0x00 or 0x04..0x73";
constexpr const char* kStrokeModifierOnly = "stroke {} requires modifiers 1..255 when usage is 0x00";
constexpr const char* kThreeStrokeModifiers = "SayoDevice 3-stroke binding does not support modifiers on strokes 2..3";
constexpr std::string_view kThreeStrokeModifierOnly =
    "stroke 1 ({}) holds modifiers only, and a SayoDevice 3-stroke binding would merge it into the stroke after "
    "it; write {} to press them together";
constexpr const char* kMediaUsage = "unsupported SayoDevice media usage {:#x}";
constexpr const char* kRGBMode = "unsupported SayoDevice RGB mode {}";

constexpr const char* kOff = "off";

struct mediaEntry {
  MediaUsage Usage;
  std::uint8_t Code;
};

// Usage to code, in code order; a code's first row gives the usage read
// back, which is why 0x00CD comes before 0x00B0.
constexpr std::array<mediaEntry, 15> kMediaCodes{{
    {0x006F, 1},
    {0x0070, 2},
    {0x00E2, 8},
    {0x00E9, 10},
    {0x00EA, 11},
    {0x00CD, 12},
    {0x00B0, 12},
    {0x00B7, 13},
    {0x00B6, 14},
    {0x00B5, 15},
    {0x0192, 22},
    {0x0223, 25},
    {0x0224, 26},
    {0x0225, 27},
    {0x0182, 30},
}};

struct rgbModeEntry {
  std::string_view Name;
  RGBModeCode Code;
};

// Names that share a code cannot be told apart by it. "off" and "static" differ only in colour, as
// off is written black, and both cycle names encode to {4, 0}, which reads back as "cycle-slow".
constexpr std::array<rgbModeEntry, 7> kRGBModes{{
    {kOff, {0, 0}},
    {"static", {0, 0}},
    {"held", {0, 1}},
    {"flash", {8, 1}},
    {"breathe", {2, 0}},
    {"cycle-fast", {4, 0}},
    {"cycle-slow", {4, 0}},
}};

constexpr std::uint8_t kModeFlash = 8;
constexpr std::uint8_t kModeBreathe = 2;
constexpr std::uint8_t kModeCycle = 4;

SlotBinding emptySlot(std::uint8_t slot, std::uint8_t layer) {
  SlotBinding binding;
  binding.Slot = slot;
  binding.Layer = layer;
  return binding;
}

// Reads a byte as two's complement: 127 stays 127, 128 becomes -128 and 255 becomes -1. byteOf is
// the inverse, turning -1 into 255.
int signedByte(std::uint8_t value) { return value > 127 ? value - 256 : value; }
std::uint8_t byteOf(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The action name is not stored in the slot; it is worked out from the buttons and movements once
// they are decoded.
MouseEvent decodeMouseEvent(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
  MouseEvent event{"", p0, signedByte(p1), signedByte(p2), signedByte(p3)};
  event.Action = base::MouseKind(event.Buttons, event.DX, event.DY, event.Wheel);
  return event;
}

void addStrokeIfAny(std::vector<Stroke>& strokes, std::uint8_t modifiers, std::uint8_t usage) {
  if (modifiers != 0 || usage != 0) strokes.push_back({modifiers, usage});
}

// Layer k starts at firstSlot + slotSize * (k - 1). The constants passed in must keep all layers
// inside the packet, since subspan does not check, and slot numbers are the record index plus one.
RawSlotRecord decodeKeyRecord(std::uint8_t index, const Packet& record, std::size_t keyType, std::size_t firstSlot,
                              std::size_t slotSize,
                              SlotBinding (*decode)(std::uint8_t, std::uint8_t, std::span<const std::uint8_t>)) {
  RawSlotRecord raw;
  raw.KeyType = record[keyType];
  for (int k = 1; k <= kLayers; ++k) {
    const std::size_t at = firstSlot + slotSize * static_cast<std::size_t>(k - 1);
    raw.Layers[static_cast<std::size_t>(k - 1)] = decode(static_cast<std::uint8_t>(index + 1),
                                                         static_cast<std::uint8_t>(k),
                                                         std::span(record).subspan(at, slotSize));
  }
  return raw;
}

// Gives a control its index and its five layer bindings, the layer-1 one
// also in Bindings.
void addControl(DeviceLayout& layout, const Control& name, std::size_t index, const RawSlotRecord& record) {
  layout.ControlIndices.insert_or_assign(name, static_cast<std::uint8_t>(index));
  for (std::size_t k = 0; k < static_cast<std::size_t>(kLayers); ++k) {
    SlotBinding binding = record.Layers[k];
    // Slot and layer are set from the position in the lists, so they agree with the control's
    // index whatever the record carried.
    binding.Slot = static_cast<std::uint8_t>(index + 1);
    binding.Layer = static_cast<std::uint8_t>(k + 1);
    // Has to come before the next statement, which moves the binding away.
    if (k == 0) layout.Bindings.insert_or_assign(name, binding);
    layout.LayerBindings[k].insert_or_assign(name, std::move(binding));
  }
}

// A knob is three neighbouring records with types 0, 1, 2 or 1, 2, 0, where 0 is the press. With
// types 0, 0, 1, 2 the test fails at position 0, which becomes a key, and succeeds at position 1.
// Too few records left means no knob.
bool formsKnob(const std::vector<RawSlotRecord>& records, std::size_t i) {
  if (i + 2 >= records.size()) return false;
  const int a = records[i].KeyType, b = records[i + 1].KeyType, c = records[i + 2].KeyType;
  return (a == 0 && b == 1 && c == 2) || (a == 1 && b == 2 && c == 0);
}

const char* knobPart(std::uint8_t keyType) {
  switch (keyType) {
    case 1:
      return "left";
    case 2:
      return "right";
    default:
      return "press";
  }
}

base::Result<void> checkLayer(int layer) {
  if (layer < 1 || layer > kLayers) return base::Error(kLayerRange);
  return {};
}

WriteRequest bindingRequest(const Control& control, std::uint8_t index, int layer, bool layerDefaulted,
                            std::uint8_t kind, std::array<std::uint8_t, 4> payload) {
  WriteRequest request;
  request.Control = control;
  request.Index = index;
  request.Layer = layer;
  request.LayerDefaulted = layerDefaulted;
  request.SlotKind = kind;
  request.Payload = payload;
  return request;
}

// Writes the request's slot (kind, zero padding, payload) into the record at
// layer 1's offset, and into layer 2 as well for a defaulted layer 1.
void mergeSlots(Packet& record, const WriteRequest& request, std::size_t firstSlot, std::size_t slotSize) {
  // An out-of-range layer leaves every slot as it was; the calling merge still rewrites the header
  // and signs.
  if (request.Layer < 1 || request.Layer > kLayers) return;
  // The payload fills the end of the slot. A slot of 8 bytes gets 3 bytes of padding and its
  // payload at offset 4, where DecodeSlotV2 reads it; one of 6 bytes gets 1 and its payload at
  // offset 2, as DecodeSlotV1 expects.
  const std::size_t padding = slotSize - 1 - request.Payload.size();
  auto writeSlot = [&](int layer) {
    const std::size_t at = firstSlot + slotSize * static_cast<std::size_t>(layer - 1);
    record[at] = request.SlotKind;
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(at + 1), padding, 0);
    std::copy(request.Payload.begin(), request.Payload.end(),
              record.begin() + static_cast<std::ptrdiff_t>(at + 1 + padding));
  };
  writeSlot(request.Layer);
  if (request.LayerDefaulted && request.Layer == 1) writeSlot(2);
}

// The colour a lighting merge writes: black for "off", the request's when
// it gives one, else what the record already holds at offset at.
std::array<std::uint8_t, 3> mergedColour(const Packet& record, std::size_t at, const WriteRequest& request) {
  // Tested before the given colour, because black is what makes the lighting read back as "off"; a
  // colour passed along with "off" is ignored.
  if (request.RGBMode == kOff) return {0, 0, 0};
  if (request.ColourGiven) return {request.Red, request.Green, request.Blue};
  return {record[at], record[at + 1], record[at + 2]};
}

}  // namespace

// Gives the kind byte and four payload bytes their meaning, which is the same in both generations.
// An unknown kind reads as no action instead of failing, so one unfamiliar slot does not spoil the
// whole record.
SlotBinding decodeSlotValues(std::uint8_t slot, std::uint8_t layer, std::uint8_t kind, std::uint8_t p0,
                             std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
  SlotBinding binding = emptySlot(slot, layer);
  switch (kind) {
    // Modifiers and usage of a single stroke. With both zero the action type remains a keystroke,
    // but its stroke list is empty.
    case 0:
    case 10:
      binding.ActionType = kActionKeystroke;
      addStrokeIfAny(binding.Strokes, p0, p1);
      break;
    case 1:
      // One modifier byte and up to three usages. Zero usages are skipped and the modifiers go to
      // the first stroke kept: 2, 0, 4, 5 gives {2, 4} and {0, 5}.
      for (std::uint8_t usage : {p1, p2, p3}) {
        if (usage != 0) binding.Strokes.push_back({binding.Strokes.empty() ? p0 : 0, usage});
      }
      // Modifiers without any usage still form one stroke.
      if (binding.Strokes.empty() && p0 != 0) binding.Strokes.push_back({p0, 0});
      binding.ActionType = binding.Strokes.empty() ? kActionNone : kActionSequence;
      break;
    case 4:
    case 33:
      // Two pairs of modifiers and usage; an empty pair is left out, and two empty pairs mean no
      // action.
      addStrokeIfAny(binding.Strokes, p0, p1);
      addStrokeIfAny(binding.Strokes, p2, p3);
      binding.ActionType = binding.Strokes.empty() ? kActionNone : kActionSequence;
      break;
    case 2:
      binding.ActionType = kActionMouse;
      binding.Mouse = decodeMouseEvent(p0, p1, p2, p3);
      break;
    case 3:
      binding.ActionType = kActionMedia;
      // A non-zero second byte makes the pair a little-endian usage: 0x23, 0x02 is 0x0223.
      // Otherwise the first byte is a code for the table, where 10 stands for 0x00E9.
      binding.MediaUsage = p1 != 0 ? static_cast<MediaUsage>(p0 + 256 * p1) : MediaUsageFromCode(p0);
      break;
    default:
      binding.ActionType = kActionNone;
      break;
  }
  return binding;
}

SlotBinding DecodeSlotV2(std::uint8_t slot, std::uint8_t layer, std::span<const std::uint8_t> bytes) {
  // Too few bytes give a binding that carries just its slot and layer, so the reads below stay in
  // bounds.
  if (bytes.size() < kSlotSizeV2) return emptySlot(slot, layer);
  return decodeSlotValues(slot, layer, bytes[0], bytes[4], bytes[5], bytes[6], bytes[7]);
}

SlotBinding DecodeSlotV1(std::uint8_t slot, std::uint8_t layer, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSlotSizeV1) return emptySlot(slot, layer);
  return decodeSlotValues(slot, layer, bytes[0], bytes[2], bytes[3], bytes[4], bytes[5]);
}

RawSlotRecord DecodeKeyRecordV2(std::uint8_t index, const Packet& record) {
  return decodeKeyRecord(index, record, kKeyTypeV2, kFirstSlotV2, kSlotSizeV2, DecodeSlotV2);
}

RawSlotRecord DecodeKeyRecordV1(std::uint8_t index, const Packet& record) {
  return decodeKeyRecord(index, record, kKeyTypeV1, kFirstSlotV1, kSlotSizeV1, DecodeSlotV1);
}

Lighting decodeLightValues(std::uint8_t mode, std::uint8_t held, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) {
  // Black means off whatever the mode says, since "off" and "static" have the same code.
  if (red == 0 && green == 0 && blue == 0) return {kOff, {}};
  std::string name = "static";
  // Must precede the held test: flash is stored as mode 8 with held 1 and would otherwise read
  // back as "held".
  if (mode == kModeFlash) {
    name = "flash";
  } else if (held == 1) {
    name = "held";
  } else if (mode == kModeBreathe) {
    name = "breathe";
  } else if (mode == kModeCycle) {
    name = "cycle-slow";
  }
  return {name, {red, green, blue}};
}

Lighting DecodeLightV2(std::span<const std::uint8_t> bytes) {
  // Bytes too short to hold a lighting record decode as black, and so as "off".
  if (bytes.size() < kLightSizeV2) return decodeLightValues(0, 0, 0, 0, 0);
  return decodeLightValues(bytes[0], bytes[1], bytes[4], bytes[5], bytes[6]);
}

Lighting DecodeLightV1(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kLightSizeV1) return decodeLightValues(0, 0, 0, 0, 0);
  // The held byte is at offset 3 here but at offset 1 in the second generation; the lighting
  // merges below follow the same difference.
  return decodeLightValues(bytes[0], bytes[3], bytes[4], bytes[5], bytes[6]);
}

// Goes through the records from the left, taking three as a knob where they form one and a single
// one as a key otherwise. Protocol, lighting and slot count are filled in at the end, after the
// checks that can refuse the layout.
base::Result<DeviceLayout> BuildDeviceLayout(ProtocolVersion protocol, const std::vector<RawSlotRecord>& records,
                                             const std::string& mode, pad::Colour colour) {
  DeviceLayout layout;
  for (std::size_t i = 0; i < records.size();) {
    if (formsKnob(records, i)) {
      // Checked before counting, so exactly kMaxKnobs knobs are accepted and the next one is
      // refused.
      if (layout.Knobs == kMaxKnobs) return base::Errorf(kTooManyKnobs, kMaxKnobs);
      const int n = ++layout.Knobs;
      for (std::size_t j = i; j < i + 3; ++j) {
        const char* part = knobPart(records[j].KeyType);
        // The record position j becomes the control's index, which is how a later write finds the
        // right record.
        addControl(layout, pad::KnobControl(n, part), j, records[j]);
        // The first knob is also stored under the unnumbered names, so both spellings find it in
        // the maps.
        if (n == 1) addControl(layout, std::string("knob-") + part, j, records[j]);
      }
      i += 3;
      continue;
    }
    // A left or right record outside a complete knob lands here, for example types 1, 2 at the end
    // of the list with no press record after them.
    if (records[i].KeyType != 0) return base::Errorf(kUnexpectedKeyType, records[i].KeyType, i);
    if (layout.Keys == kMaxKeys) return base::Errorf(kTooManyKeys, kMaxKeys);
    addControl(layout, pad::KeyControl(++layout.Keys), i, records[i]);
    ++i;
  }
  if (layout.Keys == 0 && layout.Knobs == 0) return base::Error(kEmptyLayout);
  layout.Protocol = protocol;
  // Counts records, not controls: three keys and one knob make 6.
  layout.SlotCount = static_cast<int>(records.size());
  layout.RGBMode = mode;
  layout.RGBColour = colour;
  return layout;
}

// Maps the unnumbered knob names to those of knob 1; other names pass through unchanged, known or
// not.
Control CanonicalControl(const Control& control) {
  if (control == "knob-left") return "knob1-left";
  if (control == "knob-press") return "knob1-press";
  if (control == "knob-right") return "knob1-right";
  return control;
}

std::optional<SlotBinding> DeviceLayout::Binding(const Control& control, int layer) const {
  const SlotBinding* found = BindingAt(control, layer);
  if (!found) return std::nullopt;
  return *found;
}

// Returns a pointer into this layout's own maps, valid only while the layout and that entry exist;
// Binding returns a copy instead. The canonical name is tried before the name as given.
const SlotBinding* DeviceLayout::BindingAt(const Control& control, int layer) const {
  const Control canonical = CanonicalControl(control);
  auto find = [&](const std::map<Control, SlotBinding>& bindings) -> const SlotBinding* {
    if (auto it = bindings.find(canonical); it != bindings.end()) return &it->second;
    // The name was already canonical, so a second lookup would search for the same key again.
    if (canonical == control) return nullptr;
    if (auto it = bindings.find(control); it != bindings.end()) return &it->second;
    return nullptr;
  };
  if (layer >= 1 && layer <= kLayers) {
    if (const SlotBinding* found = find(LayerBindings[static_cast<std::size_t>(layer - 1)])) return found;
  }
  // Bindings holds layer 1 alone, so it can stand in for that layer when LayerBindings has no
  // entry; other layers have no fallback.
  if (layer == 1) return find(Bindings);
  return nullptr;
}

// Here the name as given is tried first, then its canonical form.
std::optional<std::uint8_t> DeviceLayout::SlotIndex(const Control& control) const {
  for (const Control& name : {control, CanonicalControl(control)}) {
    if (auto it = ControlIndices.find(name); it != ControlIndices.end()) return it->second;
  }
  // A key that ControlIndices does not list gets its number minus one, so key 3 has index 2. Knob
  // parts have no such rule and yield nothing when unlisted.
  for (int k = 1; k <= kMaxKeys; ++k) {
    if (control == pad::KeyControl(k)) return static_cast<std::uint8_t>(k - 1);
  }
  return std::nullopt;
}

base::Result<WriteRequest> PrepareNoActionWrite(const Control& control, std::uint8_t index, int layer,
                                                bool layerDefaulted) {
  if (auto ok = checkLayer(layer); !ok) return ok.error();
  // No action is written as a one-stroke slot with neither modifiers nor usage.
  return bindingRequest(control, index, layer, layerDefaulted, kKindOneStroke, {0, 0, 0, 0});
}

base::Result<WriteRequest> PrepareKeyboardWrite(const Control& control, std::uint8_t index, int layer,
                                                bool layerDefaulted, const std::vector<Stroke>& strokes) {
  // Checks the input in full before encoding anything, so a bad stroke yields an error and no
  // request. Messages number the strokes from 1, hence k + 1.
  if (auto ok = checkLayer(layer); !ok) return ok.error();
  if (strokes.empty() || strokes.size() > 3) return base::Error(kStrokeCount);
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    const Stroke& s = strokes[k];
    if (s.Modifiers < 0 || s.Modifiers > 255) return base::Errorf(kStrokeModifierRange, k + 1);
    // Usage 0 passes this range test because it marks a stroke of modifiers alone; the next test
    // then demands at least one modifier.
    if (s.Usage != 0 && (s.Usage < 0x04 || s.Usage > 0x73)) return base::Errorf(kStrokeUsage, k + 1);
    if (s.Usage == 0 && s.Modifiers == 0) return base::Errorf(kStrokeModifierOnly, k + 1);
  }
  auto b = [](int value) { return byteOf(value); };
  switch (strokes.size()) {
    case 1:
      // For example, left Ctrl with C has modifiers 1 and usage 6 and becomes the payload 1, 6, 0,
      // 0.
      return bindingRequest(control, index, layer, layerDefaulted, kKindOneStroke,
                            {b(strokes[0].Modifiers), b(strokes[0].Usage), 0, 0});
    case 2:
      return bindingRequest(control, index, layer, layerDefaulted, kKindTwoStrokes,
                            {b(strokes[0].Modifiers), b(strokes[0].Usage), b(strokes[1].Modifiers),
                             b(strokes[1].Usage)});
    default:
      if (strokes[1].Modifiers != 0 || strokes[2].Modifiers != 0) return base::Error(kThreeStrokeModifiers);
      // The slot keeps one modifier byte and three usages, and the pad skips
      // an empty usage: the modifiers would go down with the second key.
      if (strokes[0].Usage == 0) {
        // The message proposes what the pad would play: modifiers 2 alone, then usages 4 and 5, is
        // shown as {2, 4} followed by {0, 5}, a sequence of two strokes.
        const Stroke together[] = {{strokes[0].Modifiers, strokes[1].Usage}, strokes[2]};
        return base::Errorf(kThreeStrokeModifierOnly, base::keyCombination(strokes[0].Modifiers, 0),
                            base::keySequence(together));
      }
      // The two later modifier bytes have no place in the payload, which is why they had to be
      // zero.
      return bindingRequest(control, index, layer, layerDefaulted, kKindThreeStrokes,
                            {b(strokes[0].Modifiers), b(strokes[0].Usage), b(strokes[1].Usage), b(strokes[2].Usage)});
  }
}

base::Result<WriteRequest> PrepareMediaWrite(const Control& control, std::uint8_t index, int layer,
                                             bool layerDefaulted, MediaUsage usage) {
  if (auto ok = checkLayer(layer); !ok) return ok.error();
  auto code = MediaCode(usage);
  if (!code) return base::Errorf(kMediaUsage, usage);
  // The second payload byte stays 0, which makes decodeSlotValues look the first one up as a code
  // instead of reading a 16-bit usage.
  return bindingRequest(control, index, layer, layerDefaulted, kKindMedia, {*code, 0, 0, 0});
}

base::Result<WriteRequest> PrepareMouseWrite(const Control& control, std::uint8_t index, int layer,
                                             bool layerDefaulted, const MouseEvent& event) {
  if (auto ok = checkLayer(layer); !ok) return ok.error();
  auto payload = encodeMousePayload(event);
  if (!payload) return payload.error();
  return bindingRequest(control, index, layer, layerDefaulted, kKindMouse, *payload);
}

base::Result<WriteRequest> PrepareRGBWrite(int recordCount, const std::string& mode, std::uint8_t red,
                                           std::uint8_t green, std::uint8_t blue, bool colourGiven) {
  // Encoded here only to refuse an unknown mode early; the request carries the name, and the
  // lighting merges encode it again.
  if (auto code = encodeRGBMode(mode); !code) return code.error();
  WriteRequest request;
  request.Light = true;
  request.RGBMode = mode;
  request.Red = red;
  request.Green = green;
  request.Blue = blue;
  request.ColourGiven = colourGiven;
  // A count outside 1..kMaxRecords, such as 0, falls back to the default number of lighting
  // records.
  request.LightCount = recordCount >= 1 && recordCount <= kMaxRecords ? recordCount : kDefaultLightCount;
  return request;
}

// The name must match exactly, including case.
base::Result<RGBModeCode> encodeRGBMode(std::string_view mode) {
  for (const rgbModeEntry& entry : kRGBModes) {
    if (entry.Name == mode) return entry.Code;
  }
  return base::Errorf(kRGBMode, base::Quote(mode));
}

base::Result<std::array<std::uint8_t, 4>> encodeMousePayload(const MouseEvent& event) {
  auto p = base::EncodeMousePayload("SayoDevice", event.Action, event.Buttons, event.DX, event.DY, event.Wheel);
  if (!p) return p.error();
  // Negative movements are stored in two's complement: a DX of -1 becomes 255, which signedByte
  // turns back into -1.
  return std::array<std::uint8_t, 4>{byteOf(p->Buttons), byteOf(p->DX), byteOf(p->DY), byteOf(p->Wheel)};
}

std::optional<std::uint8_t> MediaCode(MediaUsage usage) {
  for (const mediaEntry& entry : kMediaCodes) {
    if (entry.Usage == usage) return entry.Code;
  }
  return std::nullopt;
}

MediaUsage MediaUsageFromCode(std::uint8_t code) {
  for (const mediaEntry& entry : kMediaCodes) {
    if (entry.Code == code) return entry.Usage;
  }
  // A code without a row in the table is returned as the usage itself, so code 5 gives 0x0005.
  return code;
}

// Expects the record as it was read: only the addressed slots and the header bytes change, so the
// key type and the other layers are kept. The signature covers the whole packet and must follow
// the last change.
void MergeKeyRecordV2(Packet& record, const WriteRequest& request) {
  mergeSlots(record, request, kFirstSlotV2, kSlotSizeV2);
  record[0] = kReportIDV2;
  record[1] = 0x12;
  record[4] = kLengthRecordV2;
  record[5] = 0x00;
  record[6] = kCmdKeyV2;
  record[7] = request.Index;
  SignPacketV2(record);
}

void MergeKeyRecordV1(Packet& record, const WriteRequest& request) {
  mergeSlots(record, request, kFirstSlotV1, kSlotSizeV1);
  record[0] = kReportIDV1;
  record[1] = kCmdKeyV1;
  record[2] = kLengthKeyV1;
  // Byte 3 is 1 in this write and 0 in the query that reads the same record.
  record[3] = 0x01;
  record[4] = request.Index;
  // With length 0x2E, which is 46, the sum covers bytes 0..48 and goes into byte 49. Byte 2 must
  // therefore be set before signing.
  SignPacketV1(record);
}

base::Result<void> MergeLightRecordV2(Packet& record, std::uint8_t index, const WriteRequest& request) {
  // Encoding comes first so that an unknown mode leaves the record untouched.
  auto code = encodeRGBMode(request.RGBMode);
  if (!code) return code.error();
  // Offset 28 is where the record keeps its colour; without a new one, the same three bytes are
  // written back below.
  const auto colour = mergedColour(record, 28, request);
  record[0] = kReportIDV2;
  record[1] = 0x12;
  record[4] = kLengthRecordV2;
  record[5] = 0x00;
  record[6] = kCmdLightV2;
  record[7] = index;
  record[24] = code->Mode;
  record[25] = code->Held;
  // Bytes 26 and 27 are set to 100 whatever the record held, unlike the first-generation merge,
  // which keeps non-zero values in its bytes 6 and 7.
  record[26] = 100;
  record[27] = 100;
  std::copy(colour.begin(), colour.end(), record.begin() + 28);
  record[31] = 0;
  SignPacketV2(record);
  return {};
}

base::Result<void> MergeLightRecordV1(Packet& record, std::uint8_t index, const WriteRequest& request) {
  auto code = encodeRGBMode(request.RGBMode);
  if (!code) return code.error();
  const auto colour = mergedColour(record, 9, request);
  record[0] = kReportIDV1;
  record[1] = kCmdLightV1;
  record[2] = kLengthLightV1;
  record[3] = 0x01;
  record[4] = index;
  record[5] = code->Mode;
  // Only a zero is replaced here and in the next line, so values already stored in the pad survive
  // a change of mode or colour.
  if (record[6] == 0) record[6] = 1;
  if (record[7] == 0) record[7] = 5;
  record[8] = code->Held;
  std::copy(colour.begin(), colour.end(), record.begin() + 9);
  // Length 0x35 is 53, so the sum of bytes 0..55 goes into byte 56.
  SignPacketV1(record);
  return {};
}

}  // namespace sayo

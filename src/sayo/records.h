// The key and lighting records of a SayoDevice pad in both settings
// generations: decoding them into bindings and a layout of named controls,
// preparing one change, and merging it into a record read back from the pad
// just before it is written. Pure: no device is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sayo/types.h"

namespace sayo {

inline constexpr int kMaxKeys = 12;
inline constexpr int kMaxKnobs = 4;
// The most key records a probe reads, and so the most lighting records a
// lighting change rewrites.
inline constexpr int kMaxRecords = 24;
// The lighting records rewritten when the count of key records is unknown.
inline constexpr int kDefaultLightCount = 6;

// Slot sizes and where layer 1's slot starts in a key record.
inline constexpr std::size_t kSlotSizeV2 = 8;
inline constexpr std::size_t kSlotSizeV1 = 6;
inline constexpr std::size_t kFirstSlotV2 = 24;
inline constexpr std::size_t kFirstSlotV1 = 19;
// Where the key type sits in a key record.
inline constexpr std::size_t kKeyTypeV2 = 9;
inline constexpr std::size_t kKeyTypeV1 = 6;
// Where the lighting bytes start and how many there are.
inline constexpr std::size_t kLightStartV2 = 24;
inline constexpr std::size_t kLightSizeV2 = 8;
inline constexpr std::size_t kLightStartV1 = 5;
inline constexpr std::size_t kLightSizeV1 = 7;

// Binding kinds written into a slot.
inline constexpr std::uint8_t kKindOneStroke = 0;
inline constexpr std::uint8_t kKindThreeStrokes = 1;
inline constexpr std::uint8_t kKindMouse = 2;
inline constexpr std::uint8_t kKindMedia = 3;
inline constexpr std::uint8_t kKindTwoStrokes = 4;

// Decoded action types.
inline constexpr SlotActionType kActionNone = 0;
inline constexpr SlotActionType kActionKeystroke = 1;
inline constexpr SlotActionType kActionMedia = 2;
inline constexpr SlotActionType kActionMouse = 3;
inline constexpr SlotActionType kActionSequence = 5;

SlotBinding decodeSlotValues(std::uint8_t slot, std::uint8_t layer, std::uint8_t kind, std::uint8_t p0,
                             std::uint8_t p1, std::uint8_t p2, std::uint8_t p3);
// A slot of fewer bytes than its generation's gives only Slot and Layer.
SlotBinding DecodeSlotV2(std::uint8_t slot, std::uint8_t layer, std::span<const std::uint8_t> bytes);
SlotBinding DecodeSlotV1(std::uint8_t slot, std::uint8_t layer, std::span<const std::uint8_t> bytes);

// One whole key record as the probe keeps it: its key type and its five
// layer slots, for the record at the given index (from 0).
RawSlotRecord DecodeKeyRecordV2(std::uint8_t index, const Packet& record);
RawSlotRecord DecodeKeyRecordV1(std::uint8_t index, const Packet& record);

struct Lighting {
  std::string Mode;
  pad::Colour Colour;
  bool operator==(const Lighting&) const = default;
};

Lighting decodeLightValues(std::uint8_t mode, std::uint8_t held, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue);
// Bytes 24..31 of a second-generation lighting record, bytes 5..11 of a
// first-generation one; fewer bytes read as "off".
Lighting DecodeLightV2(std::span<const std::uint8_t> bytes);
Lighting DecodeLightV1(std::span<const std::uint8_t> bytes);

base::Result<DeviceLayout> BuildDeviceLayout(ProtocolVersion protocol, const std::vector<RawSlotRecord>& records,
                                             const std::string& mode, pad::Colour colour);

// The first knob's aliases replaced by its numbered names.
Control CanonicalControl(const Control& control);

base::Result<WriteRequest> PrepareKeyboardWrite(const Control& control, std::uint8_t index, int layer,
                                                bool layerDefaulted, const std::vector<Stroke>& strokes);
// A slot that does nothing: a one-stroke slot without modifiers or key,
// which reads back as no stroke at all.
base::Result<WriteRequest> PrepareNoActionWrite(const Control& control, std::uint8_t index, int layer,
                                                bool layerDefaulted);
base::Result<WriteRequest> PrepareMediaWrite(const Control& control, std::uint8_t index, int layer,
                                             bool layerDefaulted, MediaUsage usage);
base::Result<WriteRequest> PrepareMouseWrite(const Control& control, std::uint8_t index, int layer,
                                             bool layerDefaulted, const MouseEvent& event);
base::Result<WriteRequest> PrepareRGBWrite(int recordCount, const std::string& mode, std::uint8_t red,
                                           std::uint8_t green, std::uint8_t blue, bool colourGiven);

struct RGBModeCode {
  std::uint8_t Mode = 0;
  std::uint8_t Held = 0;
};
base::Result<RGBModeCode> encodeRGBMode(std::string_view mode);

// Buttons, DX, DY and wheel as the slot's four payload bytes.
base::Result<std::array<std::uint8_t, 4>> encodeMousePayload(const MouseEvent& event);

// The pad's code for a consumer usage, when it has one.
std::optional<std::uint8_t> MediaCode(MediaUsage usage);
// A code outside the table reads back as the usage of the same number.
MediaUsage MediaUsageFromCode(std::uint8_t code);

// Only the request's slot (and the layer-2 copy of a defaulted layer 1), the
// record's fixed header and the checksum change; every other byte stays as
// the pad gave it. A layer outside 1..5 (which no prepared request holds)
// leaves the slots alone.
void MergeKeyRecordV2(Packet& record, const WriteRequest& request);
void MergeKeyRecordV1(Packet& record, const WriteRequest& request);
// Only the lighting bytes, the header and the checksum change; an unknown
// mode leaves the record untouched.
base::Result<void> MergeLightRecordV2(Packet& record, std::uint8_t index, const WriteRequest& request);
base::Result<void> MergeLightRecordV1(Packet& record, std::uint8_t index, const WriteRequest& request);

}  // namespace sayo

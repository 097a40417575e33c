// The SayoDevice records over any bytes: slot, key-record and lighting
// decoders of both generations, the layout built from any key records, and
// the merges of a prepared change into any record read back from a pad. A
// merge changes only the bytes its request names (the slot, the layer-2
// copy of a defaulted layer 1, the fixed header and the checksum), what it
// wrote reads back as what was asked for (the strokes, media key, mouse
// event or lighting the card would then show), and a binding the card shows
// as keys parses back to the very same strokes.
#include <fmt/format.h>

#include <algorithm>

#include "base/hex.h"
#include "cli/command.h"
#include "cli/card.h"
#include "fuzz.h"
#include "sayo/driver.h"
#include "sayo/packets.h"
#include "sayo/records.h"

namespace {

constexpr const char* kControls[] = {"key1", "key12", "knob1-left", "knob-press", "knob4-right", "key13", ""};
constexpr const char* kModes[] = {"off", "static", "breathe", "cycle-slow", "cycle-fast", "flash", "held", "toggle",
                                  "rainbow", ""};

sayo::Packet packetFrom(fuzz::reader& in) {
  sayo::Packet p{};
  const auto bytes = in.take(p.size());
  std::copy(bytes.begin(), bytes.end(), p.begin());
  return p;
}

void checkRoundTrip(const sayo::SlotBinding& binding) {
  const std::string shown = cli::formatBinding(sayo::NeutralBinding(binding));
  if (binding.ActionType != sayo::kActionKeystroke && binding.ActionType != sayo::kActionSequence) return;
  auto parsed = cli::parsePublic({"macro", "key1", shown});
  if (!parsed) return;  // shown, but not as a binding the grammar takes
  fuzz::require(parsed->strokes == binding.Strokes, "shown binding parses back differently", shown);
}

// A prepared change and the binding a fresh read of its slot must show.
struct asked {
  base::Result<sayo::WriteRequest> request;
  sayo::SlotBinding binding;
};

// What the card shows for a mouse event: a wheel direction reads as the
// wheel turned by one step.
sayo::MouseEvent shownMouse(sayo::MouseEvent event) {
  if (event.Action == "wheel-up" || event.Action == "wheel-down") {
    event.Wheel = event.Action == "wheel-up" ? 1 : -1;
    event.Action = "wheel";
  }
  return event;
}

// Play and play-pause share one code on these pads, and the code reads back
// as play-pause.
sayo::MediaUsage shownMedia(sayo::MediaUsage usage) { return usage == 0x00B0 ? 0x00CD : usage; }

asked requestFrom(fuzz::reader& in) {
  const std::string control = kControls[in.byte() % std::size(kControls)];
  const std::uint8_t index = in.byte() % 30;
  const int layer = in.byte() % 7;
  const bool defaulted = in.byte() & 1;
  sayo::SlotBinding want;
  switch (in.byte() % 4) {
    case 0: {
      std::vector<sayo::Stroke> strokes(in.byte() % 5);
      for (sayo::Stroke& s : strokes) s = {in.byte(), in.byte()};
      want.ActionType = strokes.size() == 1 ? sayo::kActionKeystroke : sayo::kActionSequence;
      want.Strokes = strokes;
      return {sayo::PrepareKeyboardWrite(control, index, layer, defaulted, strokes), want};
    }
    case 1: {
      const auto usage = static_cast<sayo::MediaUsage>(in.byte() << 8 | in.byte());
      want.ActionType = sayo::kActionMedia;
      want.MediaUsage = shownMedia(usage);
      return {sayo::PrepareMediaWrite(control, index, layer, defaulted, usage), want};
    }
    case 2: {
      constexpr const char* kActions[] = {"click", "drag", "move", "wheel", "wheel-up", "wheel-down", ""};
      sayo::MouseEvent event{kActions[in.byte() % std::size(kActions)], in.byte() % 9,
                             static_cast<std::int8_t>(in.byte()), static_cast<std::int8_t>(in.byte()),
                             static_cast<std::int8_t>(in.byte())};
      want.ActionType = sayo::kActionMouse;
      want.Mouse = shownMouse(event);
      return {sayo::PrepareMouseWrite(control, index, layer, defaulted, event), want};
    }
    default:
      return {sayo::PrepareRGBWrite(in.byte() % 30, kModes[in.byte() % std::size(kModes)], in.byte(), in.byte(),
                                    in.byte(), in.byte() & 1),
              want};
  }
}

void requireOnly(const sayo::Packet& before, const sayo::Packet& after, const std::vector<std::size_t>& allowed,
                 const char* what) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    fuzz::require(std::ranges::find(allowed, i) != allowed.end(), what, base::HexEncode(after));
  }
}

void range(std::vector<std::size_t>& out, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) out.push_back(i);
}

void checkKeyMerge(const sayo::WriteRequest& request, sayo::SlotBinding want, const sayo::Packet& record,
                   int protocol) {
  sayo::Packet merged = record;
  const std::size_t first = protocol == 2 ? sayo::kFirstSlotV2 : sayo::kFirstSlotV1;
  const std::size_t size = protocol == 2 ? sayo::kSlotSizeV2 : sayo::kSlotSizeV1;
  std::vector<std::size_t> allowed;
  if (protocol == 2) {
    sayo::MergeKeyRecordV2(merged, request);
    allowed = {0, 1, 2, 3, 4, 5, 6, 7};
  } else {
    sayo::MergeKeyRecordV1(merged, request);
    allowed = {0, 1, 2, 3, 4, sayo::kLengthKeyV1 + 3u};
  }
  if (request.Layer >= 1 && request.Layer <= sayo::kLayers) {
    range(allowed, first + size * static_cast<std::size_t>(request.Layer - 1), size);
    if (request.LayerDefaulted && request.Layer == 1) range(allowed, first + size, size);
  }
  requireOnly(record, merged, allowed, "a key merge changed bytes its request does not name");
  sayo::Packet again = merged;
  if (protocol == 2) {
    sayo::MergeKeyRecordV2(again, request);
  } else {
    sayo::MergeKeyRecordV1(again, request);
  }
  fuzz::require(again == merged, "a key merge is not idempotent");
  // What was merged reads back as the request's slot.
  const auto decoded = protocol == 2 ? sayo::DecodeKeyRecordV2(request.Index, merged)
                                     : sayo::DecodeKeyRecordV1(request.Index, merged);
  fuzz::require(request.Layer >= 1 && request.Layer <= sayo::kLayers, "a prepared binding outside layers 1..5");
  want.Slot = static_cast<std::uint8_t>(request.Index + 1);
  auto requireShown = [&](int layer) {
    want.Layer = static_cast<std::uint8_t>(layer);
    const sayo::SlotBinding& got = decoded.Layers[static_cast<std::size_t>(layer - 1)];
    fuzz::require(got == want, "a merged binding reads back as another", cli::formatBinding(sayo::NeutralBinding(got)));
    checkRoundTrip(got);
  };
  requireShown(request.Layer);
  if (request.LayerDefaulted && request.Layer == 1) requireShown(2);
}

void checkLightMerge(const sayo::WriteRequest& request, const sayo::Packet& record, std::uint8_t index, int protocol) {
  sayo::Packet merged = record;
  auto done = protocol == 2 ? sayo::MergeLightRecordV2(merged, index, request)
                            : sayo::MergeLightRecordV1(merged, index, request);
  if (!done) {
    fuzz::require(merged == record, "a refused lighting merge changed the record");
    return;
  }
  std::vector<std::size_t> allowed;
  if (protocol == 2) {
    allowed = {0, 1, 2, 3, 4, 5, 6, 7};
    range(allowed, sayo::kLightStartV2, sayo::kLightSizeV2);
  } else {
    allowed = {0, 1, 2, 3, 4, sayo::kLengthLightV1 + 3u};
    range(allowed, sayo::kLightStartV1, sayo::kLightSizeV1);
  }
  requireOnly(record, merged, allowed, "a lighting merge changed bytes its request does not name");
  sayo::Packet again = merged;
  (void)(protocol == 2 ? sayo::MergeLightRecordV2(again, index, request)
                       : sayo::MergeLightRecordV1(again, index, request));
  fuzz::require(again == merged, "a lighting merge is not idempotent");
  const sayo::Lighting light = protocol == 2
                                   ? sayo::DecodeLightV2(std::span(merged).subspan(sayo::kLightStartV2, sayo::kLightSizeV2))
                                   : sayo::DecodeLightV1(std::span(merged).subspan(sayo::kLightStartV1, sayo::kLightSizeV1));
  // The colour the pad shows: black for "off", the one given, else the one
  // the record held; black reads as "off" whatever the mode, and the pad
  // keeps one cycle speed, which reads back as "cycle-slow".
  const std::size_t at = protocol == 2 ? sayo::kLightStartV2 + 4 : sayo::kLightStartV1 + 4;
  pad::Colour colour{record[at], record[at + 1], record[at + 2]};
  if (request.RGBMode == "off") {
    colour = {0, 0, 0};
  } else if (request.ColourGiven) {
    colour = {request.Red, request.Green, request.Blue};
  }
  sayo::Lighting want{request.RGBMode == "cycle-fast" ? "cycle-slow" : request.RGBMode, colour};
  if (colour == pad::Colour{0, 0, 0}) want.Mode = "off";
  fuzz::require(light == want, "a merged lighting reads back as another",
                light.Mode + " " + pad::ColourText(light.Colour));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const int protocol = (in.byte() & 1) ? 2 : 1;
  auto [request, want] = requestFrom(in);
  const sayo::Packet record = packetFrom(in);

  if (request) {
    if (request->Light) {
      checkLightMerge(*request, record, in.byte() % 30, protocol);
    } else {
      checkKeyMerge(*request, want, record, protocol);
    }
  }

  // Any key records, then a layout of them.
  std::vector<sayo::RawSlotRecord> records;
  const std::size_t count = in.byte() % (sayo::kMaxRecords + 2);
  for (std::size_t i = 0; i < count && !in.rest().empty(); ++i) {
    const sayo::Packet key = packetFrom(in);
    records.push_back(protocol == 2 ? sayo::DecodeKeyRecordV2(static_cast<std::uint8_t>(i), key)
                                    : sayo::DecodeKeyRecordV1(static_cast<std::uint8_t>(i), key));
    for (const sayo::SlotBinding& slot : records.back().Layers) checkRoundTrip(slot);
  }
  const sayo::Lighting light = protocol == 2 ? sayo::DecodeLightV2(std::span(record).subspan(sayo::kLightStartV2, in.byte() % 9))
                                             : sayo::DecodeLightV1(std::span(record).subspan(sayo::kLightStartV1, in.byte() % 8));
  auto layout = sayo::BuildDeviceLayout(protocol, records, light.Mode, light.Colour);
  if (!layout) return 0;
  fuzz::require(layout->Keys <= sayo::kMaxKeys && layout->Knobs <= sayo::kMaxKnobs && layout->Keys + layout->Knobs > 0,
                "layout counts");
  fuzz::require(layout->SlotCount == static_cast<int>(records.size()), "layout slot count");
  for (const auto& [control, index] : layout->ControlIndices) {
    fuzz::require(index < records.size(), "control of a record that was not read", control);
    fuzz::require(layout->SlotIndex(control) == index, "slot index of a control", control);
    for (int l = 1; l <= sayo::kLayers; ++l) (void)layout->Binding(control, l);
  }
  return 0;
}

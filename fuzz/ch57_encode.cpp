// The CH57x encoders over any request, for pads of all three dialects:
// whatever an encoder accepts comes out as the report sequence of its
// dialect, and reads back as the very request. A K884x pad answers a
// settings query with its data report under the 0xFA command, so that
// report goes through the family's own slot decoders; the 8890 pads tell
// nothing back, and their reports are read as the pad reads them.
#include <array>
#include <string>
#include <vector>

#include "base/names.h"
#include "ch57/encode.h"
#include "ch57/k884x.h"
#include "ch57/profile.h"
#include "fuzz.h"

namespace {

// requestFrom draws a name by index, the empty one included. checkBinding fails when an encoder
// accepts a name for which the profile has no slot.
constexpr const char* kControls[] = {"key1", "key3", "key12", "knob1-left", "knob-press", "knob3-right",
                                     "knob4-left", "knob5-left", "key13", ""};
constexpr const char* kActions[] = {"click", "drag", "move", "wheel", "wheel-up", "wheel-down", ""};

// The fuzz entry casts a byte modulo 3 to this type, so the enumerators have to stay three and
// count from 0.
enum class dialect { fe, fd, k8890 };
enum class kindOf { keyboard, media, mouse, led };

// The control is drawn for every kind, but beyond it only the fields belonging to kind are filled;
// the others keep their defaults.
struct request {
  kindOf kind = kindOf::keyboard;
  ch57::Control control;
  std::vector<ch57::Stroke> strokes;
  ch57::MediaUsage usage = 0;
  ch57::MouseEvent mouse;
  int led = 0;
};

// A value near a byte's range, now and then just past either end of it.
int looseByte(fuzz::reader& in) {
  // The cast gives -128..127. Adding or taking 256 leaves the low byte as it was: 5 becomes 261,
  // and an encoder that merely cut it to a byte would read back 5 and fail the comparison in
  // checkBinding.
  const int value = static_cast<std::int8_t>(in.byte());
  switch (in.byte() % 8) {
    case 0:
      return value + 256;
    case 1:
      return value - 256;
    default:
      return value;
  }
}

request requestFrom(fuzz::reader& in) {
  request r{};
  r.control = kControls[in.byte() % std::size(kControls)];
  switch (in.byte() % 4) {
    case 0:
      r.kind = kindOf::keyboard;
      // Zero to six strokes, so the empty sequence is tried as well.
      r.strokes.resize(in.byte() % 7);
      for (ch57::Stroke& s : r.strokes) s = {in.byte(), in.byte()};
      break;
    case 1:
      r.kind = kindOf::media;
      r.usage = in.byte() << 8 | in.byte();
      break;
    case 2:
      r.kind = kindOf::mouse;
      r.mouse.Action = kActions[in.byte() % std::size(kActions)];
      r.mouse.Buttons = in.byte() % 9;
      r.mouse.DX = looseByte(in);
      r.mouse.DY = looseByte(in);
      r.mouse.Wheel = looseByte(in);
      r.mouse.Modifier = in.byte() % 6;
      break;
    default:
      r.kind = kindOf::led;
      // Shifted down by 256 so that modes below 0 turn up as well as modes above 255; checkLED
      // fails if an encoder accepts either.
      r.led = (in.byte() << 8 | in.byte()) - 0x100;
      break;
  }
  return r;
}

// The mouse event a pad shows for one it was given: a wheel direction is
// the wheel turned by one step.
ch57::MouseEvent shownMouse(ch57::MouseEvent event) {
  // Any Wheel drawn with these actions is replaced, while Buttons, DX, DY and Modifier stay as
  // requested.
  if (event.Action == "wheel-up" || event.Action == "wheel-down") {
    event.Wheel = event.Action == "wheel-up" ? 1 : -1;
    event.Action = "wheel";
  }
  return event;
}

// Builds the expected binding from the request and the profile's slot alone, without looking at
// the reports, so that it can be compared with what was decoded from them. ActionType uses the
// same 1, 2 and 3 that read8890 takes from the kind byte.
ch57::SlotBinding wanted(const request& r, ch57::SlotAndLayer at) {
  ch57::SlotBinding b;
  b.Slot = at.Slot;
  b.Layer = static_cast<std::uint8_t>(at.Layer);
  switch (r.kind) {
    case kindOf::keyboard:
      b.ActionType = 1;
      b.Strokes = r.strokes;
      break;
    case kindOf::media:
      b.ActionType = 2;
      b.MediaUsage = static_cast<std::uint16_t>(r.usage);
      break;
    case kindOf::mouse:
      b.ActionType = 3;
      b.Mouse = shownMouse(r.mouse);
      break;
    // Not reached from the fuzz entry, which sends LED requests to checkLED.
    case kindOf::led:
      break;
  }
  return b;
}

// Bytes after the leading ones are zero, so comparing a whole report with the result also checks
// that its tail is empty. The list must not be longer than a report.
ch57::Report fixed(std::initializer_list<std::uint8_t> leading) {
  ch57::Report report{};
  std::copy(leading.begin(), leading.end(), report.begin());
  return report;
}

const ch57::Report kEnd = fixed({0x03, 0xAA, 0xAA});
const ch57::Report kCommit = fixed({0x03, 0xFD, 0xFE, 0xFF});

// The data report as the pad gives it back to a settings query.
ch57::SlotBinding readBack(dialect d, const ch57::Report& data) {
  // Starts zeroed, so whatever the data report does not cover stays zero for the decoder.
  std::array<std::uint8_t, ch57::kHidrawReportSize> reply{};
  std::copy(data.begin(), data.end(), reply.begin());
  reply[1] = 0xFA;
  return d == dialect::fd ? ch57::DecodeSlotReplyFD(reply) : ch57::DecodeSlotReplyFE(reply);
}

int signedByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// An 8890 binding between its start and end reports, read the way the pad
// takes it: the slot and kind (layer × 16 + 1, 2 or 3) open every body
// report, and the body carries the strokes, the usage or the mouse bytes.
ch57::SlotBinding read8890(const ch57::Reports& reports) {
  // The size test comes first because the rest indexes into the sequence. The layer byte is
  // compared with itself here, which leaves it open; the comparison with wanted settles it later.
  fuzz::require(reports.size() >= 3 && reports.front() == fixed({0x03, 0xFE, reports[0][2], 0x01, 0x01}) &&
                    reports.back() == kEnd,
                "an 8890 binding outside its start and end reports");
  const int layer = reports[0][2];
  const ch57::Report& first = reports[1];
  ch57::SlotBinding b;
  b.Slot = first[1];
  b.Layer = static_cast<std::uint8_t>(layer);
  // Layer 2 with a mouse binding has 2 × 16 + 3 = 35 in this byte, and 35 - 32 gives 3. The switch
  // below uses the int, not the narrowed ActionType, so a value such as -255 ends in the default
  // case instead of passing as 1.
  const int kind = first[2] - 16 * layer;
  b.ActionType = static_cast<std::uint8_t>(kind);
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    fuzz::require(reports[i][1] == first[1] && reports[i][2] == first[2], "an 8890 body report of another slot");
  }
  switch (kind) {
    case 1: {
      const std::size_t count = first[3];
      // Start report, one report announcing the count, one per stroke, end report: two strokes
      // make five reports, with the strokes at indexes 2 and 3. This has to hold before the loop,
      // which indexes by count.
      fuzz::require(reports.size() == count + 3, "an 8890 stroke count that is not the number of strokes");
      for (std::size_t k = 1; k <= count; ++k) {
        const ch57::Report& s = reports[k + 1];
        fuzz::require(s[3] == count && s[4] == k, "an 8890 stroke report out of place");
        b.Strokes.push_back({s[5], s[6]});
      }
      break;
    }
    case 2:
      fuzz::require(reports.size() == 3, "an 8890 media binding of more than one report");
      // Low byte first: 0x34 then 0x12 reads as 0x1234.
      b.MediaUsage = static_cast<std::uint16_t>(first[3] | first[4] << 8);
      break;
    case 3:
      fuzz::require(reports.size() == 3, "an 8890 mouse binding of more than one report");
      b.Mouse = {"", first[3], signedByte(first[4]), signedByte(first[5]), signedByte(first[6]), first[7]};
      // The reports carry no action name, so it is derived from the values, the wheel before
      // buttons and buttons before motion. Buttons 1 with DX 5 is a drag, without motion a click;
      // a "click" accepted with DX 5 therefore reads back as "drag" and fails. All zero leaves the
      // name empty.
      if (b.Mouse.Wheel != 0) {
        b.Mouse.Action = "wheel";
      } else if (b.Mouse.Buttons != 0) {
        b.Mouse.Action = b.Mouse.DX != 0 || b.Mouse.DY != 0 ? "drag" : "click";
      } else if (b.Mouse.DX != 0 || b.Mouse.DY != 0) {
        b.Mouse.Action = "move";
      }
      break;
    default:
      fuzz::fail("an 8890 binding of no kind");
  }
  return b;
}

void checkBinding(dialect d, const request& r, const ch57::Profile& profile, const ch57::Reports& reports) {
  // The slot is looked up again in the profile, so the one in the reports is checked against a
  // second source.
  auto at = profile.slotAndLayer(r.control);
  fuzz::require(at.has_value(), "an encoded binding of a control without a slot", r.control);
  ch57::SlotBinding got;
  switch (d) {
    case dialect::fd:
      fuzz::require(reports.size() == 2 && reports[1] == kCommit, "an FD binding is not data then commit");
      got = readBack(d, reports[0]);
      break;
    case dialect::fe:
      fuzz::require(reports.size() == 4 && reports[1] == kEnd && reports[2] == kCommit && reports[3] == kEnd,
                    "an FE binding is not data, end, commit, end");
      got = readBack(d, reports[0]);
      break;
    case dialect::k8890:
      got = read8890(reports);
      break;
  }
  fuzz::require(got == wanted(r, *at), "an encoded binding reads back as another", base::keySequence(got.Strokes));
}

void checkLED(dialect d, int mode, const ch57::Reports& reports) {
  // Must come before the casts below: without it, mode 261 would narrow to 5 and match a report
  // that holds the wrong mode.
  fuzz::require(mode >= 0 && mode <= 0xFF, "an LED mode outside 0..255 was encoded");
  switch (d) {
    case dialect::fd:
      fuzz::require(reports.size() == 2 && reports[1] == kCommit &&
                        reports[0] == fixed({0x03, 0xFE, 0xB0, 0x00, static_cast<std::uint8_t>(mode)}),
                    "an FD LED mode reads back as another");
      break;
    case dialect::fe: {
      // The mode sits at byte 12 here, but at byte 4 in the FD report and byte 3 in the 8890 one.
      ch57::Report data = fixed({0x03, 0xFE, 0xB0, 0x01, 0x08});
      data[10] = 0x01;
      data[12] = static_cast<std::uint8_t>(mode);
      fuzz::require(reports.size() == 2 && reports[0] == data && reports[1] == kCommit,
                    "an FE LED mode reads back as another");
      break;
    }
    case dialect::k8890:
      fuzz::require(reports.size() == 3 && reports[0] == fixed({0x03, 0xA1, 0x01}) &&
                        reports[1] == fixed({0x03, 0xB0, 0x18, static_cast<std::uint8_t>(mode)}) &&
                        reports[2] == fixed({0x03, 0xAA, 0xA1}),
                    "an 8890 LED mode reads back as another");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  // Dialect, layer and request are read in this order; changing it gives saved inputs another
  // meaning.
  const dialect d = static_cast<dialect>(in.byte() % 3);
  const int layer = in.byte() % 17;
  // The profile has to match d, because d alone chooses the decoder and the expected report
  // sequence later.
  const ch57::Profile profile = d == dialect::k8890 ? ch57::TwelveKeyThreeKnob(layer)
                                                    : ch57::K884xProfile(d == dialect::fd ? 0x8850 : 0x8842,
                                                                         d == dialect::fd ? 11 : 0, layer);
  const request r = requestFrom(in);
  // A placeholder that each of the four kinds overwrites.
  base::Result<ch57::Reports> reports = base::Error("no request");
  switch (r.kind) {
    case kindOf::keyboard:
      reports = ch57::EncodeKeyboard(profile, r.control, r.strokes);
      break;
    case kindOf::media:
      reports = ch57::EncodeMedia(profile, r.control, r.usage);
      break;
    case kindOf::mouse:
      reports = ch57::EncodeMouse(profile, r.control, r.mouse);
      break;
    case kindOf::led:
      reports = ch57::EncodeLED(profile, r.led);
      break;
  }
  // A refusal is a valid outcome for any request, provided that it says why.
  if (!reports) {
    fuzz::require(!reports.error().Text().empty(), "an empty refusal");
    return 0;
  }
  // Checked here for all dialects, since read8890 does not look at byte 0 of the body reports.
  for (const ch57::Report& report : *reports) fuzz::require(report[0] == 0x03, "a report without report ID 3");
  if (r.kind == kindOf::led) {
    checkLED(d, r.led, *reports);
  } else {
    checkBinding(d, r, profile, *reports);
  }
  return 0;
}

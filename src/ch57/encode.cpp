/*
 * Turns a keyboard, media, mouse, empty or LED request into the reports a pad takes, in one of
 * three dialects picked from the profile's variant. A binding encoder asks the profile for the
 * control's slot and layer, checks the action, fills a zeroed report at the dialect's byte
 * positions and adds the closing or framing reports. The K884x dialects fit a whole binding into
 * one data report, while the 8890 spreads a keyboard binding over several. Nothing is kept between
 * calls, and the reports must be sent in the order returned.
 */
#include "ch57/encode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "base/message.h"
#include "base/mouse.h"
#include "base/names.h"

namespace ch57 {

namespace {

constexpr std::string_view kStrokeCount = "keyboard binding requires 1..5 strokes";
constexpr std::string_view kStrokeModifierRange = "stroke {} requires modifiers 0..255";
constexpr std::string_view kStrokeNoModifiers = "stroke {} does not support modifiers";
constexpr std::string_view kStrokeUsage = "stroke {} requires usage 0x00 or 0x04..0x73";
constexpr std::string_view kStrokeModifierOnly = "stroke {} requires modifiers 1..255 when usage is 0x00";
constexpr std::string_view kTooManyEntries = "keyboard binding exceeds 18 k884x entries";
constexpr std::string_view kFDModifierOnly =
    "stroke {} ({}) holds modifiers only, and this pad's reports would merge it into the stroke after it; "
    "write {} to press them together, or make it the last stroke";
constexpr std::string_view kMediaUsage = "unsupported CH57 media usage {:#x}";
constexpr std::string_view kMouseModifier = "unsupported CH57 mouse modifier {:#x}";
constexpr std::string_view kLEDMode = "LED mode requires an index 0..255";
constexpr std::string_view kNoAction8890 = "the 8890 reports cannot leave a control without an action";

constexpr int kReportID = 0x03;
constexpr int kMaxFDEntries = 18;
constexpr int kFirstModifierEntry = 0xF1;  // 0xF1 + bit number stands for one modifier bit

constexpr std::array<int, 15> kMediaUsages{0x6F,  0x70,  0xB5,  0xB6,  0xB7,  0xCD,  0xE2, 0xE9,
                                           0xEA,  0x182, 0x192, 0x19E, 0x223, 0x224, 0x225};

enum class dialect { fd, fe, k8890 };

// The report dialect of the profile's variant.
dialect dialectOf(const Profile& profile) {
  // A variant that is neither of the K884x ones falls through to the 8890 reports, so a new
  // variant needs its own test here.
  if (profile.Variant == Variant::k884xFD) return dialect::fd;
  if (profile.Variant == Variant::k884xFE) return dialect::fe;
  return dialect::k8890;
}

// Keeps the low eight bits, which turns a movement of -1 into 0xFF but would also turn 256 into 0
// without notice, so ranges have to be checked earlier.
std::uint8_t byteOf(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// A report with the given leading bytes and zeros after them.
Report makeReport(std::initializer_list<int> leading) {
  Report report{};
  std::size_t i = 0;
  for (int value : leading) report[i++] = byteOf(value);
  return report;
}

Report endReport() { return makeReport({kReportID, 0xAA, 0xAA}); }
Report commitReport() { return makeReport({kReportID, 0xFD, 0xFE, 0xFF}); }

// The 8890 firmware takes one binding between a start report naming the
// layer and an end report.
Reports bindingReports(int layer, const Reports& body) {
  Reports reports;
  reports.reserve(body.size() + 2);
  reports.push_back(makeReport({kReportID, 0xFE, layer, 0x01, 0x01}));
  reports.insert(reports.end(), body.begin(), body.end());
  reports.push_back(endReport());
  return reports;
}

// A "k884x-fe" data report is followed by end, commit, end; a "k884x-fd"
// one by commit alone.
Reports k884xReports(dialect d, const Report& data) {
  if (d == dialect::fd) return {data, commitReport()};
  return {data, endReport(), commitReport(), endReport()};
}

// Checks what holds in all dialects. Usage 0 passes only with a modifier, as in {0x02, 0}. On a
// profile with limited multi-stroke modifiers the strokes after the first must have none, so they
// also need a usage.
base::Result<> checkStrokes(const Profile& profile, const std::vector<Stroke>& strokes) {
  if (strokes.empty() || strokes.size() > kMaxKeyboardStrokes) return base::Error(std::string(kStrokeCount));
  bool limited = profile.hasLimitedMultiStrokeModifiers();
  int n = 0;
  for (const Stroke& stroke : strokes) {
    ++n;
    if (stroke.Modifiers < 0 || stroke.Modifiers > 0xFF) {
      return base::Errorf(kStrokeModifierRange, n);
    }
    if (limited && n >= 2 && stroke.Modifiers != 0) {
      return base::Errorf(kStrokeNoModifiers, n);
    }
    if (stroke.Usage != 0 && !base::isBasicKey(stroke.Usage)) {
      return base::Errorf(kStrokeUsage, n);
    }
    if (stroke.Usage == 0 && stroke.Modifiers == 0) {
      return base::Errorf(kStrokeModifierOnly, n);
    }
  }
  return {};
}

// An FD report lists modifier entries and usages in one run, and the pad
// closes a stroke only at a usage: a modifier-only stroke would run into the
// stroke after it and come back as one combination.
base::Result<> checkFDStrokeBoundaries(const std::vector<Stroke>& strokes) {
  // The last stroke is left out because nothing follows it to merge with. For {0x01, 0} then
  // {0x02, 0x04} the error names stroke 1 and suggests modifiers 0x03 with usage 0x04.
  for (std::size_t i = 0; i + 1 < strokes.size(); ++i) {
    const Stroke& alone = strokes[i];
    const Stroke& next = strokes[i + 1];
    if (alone.Usage != 0) continue;
    return base::Errorf(kFDModifierOnly, i + 1, base::keyCombination(alone.Modifiers, 0),
                        base::keyCombination(alone.Modifiers | next.Modifiers, next.Usage));
  }
  return {};
}

// Flattens the strokes into one entry list, each stroke's modifiers in bit order before its usage.
// A single {0x05, 0x04} becomes 0xF1, 0xF3, 0x04, so byte 6 holds 3 and the entries sit at bytes
// 9, 12 and 15.
base::Result<Report> fdKeyboardData(SlotAndLayer at, const std::vector<Stroke>& strokes) {
  if (auto apart = checkFDStrokeBoundaries(strokes); !apart) return apart.error();
  std::vector<int> entries;
  for (const Stroke& stroke : strokes) {
    for (int bit = 0; bit < 8; ++bit) {
      if (stroke.Modifiers & (1 << bit)) entries.push_back(kFirstModifierEntry + bit);
    }
    if (stroke.Usage != 0) entries.push_back(stroke.Usage);
  }
  // Five strokes with all eight modifiers would make 45 entries, so the stroke limit alone does
  // not bound the list. With 18 entries the last one lands on byte 60.
  if (entries.size() > kMaxFDEntries) return base::Error(std::string(kTooManyEntries));
  Report data = makeReport({kReportID, 0xFD, at.Slot, at.Layer, 0x01});
  data[6] = byteOf(static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) data[9 + 3 * i] = byteOf(entries[i]);
  return data;
}

// Byte 10 holds the stroke count and the modifier and usage pairs start at byte 11, so five
// strokes end at byte 20. The strokes must have passed checkStrokes, since nothing is checked
// here.
Report feKeyboardData(SlotAndLayer at, const std::vector<Stroke>& strokes) {
  Report data = makeReport({kReportID, 0xFE, at.Slot, at.Layer, 0x01});
  if (strokes.size() == 1 && strokes[0].Usage == 0) {
    // A lone modifier stroke goes in with a stroke count of 0.
    data[11] = byteOf(strokes[0].Modifiers);
    return data;
  }
  data[10] = byteOf(static_cast<int>(strokes.size()));
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    data[11 + 2 * i] = byteOf(strokes[i].Modifiers);
    data[12 + 2 * i] = byteOf(strokes[i].Usage);
  }
  return data;
}

// Builds a header report with the stroke count, then one report per stroke that repeats the header
// and adds the stroke's position from 1. Two strokes give three reports here and five once
// bindingReports has framed them.
Reports k8890KeyboardBody(SlotAndLayer at, const std::vector<Stroke>& strokes) {
  // The layer goes above the low four bits and the action type into them, so a keyboard binding on
  // layer 1 is 0x11; media and mouse put 2 and 3 in the same place.
  int kind = at.Layer * 16 + 1;
  int count = static_cast<int>(strokes.size());
  Reports body{makeReport({kReportID, at.Slot, kind, count})};
  for (int k = 1; k <= count; ++k) {
    const Stroke& stroke = strokes[static_cast<std::size_t>(k - 1)];
    body.push_back(makeReport({kReportID, at.Slot, kind, count, k, stroke.Modifiers, stroke.Usage}));
  }
  return body;
}

base::Result<base::MousePayload> encodeMousePayload(const MouseEvent& e) {
  return base::EncodeMousePayload("CH57", e.Action, e.Buttons, e.DX, e.DY, e.Wheel);
}

// FD codes a mouse modifier the way it codes a keyboard one, so 4, which is bit 2, becomes 0xF3.
// No modifier stays 0.
int fdMouseModifierCode(int modifier) {
  switch (modifier) {
    case 1:
      return 0xF1;
    case 2:
      return 0xF2;
    case 4:
      return 0xF3;
    default:
      return 0;
  }
}

// The wheel wins over movement and movement over buttons, so a payload with both DX and Buttons
// set gives 5.
int feMouseSubKind(const base::MousePayload& p) {
  if (p.Wheel != 0) return 3;
  if (p.DX != 0 || p.DY != 0) return 5;
  return 1;
}

}  // namespace

bool IsSupportedMediaUsage(int usage) { return std::ranges::find(kMediaUsages, usage) != kMediaUsages.end(); }

base::Result<Reports> EncodeKeyboard(const Profile& profile, const Control& control,
                                     const std::vector<Stroke>& strokes) {
  auto at = profile.slotAndLayer(control);
  if (!at) return at.error();
  // fdKeyboardData can still refuse strokes that pass here, because merging modifier-only strokes
  // and the entry limit concern FD alone.
  if (auto checked = checkStrokes(profile, strokes); !checked) return checked.error();
  switch (dialectOf(profile)) {
    case dialect::fd: {
      auto data = fdKeyboardData(*at, strokes);
      if (!data) return data.error();
      return k884xReports(dialect::fd, *data);
    }
    case dialect::fe:
      return k884xReports(dialect::fe, feKeyboardData(*at, strokes));
    case dialect::k8890:
      break;
  }
  return bindingReports(at->Layer, k8890KeyboardBody(*at, strokes));
}

// The control is resolved first, so one that the profile cannot place reports that error even on
// an 8890.
base::Result<Reports> EncodeNoAction(const Profile& profile, const Control& control) {
  auto at = profile.slotAndLayer(control);
  if (!at) return at.error();
  dialect d = dialectOf(profile);
  switch (d) {
    case dialect::fd:
      return k884xReports(d, makeReport({kReportID, 0xFD, at->Slot, at->Layer, 0x00}));
    case dialect::fe:
      return k884xReports(d, makeReport({kReportID, 0xFE, at->Slot, at->Layer, 0x00}));
    case dialect::k8890:
      break;
  }
  return base::Error(std::string(kNoAction8890));
}

base::Result<Reports> EncodeMedia(const Profile& profile, const Control& control, MediaUsage usage) {
  auto at = profile.slotAndLayer(control);
  if (!at) return at.error();
  if (!IsSupportedMediaUsage(usage)) return base::Errorf(kMediaUsage, usage);
  // A usage can need two bytes: 0x223 is split into 0x23 and 0x02. FD places the halves three
  // bytes apart, the other dialects side by side.
  int lo = usage & 0xFF;
  int hi = (usage >> 8) & 0xFF;
  dialect d = dialectOf(profile);
  switch (d) {
    case dialect::fd: {
      Report data = makeReport({kReportID, 0xFD, at->Slot, at->Layer, 0x02, 0x00, 0x02});
      data[9] = byteOf(lo);
      data[12] = byteOf(hi);
      return k884xReports(d, data);
    }
    case dialect::fe: {
      Report data = makeReport({kReportID, 0xFE, at->Slot, at->Layer, 0x02});
      data[11] = byteOf(lo);
      data[12] = byteOf(hi);
      return k884xReports(d, data);
    }
    case dialect::k8890:
      break;
  }
  return bindingReports(at->Layer, {makeReport({kReportID, at->Slot, at->Layer * 16 + 2, lo, hi})});
}

base::Result<Reports> EncodeMouse(const Profile& profile, const Control& control, const MouseEvent& event) {
  auto at = profile.slotAndLayer(control);
  if (!at) return at.error();
  int modifier = event.Modifier;
  // A mouse binding takes one modifier bit at most, so 3, which is two bits together, is refused,
  // and so is 8.
  if (modifier != 0 && modifier != 1 && modifier != 2 && modifier != 4) {
    return base::Errorf(kMouseModifier, modifier);
  }
  auto payload = encodeMousePayload(event);
  if (!payload) return payload.error();
  const base::MousePayload& p = *payload;
  dialect d = dialectOf(profile);
  switch (d) {
    case dialect::fd: {
      Report data = makeReport({kReportID, 0xFD, at->Slot, at->Layer, 0x03, 0x01, 0x04});
      data[9] = byteOf(fdMouseModifierCode(modifier));
      data[12] = byteOf(p.Buttons);
      data[15] = byteOf(p.DX);
      data[18] = byteOf(p.DY);
      data[21] = byteOf(p.Wheel);
      return k884xReports(d, data);
    }
    case dialect::fe: {
      Report data = makeReport({kReportID, 0xFE, at->Slot, at->Layer, 0x03});
      data[10] = byteOf(feMouseSubKind(p));
      data[11] = byteOf(modifier);
      data[12] = byteOf(p.Buttons);
      data[13] = byteOf(p.DX);
      data[14] = byteOf(p.DY);
      data[15] = byteOf(p.Wheel);
      return k884xReports(d, data);
    }
    case dialect::k8890:
      break;
  }
  return bindingReports(
      at->Layer, {makeReport({kReportID, at->Slot, at->Layer * 16 + 3, p.Buttons, p.DX, p.DY, p.Wheel, modifier})});
}

// The mode belongs to no control, so there is no slot lookup and the profile is validated
// directly. The mode lands in byte 4 for FD, in byte 12 for FE and in byte 3 of the second report
// for the 8890.
base::Result<Reports> EncodeLED(const Profile& profile, int mode) {
  if (auto valid = profile.validate(); !valid) return valid.error();
  if (mode < 0 || mode > 0xFF) return base::Error(std::string(kLEDMode));
  switch (dialectOf(profile)) {
    case dialect::fd:
      return Reports{makeReport({kReportID, 0xFE, 0xB0, 0x00, mode}), commitReport()};
    // Unlike an FE binding, the LED report is followed by the commit alone, with no end reports.
    case dialect::fe: {
      Report data = makeReport({kReportID, 0xFE, 0xB0, 0x01, 0x08});
      data[10] = 0x01;
      data[12] = byteOf(mode);
      return Reports{data, commitReport()};
    }
    case dialect::k8890:
      break;
  }
  return Reports{makeReport({kReportID, 0xA1, 0x01}), makeReport({kReportID, 0xB0, 0x18, mode}),
                 makeReport({kReportID, 0xAA, 0xA1})};
}

}  // namespace ch57

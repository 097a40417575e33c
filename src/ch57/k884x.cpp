/*
 * Reads the layout and bindings of a K884x pad over an open hidraw descriptor, and writes prepared
 * reports to it. The layout exchange comes first, because the kind in its reply selects the
 * settings query, the number of replies and the decoder. A query must be taken whole before its
 * replies are read, and a reply is recognised by its size, report ID and command byte. The
 * decoders turn a raw reply into a SlotBinding through a table of byte positions, and the outcome
 * of a probe gathers in the caller's ProbeResult.
 */
#include "ch57/k884x.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/message.h"
#include "base/mouse.h"
#include "ch57/device_messages.h"
#include "ch57/match.h"
#include "ch57/probe.h"
#include "ch57/profile.h"
#include "usb/discovery.h"
#include "usb/messages.h"

namespace ch57 {

namespace {

constexpr std::uint8_t kReportID = 3;
constexpr std::uint8_t kReportIDs[] = {kReportID};
constexpr std::uint8_t kLayoutCommand = 0xFB;
constexpr std::uint8_t kSettingsCommand = 0xFA;

using Buffer = std::array<std::uint8_t, kHidrawReportSize>;

Buffer query(std::initializer_list<std::uint8_t> head) {
  Buffer b{};
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

// An index past the end gives 0, so a truncated reply decodes to zero fields instead of reading
// out of bounds.
std::uint8_t byteAt(std::span<const std::uint8_t> reply, std::size_t i) { return i < reply.size() ? reply[i] : 0; }

// Without the sign, a movement of -1, which travels as 0xFF, would read as 255.
int signedReportByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

MouseActionName decodeMouseEvent(const MouseEvent& m) {
  return MouseActionName(base::MouseKind(m.Buttons, m.DX, m.DY, m.Wheel));
}

// Where one dialect keeps the fields of a slot reply.
struct slotLayout {
  bool entries;  // FD: entry triples; FE: stroke pairs
  std::size_t mediaLow, mediaHigh;
  std::size_t modifier, buttons, dx, dy, wheel;
};

// These positions mirror the ones EncodeMedia and EncodeMouse write, so a change on one side needs
// the same change on the other.
constexpr slotLayout kFELayout{false, 11, 12, 11, 12, 13, 14, 15};
constexpr slotLayout kFDLayout{true, 9, 12, 9, 12, 15, 18, 21};

// Reads back what feKeyboardData writes, including the count of 0 that goes with a lone modifier
// stroke. Pairs of two zeros are dropped, so the result can be shorter than the count, and a count
// too large for the report stops at its end.
std::vector<Stroke> decodePairs(std::span<const std::uint8_t> r) {
  const int n = byteAt(r, 10);
  if (n == 0 && byteAt(r, 11) != 0 && byteAt(r, 12) == 0) return {{byteAt(r, 11), 0}};
  std::vector<Stroke> strokes;
  for (std::size_t i = 0; static_cast<int>(i) < n && 12 + 2 * i < kHidrawReportSize; ++i) {
    const int modifiers = byteAt(r, 11 + 2 * i);
    const int usage = byteAt(r, 12 + 2 * i);
    if (modifiers != 0 || usage != 0) strokes.push_back({modifiers, usage});
  }
  return strokes;
}

// Entries are modifier codes (0xF1 + bit) that gather until a usage closes
// the stroke; a modifier seen twice starts a new, modifier-only stroke.
std::vector<Stroke> decodeEntries(std::span<const std::uint8_t> r) {
  // The entries 0xF1, 0x04, 0xF2, 0xF2 give {1, 4}, then {2, 0} at the repeated modifier and {2,
  // 0} again from the modifier left over at the end. Values outside both ranges, such as 0, are
  // skipped and leave the pending modifiers as they are.
  const int n = byteAt(r, 6);
  std::vector<Stroke> strokes;
  int pending = 0;
  for (std::size_t i = 0; static_cast<int>(i) < n && 9 + 3 * i < kHidrawReportSize; ++i) {
    const std::uint8_t c = byteAt(r, 9 + 3 * i);
    if (c >= 0xF1 && c <= 0xF8) {
      const int bit = 1 << (c - 0xF1);
      if (pending & bit) {
        strokes.push_back({pending, 0});
        pending = bit;
      } else {
        pending |= bit;
      }
    } else if (c >= 0x01 && c <= 0xEF) {
      strokes.push_back({pending, c});
      pending = 0;
    }
  }
  if (pending != 0) strokes.push_back({pending, 0});
  return strokes;
}

// Slot, layer and action type are filled for every reply. An action type not handled here leaves
// the other fields at their defaults, so the caller can still see the type.
SlotBinding decodeSlot(std::span<const std::uint8_t> r, const slotLayout& layout) {
  SlotBinding b;
  b.Slot = byteAt(r, 2);
  b.Layer = byteAt(r, 3);
  b.ActionType = byteAt(r, 4);
  switch (b.ActionType) {
    case 1:
    case 5:
      b.Strokes = layout.entries ? decodeEntries(r) : decodePairs(r);
      break;
    case 2:
      b.MediaUsage = static_cast<std::uint16_t>(byteAt(r, layout.mediaLow) | (byteAt(r, layout.mediaHigh) << 8));
      break;
    case 3: {
      int modifier = byteAt(r, layout.modifier);
      // FD sends a code where FE sends the bit itself, so 0xF3 becomes 4 and both dialects yield
      // the same value.
      if (layout.entries && modifier >= 0xF1 && modifier <= 0xF8) modifier = 1 << (modifier - 0xF1);
      b.Mouse.Modifier = modifier;
      b.Mouse.Buttons = byteAt(r, layout.buttons);
      b.Mouse.DX = signedReportByte(byteAt(r, layout.dx));
      b.Mouse.DY = signedReportByte(byteAt(r, layout.dy));
      b.Mouse.Wheel = signedReportByte(byteAt(r, layout.wheel));
      // The name is derived from the fields set above, so this has to come after them.
      b.Mouse.Action = decodeMouseEvent(b.Mouse);
      break;
    }
    default:
      break;
  }
  return b;
}

// Writes one 65-byte query and requires all of it to be taken.
base::Result<> writeQuery(usb::System& system, int fd, const Buffer& q, const char* failure,
                          base::messageFormat<int> shortWrite) {
  auto wrote = system.WriteReport(fd, kK884xReport, q);
  if (!wrote) return base::Wrap(wrote.error(), failure);
  if (*wrote != kHidrawReportSize) return base::Errorf(shortWrite, *wrote);
  return {};
}

bool isReply(const Buffer& b, int count, std::uint8_t command) {
  return count == kHidrawReportSize && b[0] == kReportID && b[1] == command;
}

}  // namespace

const usb::ReportShape kK884xReport{kHidrawReportSize, kReportIDs, msg::kRefusedHidrawWrite};

SlotBinding DecodeSlotReplyFE(std::span<const std::uint8_t> reply) { return decodeSlot(reply, kFELayout); }
SlotBinding DecodeSlotReplyFD(std::span<const std::uint8_t> reply) { return decodeSlot(reply, kFDLayout); }

base::Partial<usb::hidrawLocation> locateK884xHidraw(usb::System& system,
                                                          const DiscoveredCandidate& selected) {
  return usb::locateCandidateHidraw(system, USBFamily(), selected);
}

// Sets the status ahead of each step, so that an early return leaves the one that fits the
// failure. The layout is handed over only once both exchanges have succeeded.
base::Result<> exchangeK884xLayoutAndSettings(usb::System& system, int fd, ProbeResult& result) {
  result.Status = status::kGetReportFailed;
  if (auto wrote = writeQuery(system, fd, query({kReportID, kLayoutCommand, kLayoutCommand, kLayoutCommand}),
                              msg::kWriteLayoutQuery, msg::kShortLayoutQuery);
      !wrote) {
    return wrote;
  }

  Buffer reply{};
  auto count = system.ReadReport(fd, kK884xReport, reply, kHidrawReadTimeoutMilliseconds);
  if (!count) return base::Wrap(count.error(), msg::kReadLayoutReply);
  result.InputLength = *count;
  // The raw bytes are kept before they are checked, so a reply that fails the check still reaches
  // the caller in the result.
  if (*count >= 0 && *count <= kHidrawReportSize) result.Input.assign(reply.begin(), reply.begin() + *count);

  result.Status = status::kInvalidReport;
  if (!isReply(reply, *count, kLayoutCommand)) return base::Error(msg::kInvalidLayoutReply);
  const int keys = reply[2];
  const int knobs = reply[3];
  const int kind = reply[4];
  if (keys < 1 || keys > 12 || knobs > 4) return base::Errorf(msg::kUnsupportedLayout, keys, knobs);

  result.Status = status::kGetReportFailed;
  bool invalid = false;
  auto settings = querySettingsK884x(system, fd, kind, true, &invalid);
  if (!settings) {
    if (invalid) result.Status = status::kInvalidReport;
    return settings.error();
  }
  auto layout = std::make_shared<LayoutInfo>();
  layout->Keys = keys;
  layout->Knobs = knobs;
  layout->Kind = kind;
  // An empty optional means the pad stayed silent, which still counts as success: the layout
  // stands without bindings.
  if (*settings) {
    layout->Bindings = std::move(**settings);
    layout->HasBindings = true;
  }
  result.Status = status::kRawReportOnly;
  result.Layout = std::move(layout);
  return {};
}

// A second reply for the same slot replaces the first, and a failure at a later reply discards the
// bindings read so far. invalid may be null; it is set for a malformed reply, not for a failed
// read or write, and is not cleared here, so the caller must start it at false.
base::Result<std::optional<std::map<std::uint8_t, SlotBinding>>> querySettingsK884x(usb::System& system, int fd,
                                                                                  int kind, bool silenceIsNone,
                                                                                  bool* invalid) {
  const bool fdDialect = kind >= kFirstFDLayoutKind;
  const Buffer settings = fdDialect ? query({kReportID, kSettingsCommand, 0x19, 0x00, 0x01})
                                    : query({kReportID, kSettingsCommand, 0x0F, 0x03, 0x01});
  if (auto wrote = writeQuery(system, fd, settings, msg::kWriteSettingsQuery, msg::kShortSettingsQuery); !wrote) {
    return wrote.error();
  }
  std::map<std::uint8_t, SlotBinding> bindings;
  const int expected = fdDialect ? 25 : 24;
  for (int n = 1; n <= expected; ++n) {
    Buffer slot{};
    auto got = system.ReadReport(fd, kK884xReport, slot, kHidrawReadTimeoutMilliseconds);
    if (!got) {
      // A pad that keeps its settings to itself stays silent from the start.
      if (silenceIsNone && n == 1 && got.error().SysCode() == ETIMEDOUT) return std::nullopt;
      return base::Wrap(got.error(), base::Messagef(msg::kReadSlotReport, n));
    }
    if (!isReply(slot, *got, kSettingsCommand)) {
      if (invalid) *invalid = true;
      return base::Errorf(msg::kInvalidSlotReport, n);
    }
    SlotBinding binding = fdDialect ? DecodeSlotReplyFD(slot) : DecodeSlotReplyFE(slot);
    bindings[binding.Slot] = std::move(binding);
  }
  return bindings;
}

// A report taken only in part counts as a failed write. Attempted is set whatever the outcome, so
// it does not tell that a report reached the pad.
base::Partial<ApplyCount> writeReportsK884x(usb::System& system, int fd, const std::vector<Report>& reports) {
  auto written = writeEach(reports, [&](const Report& report) -> base::Result<> {
    // The pad takes the 64 report bytes and one trailing zero.
    Buffer b{};
    std::copy(report.begin(), report.end(), b.begin());
    auto wrote = system.WriteReport(fd, kK884xReport, b);
    if (!wrote) return wrote.error();
    if (*wrote != kHidrawReportSize) return base::Errorf(msg::kShortWrite, *wrote, kHidrawReportSize);
    return {};
  });
  written.value.Attempted = true;
  return written;
}

}  // namespace ch57

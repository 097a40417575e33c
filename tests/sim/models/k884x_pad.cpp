/*
 * Simulates a pad that keeps one binding record per layer and slot and speaks one of two report
 * dialects, chosen by fdDialect(). Tests fill records directly through setRecord() and the bind
 * methods, or send reports to out(), which holds data and LED changes as pending until a commit
 * report applies them. Queries put their replies in a queue that in() empties one report at a
 * time.
 */
#include "sim/models/k884x_pad.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::size_t kRecordSize = kK884xReportSize - 4;  // from the action type on
constexpr std::uint8_t kReportID = 3;

// Record offsets are report byte numbers less the four bytes of ID, command,
// slot and layer.
constexpr std::size_t at(std::size_t reportByte) { return reportByte - 4; }

// Only a single bit has a code: 0x04 is bit 2 and gives 0xF3. No bit, or several, give 0.
std::uint8_t fdModifierCode(std::uint8_t bits) {
  for (int bit = 0; bit < 8; ++bit) {
    if (bits == (1u << bit)) return static_cast<std::uint8_t>(0xF1 + bit);
  }
  return 0;
}

}  // namespace

K884xPad::K884xPad(std::uint16_t pid, int keyCount, int knobCount, int layoutKind)
    : Ch57Pad({0x514C, pid, 0x0100},
              {
                  {0, 0, ch57VendorReportDescriptor(), {{kK884xInEndpoint, 3, 64, 1}, {kK884xOutEndpoint, 3, 64, 1}}},
                  {1, 1, ch57KeyboardReportDescriptor(), {{0x81, 3, 8, 1}}},
                  {0, 0, ch57ConsumerReportDescriptor(), {{0x82, 3, 8, 1}}},
              }),
      keys(keyCount),
      knobs(knobCount),
      kind(layoutKind) {}

ControlReply K884xPad::control(const SetupPacket& setup, const Bytes&) {
  if (auto reply = reportDescriptorRequest(setup)) return *reply;
  // SET_IDLE, which the kernel's HID driver sends while binding.
  if (setup.bmRequestType == 0x21 && setup.bRequest == 0x0A) return {false, {}};
  return {true, {}};
}

// A slot that was never written reads as zeros.
Bytes K884xPad::record(int layer, int slot) const {
  auto it = records_.find({layer, slot});
  if (it == records_.end()) return Bytes(kRecordSize, 0);
  return it->second;
}

void K884xPad::setRecord(int layer, int slot, Bytes bytes) {
  // Records keep one fixed size, so that a four-byte header and a record make a full report in
  // answerSettings().
  bytes.resize(kRecordSize, 0);
  records_[{layer, slot}] = std::move(bytes);
}

// The fd dialect stores a flat list of entries three bytes apart, modifiers before the usage they
// belong to; the other one stores a modifier byte and a usage byte per stroke.
void K884xPad::bindStrokes(int layer, int slot, const std::vector<K884xStroke>& strokes) {
  Bytes rec(kRecordSize, 0);
  rec[0] = 1;
  if (fdDialect()) {
    std::size_t entries = 0;
    auto add = [&](std::uint8_t entry) {
      // Entries beyond the report's end are not stored, though they still count.
      if (9 + 3 * entries < kK884xReportSize) rec[at(9 + 3 * entries)] = entry;
      ++entries;
    };
    // Modifiers 0x03 with usage 0x04 become 0xF1, 0xF2 and 0x04 in report bytes 9, 12 and 15, and
    // the count in byte 6 is 3.
    for (const K884xStroke& stroke : strokes) {
      for (int bit = 0; bit < 8; ++bit) {
        if (stroke.modifiers & (1u << bit)) add(static_cast<std::uint8_t>(0xF1 + bit));
      }
      if (stroke.usage != 0) add(stroke.usage);
    }
    rec[at(6)] = static_cast<std::uint8_t>(entries);
  } else if (strokes.size() == 1 && strokes[0].usage == 0) {
    // Modifiers alone are no stroke here: the count in byte 10 stays 0.
    rec[at(11)] = strokes[0].modifiers;
  } else {
    rec[at(10)] = static_cast<std::uint8_t>(strokes.size());
    // Stroke 1, the second, takes bytes 13 and 14. The bound tests the higher byte, so a pair is
    // never split.
    for (std::size_t i = 0; i < strokes.size() && 12 + 2 * i < kK884xReportSize; ++i) {
      rec[at(11 + 2 * i)] = strokes[i].modifiers;
      rec[at(12 + 2 * i)] = strokes[i].usage;
    }
  }
  records_[{layer, slot}] = rec;
}

void K884xPad::bindMedia(int layer, int slot, std::uint16_t usage) {
  Bytes rec(kRecordSize, 0);
  rec[0] = 2;
  auto lo = static_cast<std::uint8_t>(usage & 0xFF);
  auto hi = static_cast<std::uint8_t>(usage >> 8);
  if (fdDialect()) {
    rec[at(6)] = 2;
    rec[at(9)] = lo;
  } else {
    rec[at(11)] = lo;
  }
  // Byte 12 suits both dialects: it is the next entry after byte 9 at a spacing of three, and the
  // neighbour of byte 11.
  rec[at(12)] = hi;
  records_[{layer, slot}] = rec;
}

void K884xPad::bindMouse(int layer, int slot, std::uint8_t modifierBits, std::uint8_t buttons, std::int8_t dx,
                         std::int8_t dy, std::int8_t wheel) {
  Bytes rec(kRecordSize, 0);
  rec[0] = 3;
  // Keeps the two's complement bits, so -1 is stored as 0xFF.
  auto u = [](std::int8_t v) { return static_cast<std::uint8_t>(v); };
  if (fdDialect()) {
    rec[at(5)] = 1;
    rec[at(6)] = 4;
    rec[at(9)] = fdModifierCode(modifierBits);
    rec[at(12)] = buttons;
    rec[at(15)] = u(dx);
    rec[at(18)] = u(dy);
    rec[at(21)] = u(wheel);
  } else {
    // The wheel takes precedence over movement, and movement over a plain click; the values
    // themselves are all stored below whichever type is chosen.
    rec[at(10)] = wheel != 0 ? 3 : (dx != 0 || dy != 0) ? 5 : 1;
    rec[at(11)] = modifierBits;
    rec[at(12)] = buttons;
    rec[at(13)] = u(dx);
    rec[at(14)] = u(dy);
    rec[at(15)] = u(wheel);
  }
  records_[{layer, slot}] = rec;
}

// True means that the transfer was taken, not that the pad understood it; unknown reports are
// recorded and otherwise ignored.
bool K884xPad::out(std::uint8_t endpoint, const Bytes& data) {
  if (endpoint != kK884xOutEndpoint) return false;
  ++outTransfers_;
  if (outTransfers_ == stallOutAt) return false;
  received_.push_back(data);
  // From here on the report has its full size, which the fixed indexes below rely on.
  if (data.size() != kK884xReportSize || data[0] != kReportID) return true;

  const std::uint8_t command = data[1];
  if (command == 0xFB && data[2] == 0xFB && data[3] == 0xFB) {
    if (silentLayout) return true;
    if (layoutReply) {
      replies_.push_back(*layoutReply);
      return true;
    }
    Bytes reply(kK884xReportSize, 0);
    reply[0] = kReportID;
    reply[1] = 0xFB;
    reply[2] = static_cast<std::uint8_t>(keys);
    reply[3] = static_cast<std::uint8_t>(knobs);
    reply[4] = static_cast<std::uint8_t>(kind);
    replies_.push_back(reply);
    return true;
  }
  if (command == 0xFA) {
    // A settings query of the other dialect goes unanswered.
    const bool shapeFits = fdDialect() ? (data[2] == 0x19 && data[3] == 0x00) : (data[2] == 0x0F && data[3] == 0x03);
    if (shapeFits) answerSettings(data[4]);
    return true;
  }
  // Must come before the data check at the end: in the fd dialect a commit shares command 0xFD
  // with data and would be held as a write to slot 0xFE.
  if (command == 0xFD && data[2] == 0xFE && data[3] == 0xFF) {
    commit();
    return true;
  }
  // Likewise ahead of the data check, where the other dialect would take this for a write to slot
  // 0xB0.
  if (command == 0xFE && data[2] == 0xB0) {
    if (fdDialect()) {
      pendingLED_ = data[4];
    } else if (data[3] == 0x01 && data[4] == 0x08 && data[10] == 0x01) {
      pendingLED_ = data[12];
    }
    return true;
  }
  const std::uint8_t dataCommand = fdDialect() ? 0xFD : 0xFE;
  // One write is held at a time, so a second one before the commit replaces the first.
  if (command == dataCommand && data[2] != 0) pendingData_ = data;
  return true;
}

void K884xPad::answerSettings(int layer) {
  for (int n = 1; n <= settingsReplyCount(); ++n) {
    // A limit of 3 sends the replies for slots 1 to 3 and then falls silent, 0 sends none, and a
    // negative limit sends all.
    if (settingsReplyLimit >= 0 && n > settingsReplyLimit) break;
    // An override goes out as it is, in the place of that slot's reply.
    if (auto it = slotReplyOverride.find(n); it != slotReplyOverride.end()) {
      replies_.push_back(it->second);
      continue;
    }
    Bytes reply = {kReportID, 0xFA, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(layer)};
    Bytes rec = record(layer, n);
    reply.insert(reply.end(), rec.begin(), rec.end());
    replies_.push_back(reply);
  }
}

void K884xPad::commit() {
  // With forgetsWrites the binding is dropped although out() reports success; a pending LED mode
  // still applies.
  if (pendingData_ && !forgetsWrites) {
    const Bytes& data = *pendingData_;
    // The report has the slot in byte 2 and the layer in byte 3, while the key is layer first.
    records_[{data[3], data[2]}] = Bytes(data.begin() + 4, data.end());
  }
  if (pendingLED_) ledMode_ = pendingLED_;
  // Cleared so that a later commit cannot write the same binding again over a newer record.
  pendingData_.reset();
  pendingLED_.reset();
}

std::optional<Bytes> K884xPad::in(std::uint8_t endpoint) {
  // No value means there is nothing to read, either on this endpoint or yet.
  if (endpoint != kK884xInEndpoint || replies_.empty()) return std::nullopt;
  Bytes reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

}  // namespace sim

/*
 * Models both protocol generations by keeping each key and light record as the complete signed
 * report that a query sends back. out() logs a report, classify() names the request and its record
 * index, faultFor() picks a planned fault, and answer() reads or changes the records; the reply,
 * altered if a fault says so, waits until in() hands it over. Byte positions differ by generation,
 * and slot() and light() must use the same offsets as keyRecord() and lightRecord(). The free
 * functions at the end let tests fill a pad and compare its state.
 */
#include "sim/models/sayo_pad.h"

#include <algorithm>
#include <map>

namespace sim {

namespace {

constexpr std::uint8_t kV2ID = 0x21;
constexpr std::uint8_t kV1ID = 0x02;
constexpr std::uint8_t kQueryLength = 0x04;
constexpr std::uint8_t kRecordLength = 0x3C;
constexpr std::uint8_t kEndFlag = 0x40;

// Second generation commands; the first generation's in the V1 names.
constexpr std::uint8_t kInfo = 0x00;
// The same number means different things in the two generations: 0x10 is the key command here and
// the light command below, so a command byte makes sense only together with v2().
constexpr std::uint8_t kKeyV2 = 0x10;
constexpr std::uint8_t kLightV2 = 0x11;
constexpr std::uint8_t kSaveV2 = 0x0D;
constexpr std::uint8_t kKeyV1 = 0x16;
constexpr std::uint8_t kLightV1 = 0x10;
constexpr std::uint8_t kSaveV1 = 0x04;
constexpr std::uint8_t kCheckFW = 0x01;
constexpr std::uint8_t kKeyLengthV1 = 0x2E;
constexpr std::uint8_t kLightLengthV1 = 0x35;

Bytes vendorReport(std::uint8_t usagePageLow, std::uint8_t usagePageHigh, std::uint8_t usage, std::uint8_t id) {
  // 63 data bytes each way behind the report ID: 64-byte reports.
  return {0x06, usagePageLow, usagePageHigh, 0x09, usage, 0xA1, 0x01, 0x85, id,   0x09, 0x01,
          0x15, 0x00,         0x26,          0xFF, 0x00,  0x75, 0x08, 0x95, 0x3F, 0x81, 0x02,
          0x09, 0x01,         0x95,          0x3F, 0x91,  0x02, 0xC0};
}

// Bytes the firmware keeps in a record and the tool must write back as read.
std::uint8_t kept(int index, std::size_t at) { return static_cast<std::uint8_t>(0xA0 + ((at + index) & 0x1F)); }

bool validV2Sum(const Bytes& r) {
  Bytes copy = r;
  sayoSignV2(copy);
  return copy[2] == r[2] && copy[3] == r[3];
}

bool validV1Sum(const Bytes& r) {
  const std::size_t n = r[2];
  // With 61 or more data bytes the sum would fall at byte 64, past the end, so there is none to
  // check.
  if (n >= 61) return true;
  Bytes copy = r;
  sayoSignV1(copy);
  return copy[n + 3] == r[n + 3];
}

}  // namespace

const Bytes& sayoV2ReportDescriptor() {
  static const Bytes bytes = vendorReport(0x11, 0xFF, 0x02, kV2ID);
  return bytes;
}

const Bytes& sayoV1ReportDescriptor() {
  static const Bytes bytes = vendorReport(0x00, 0xFF, 0x01, kV1ID);
  return bytes;
}

const Bytes& sayoBootloaderReportDescriptor() {
  static const Bytes bytes = vendorReport(0xA0, 0xFF, 0x01, kV1ID);
  return bytes;
}

// Adds the report as little-endian 16-bit words, modulo 65536, with the sum's own bytes counted as
// zero. An info query 21 12 00 00 04 gives 0x1221 + 0x0004 = 0x1225, stored as 25 12. Short
// reports are padded to full length first.
void sayoSignV2(Bytes& r) {
  r.resize(kSayoReportSize, 0);
  r[2] = 0;
  r[3] = 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kSayoReportSize; i += 2) sum = static_cast<std::uint16_t>(sum + (r[i] | (r[i + 1] << 8)));
  r[2] = static_cast<std::uint8_t>(sum & 0xFF);
  r[3] = static_cast<std::uint8_t>(sum >> 8);
}

// Adds the three header bytes and the r[2] data bytes modulo 256 and puts the sum right behind
// them; later bytes are not covered. A key record with length 0x2E (46) sums bytes 0 to 48 into
// byte 49.
void sayoSignV1(Bytes& r) {
  r.resize(kSayoReportSize, 0);
  const std::size_t n = r[2];
  if (n >= 61) return;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < n + 3; ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
  r[n + 3] = sum;
}

SayoPad::SayoPad(Mode padMode, std::uint16_t pid)
    : Ch57Pad({kSayoVID, pid, 0x0100},
              {
                  {1, 1, ch57KeyboardReportDescriptor(), {{0x81, 3, 8, 1}}},
                  {0, 0,
                   padMode == Mode::V2   ? sayoV2ReportDescriptor()
                   : padMode == Mode::V1 ? sayoV1ReportDescriptor()
                                         : sayoBootloaderReportDescriptor(),
                   {{kSayoInEndpoint, 3, 64, 1}, {kSayoOutEndpoint, 3, 64, 1}}},
              }),
      mode(padMode) {
  productName = padMode == Mode::Bootloader ? "Bootloader" : "SayoDevice";
  if (padMode != Mode::Bootloader) setPlainKeys(6);
}

ControlReply SayoPad::control(const SetupPacket& setup, const Bytes&) {
  if (auto reply = reportDescriptorRequest(setup)) return *reply;
  // SET_IDLE, which the kernel's HID driver sends while binding.
  if (setup.bmRequestType == 0x21 && setup.bRequest == 0x0A) return {false, {}};
  return {true, {}};
}

void SayoPad::sign(Bytes& r) const {
  if (v2()) {
    sayoSignV2(r);
  } else {
    sayoSignV1(r);
  }
}

Bytes SayoPad::header(std::uint8_t command, int index, std::uint8_t length) const {
  Bytes r(kSayoReportSize, 0);
  if (v2()) {
    r[0] = kV2ID;
    r[1] = 0x12;
    r[4] = length;
    r[6] = command;
    r[7] = static_cast<std::uint8_t>(index);
  } else {
    r[0] = kV1ID;
    r[1] = command;
    r[2] = length;
    r[4] = static_cast<std::uint8_t>(index);
  }
  return r;
}

// Five slots follow the leading fields. In the second generation they take bytes 24 to 63, 8 each;
// in the first, bytes 19 to 48, 6 each, which leaves byte 49 for the sum. A slot's kind is its
// first byte and the payload its last four, so the first slot has them at 24 and 28 to 31, or at
// 19 and 21 to 24.
Bytes SayoPad::keyRecord(int index, const SayoKey& key) const {
  Bytes r = header(v2() ? kKeyV2 : kKeyV1, index, v2() ? kRecordLength : kKeyLengthV1);
  const std::size_t first = v2() ? 24 : 19;
  const std::size_t width = v2() ? 8 : 6;
  // The filler depends on both record index and position, so bytes taken from another record show
  // up: at byte 8, index 1 has 0xA9 and index 2 has 0xAA.
  auto keep = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) r[at] = kept(index, at);
  };
  if (v2()) {
    keep(8, 9);
    r[9] = key.keyType;
    keep(10, 24);
  } else {
    r[5] = 1;
    r[6] = key.keyType;
    keep(7, 19);
    keep(50, 64);
  }
  for (std::size_t k = 0; k < 5; ++k) {
    const SayoSlot& s = key.layers[k];
    const std::size_t at = first + width * k;
    r[at] = s.kind;
    std::copy(s.payload.begin(), s.payload.end(), r.begin() + static_cast<std::ptrdiff_t>(at + width - 4));
  }
  sign(r);
  return r;
}

Bytes SayoPad::lightRecord(int index, const SayoLight& l) const {
  Bytes r = header(v2() ? kLightV2 : kLightV1, index, v2() ? kRecordLength : kLightLengthV1);
  if (v2()) {
    for (std::size_t at = 8; at < 24; ++at) r[at] = kept(index, at);
    r[24] = l.mode;
    r[25] = l.held;
    r[26] = 100;
    r[27] = 100;
    r[28] = l.red;
    r[29] = l.green;
    r[30] = l.blue;
    for (std::size_t at = 32; at < 64; ++at) r[at] = kept(index, at);
  } else {
    r[5] = l.mode;
    r[6] = 1;
    r[7] = 5;
    r[8] = l.held;
    r[9] = l.red;
    r[10] = l.green;
    r[11] = l.blue;
    // Stops at byte 56 because sign() puts the sum there: length 0x35 is 53, plus 3.
    for (std::size_t at = 12; at < 56; ++at) r[at] = kept(index, at);
  }
  sign(r);
  return r;
}

void SayoPad::setKeys(const std::vector<SayoKey>& keys) {
  keys_.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) keys_.push_back(keyRecord(static_cast<int>(i), keys[i]));
}

void SayoPad::setLights(const std::vector<SayoLight>& lights) {
  lights_.clear();
  for (std::size_t i = 0; i < lights.size(); ++i) lights_.push_back(lightRecord(static_cast<int>(i), lights[i]));
}

void SayoPad::setPlainKeys(int count) {
  setKeys(std::vector<SayoKey>(static_cast<std::size_t>(count)));
  setLights(std::vector<SayoLight>(static_cast<std::size_t>(count), SayoLight{0, 0, 0x40, 0x40, 0x40}));
}

std::vector<std::pair<SayoRequest, int>> SayoPad::requests() const {
  std::vector<std::pair<SayoRequest, int>> out;
  for (const Bytes& report : received_) {
    int index = -1;
    const SayoRequest request = classify(report, index);
    out.emplace_back(request, index);
  }
  return out;
}

// Reads back what keyRecord() laid out. layer must lie in 1 to 5; an index without a record throws
// from at(). Layer 2 of the second generation starts at 24 + 8 = 32, with its payload at 36 to 39.
SayoSlot SayoPad::slot(int index, int layer) const {
  const Bytes& r = keys_.at(static_cast<std::size_t>(index));
  const std::size_t width = v2() ? 8 : 6;
  const std::size_t at = (v2() ? 24 : 19) + width * static_cast<std::size_t>(layer - 1);
  SayoSlot s;
  s.kind = r[at];
  std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(at + width - 4), 4, s.payload.begin());
  return s;
}

SayoLight SayoPad::light(int index) const {
  const Bytes& r = lights_.at(static_cast<std::size_t>(index));
  if (v2()) return {r[24], r[25], r[28], r[29], r[30]};
  return {r[5], r[8], r[9], r[10], r[11]};
}

SayoRequest SayoPad::classify(const Bytes& r, int& index) const {
  index = -1;
  if (r.size() != kSayoReportSize) return SayoRequest::Other;
  if (v2()) {
    if (r[0] != kV2ID || r[1] != 0x12 || !validV2Sum(r)) return SayoRequest::Other;
    index = r[7];
    if (r[4] == kQueryLength && r[5] == 0) {
      switch (r[6]) {
        case kInfo:
          return SayoRequest::Info;
        case kKeyV2:
          return SayoRequest::KeyQuery;
        case kLightV2:
          return SayoRequest::LightQuery;
        case kSaveV2:
          return SayoRequest::Save;
        default:
          return SayoRequest::Other;
      }
    }
    // Length separates write from query here: the same command asks with 4 data bytes and writes
    // with 0x3C.
    if (r[4] == kRecordLength && r[5] == 0 && r[6] == kKeyV2) return SayoRequest::KeyWrite;
    if (r[4] == kRecordLength && r[5] == 0 && r[6] == kLightV2) return SayoRequest::LightWrite;
    return SayoRequest::Other;
  }
  if (r[0] != kV1ID || !validV1Sum(r)) return SayoRequest::Other;
  index = r[4];
  const Bytes save = {kV1ID, kSaveV1, 0x02, 0x72, 0x96};
  if (r[1] == kInfo && r[2] == 0) return SayoRequest::Info;
  if (r[1] == kCheckFW && r[2] == 0) return mode == Mode::Bootloader ? SayoRequest::CheckFW : SayoRequest::Other;
  if (mode == Mode::Bootloader) return SayoRequest::Other;
  // Save is known by its first five bytes. Byte 4 is part of that pattern, so index comes out as
  // 0x96 (150), and a fault for this request has to use a negative index or 150.
  if (std::equal(save.begin(), save.end(), r.begin())) return SayoRequest::Save;
  // Queries and writes have the same length in this generation, so byte 3 decides: 1 means write.
  if (r[1] == kKeyV1 && r[2] == kKeyLengthV1) return r[3] == 1 ? SayoRequest::KeyWrite : SayoRequest::KeyQuery;
  if (r[1] == kLightV1 && r[2] == kLightLengthV1) return r[3] == 1 ? SayoRequest::LightWrite : SayoRequest::LightQuery;
  return SayoRequest::Other;
}

// Counts every request both by kind and by kind plus record, whether or not a fault matches. A
// KeyWrite fault with index -1 and occurrence 3 hits the third key write of any key; with index 2
// it hits the third write of key 2. Occurrence 0 hits each time, and the first match in the list
// wins.
const SayoFault* SayoPad::faultFor(SayoRequest request, int index) {
  const int any = ++seenAny_[request];
  const int exact = ++seen_[{request, index}];
  for (const SayoFault& f : faults) {
    if (f.request != request) continue;
    if (f.index >= 0 && f.index != index) continue;
    const int n = f.index >= 0 ? exact : any;
    if (f.occurrence == 0 || f.occurrence == n) return &f;
  }
  return nullptr;
}

std::optional<Bytes> SayoPad::answer(SayoRequest request, int index, const Bytes& report) {
  const auto i = static_cast<std::size_t>(index);
  // The end of a list: the second generation flags it, the first answers a
  // record that does not exist.
  auto ended = [&](std::uint8_t command) {
    // Lets a reader find the number of records by asking upwards: with six keys, index 6 is the
    // first to get this.
    Bytes r = header(command, index, v2() ? kQueryLength : 0);
    if (v2()) r[5] = kEndFlag;
    sign(r);
    return r;
  };
  auto ack = [&](std::uint8_t command) {
    Bytes r = header(command, index, kQueryLength);
    if (!v2()) r[3] = 1;
    sign(r);
    return r;
  };
  switch (request) {
    case SayoRequest::Info: {
      Bytes r(kSayoReportSize, 0);
      if (v2()) {
        r = header(kInfo, 0, kRecordLength);
        // Field and byte order differ by generation: here model then version, low byte first;
        // below version then model, high byte first. Version 0x0103 is 03 01 here and 01 03 below.
        r[8] = static_cast<std::uint8_t>(modelCode & 0xFF);
        r[9] = static_cast<std::uint8_t>(modelCode >> 8);
        r[10] = static_cast<std::uint8_t>(firmwareVersion & 0xFF);
        r[11] = static_cast<std::uint8_t>(firmwareVersion >> 8);
      } else {
        r[0] = kV1ID;
        r[1] = mode == Mode::Bootloader ? 2 : 0;
        r[2] = 4;
        r[3] = static_cast<std::uint8_t>(firmwareVersion >> 8);
        r[4] = static_cast<std::uint8_t>(firmwareVersion & 0xFF);
        r[5] = static_cast<std::uint8_t>(modelCode >> 8);
        r[6] = static_cast<std::uint8_t>(modelCode & 0xFF);
      }
      sign(r);
      return r;
    }
    case SayoRequest::CheckFW: {
      Bytes r(kSayoReportSize, 0);
      r[0] = kV1ID;
      // These two product IDs report their status in byte 2, all others in byte 1. This reply is
      // returned without a sum.
      const bool statusInByte2 = identity.pid == 0x0002 || identity.pid == 0x0006;
      r[statusInByte2 ? 2 : 1] = checkFWStatus;
      r[3] = static_cast<std::uint8_t>(firmwareVersion >> 8);
      r[4] = static_cast<std::uint8_t>(firmwareVersion & 0xFF);
      r[5] = static_cast<std::uint8_t>(modelCode >> 8);
      r[6] = static_cast<std::uint8_t>(modelCode & 0xFF);
      return r;
    }
    case SayoRequest::KeyQuery:
      if (i >= keys_.size()) return ended(v2() ? kKeyV2 : kKeyV1);
      return keys_[i];
    case SayoRequest::LightQuery:
      if (i >= lights_.size()) return ended(v2() ? kLightV2 : kLightV1);
      return lights_[i];
    case SayoRequest::KeyWrite:
    case SayoRequest::LightWrite: {
      std::vector<Bytes>& records = request == SayoRequest::KeyWrite ? keys_ : lights_;
      const std::uint8_t command = report[v2() ? 6 : 1];
      if (i >= records.size()) return ended(command);
      if (forgetsWrites) return ack(command);
      // Kept whole, header included. A second-generation write already has the form of a record
      // reply, so it can be returned as it is.
      records[i] = report;
      // The stored record reads back as a read record does.
      if (!v2()) {
        records[i][3] = 0;
        sayoSignV1(records[i]);
      }
      return ack(command);
    }
    case SayoRequest::Save: {
      // Writes take effect in the records at once, so saving only counts.
      ++saves_;
      if (!v2()) return report;
      return ack(kSaveV2);
    }
    case SayoRequest::Other:
      break;
  }
  return other(report);
}

std::optional<Bytes> SayoPad::other(const Bytes&) { return std::nullopt; }

bool SayoPad::out(std::uint8_t endpoint, const Bytes& data) {
  if (endpoint != kSayoOutEndpoint) return false;
  received_.push_back(data);
  int index = -1;
  const SayoRequest request = classify(data, index);
  const SayoFault* fault = request == SayoRequest::Other ? nullptr : faultFor(request, index);
  // Ignore returns before answer(), so a write changes nothing; Silent below lets the write happen
  // and loses just the reply.
  if (fault && fault->kind == SayoFaultKind::Ignore) return true;
  std::optional<Bytes> reply = answer(request, index, data);
  if (!fault || !reply) {
    if (reply) queue(std::move(*reply));
    return true;
  }
  Bytes& r = *reply;
  const std::size_t commandAt = v2() ? 6 : 1;
  const std::size_t indexAt = v2() ? 7 : 4;
  switch (fault->kind) {
    case SayoFaultKind::Silent:
    case SayoFaultKind::Ignore:
      return true;
    case SayoFaultKind::WrongCommand:
      ++r[commandAt];
      break;
    case SayoFaultKind::WrongIndex:
      ++r[indexAt];
      break;
    case SayoFaultKind::EndFlag:
      if (v2()) {
        r[5] |= kEndFlag;
      } else {
        r[5] = 0;
      }
      break;
    case SayoFaultKind::Cut:
      r.resize(10);
      break;
    case SayoFaultKind::Reply:
      r = fault->reply;
      break;
  }
  // Signing again keeps the sum right, so the altered field is what the host has to notice. Cut
  // and Reply are left out: signing would pad a 10-byte reply back to full length and overwrite
  // bytes the test chose.
  if (fault->kind != SayoFaultKind::Cut && fault->kind != SayoFaultKind::Reply) sign(r);
  queue(std::move(r));
  return true;
}

std::optional<Bytes> SayoPad::in(std::uint8_t endpoint) {
  if (endpoint != kSayoInEndpoint || replies_.empty()) return std::nullopt;
  Bytes reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

// Replaces all key and light records with six of each. layers[0] is layer 1 for slot(), so the b
// binding sits on layer 3. With knob set, keys 2 and 3 get types 1 and 2 and the rest keep the
// default.
void bindSample(SayoPad& pad, bool knob) {
  std::vector<SayoKey> keys(6);
  keys[0].layers[0] = {0, {0x03, 0x04, 0, 0}};  // ctrl+shift+a
  keys[0].layers[2] = {0, {0x00, 0x05, 0, 0}};  // b
  keys[1].layers[0] = {3, {12, 0, 0, 0}};       // media playpause
  keys[4].layers[0] = {0, {0x01, 0x06, 0, 0}};  // ctrl+c
  if (knob) {
    keys[2].keyType = 1;
    keys[3].keyType = 2;
  }
  pad.setKeys(keys);
  pad.setLights(std::vector<SayoLight>(6, SayoLight{2, 0, 0x10, 0x20, 0x30}));
}

// from is a position in requests(): take its size before an action and pass it here to count the
// writes and saves the action caused. Queries and unrecognised reports do not count.
std::size_t writesSince(const SayoPad& pad, std::size_t from) {
  const auto asked = pad.requests();
  std::size_t n = 0;
  for (std::size_t i = from; i < asked.size(); ++i) {
    const SayoRequest r = asked[i].first;
    n += r == SayoRequest::KeyWrite || r == SayoRequest::LightWrite || r == SayoRequest::Save;
  }
  return n;
}

// Turns the records into text by which two states can be compared, one line per slot and light.
// After bindSample() the first line is "key 0 layer 1: 0 3 4 0 0" and the first light is "light 0:
// 2 0 16 32 48". Other record bytes, such as the filler, are left out.
std::string settingsText(const SayoPad& pad) {
  std::string out;
  for (std::size_t i = 0; i < pad.keyRecords().size(); ++i) {
    for (int layer = 1; layer <= 5; ++layer) {
      const SayoSlot s = pad.slot(static_cast<int>(i), layer);
      out += "key " + std::to_string(i) + " layer " + std::to_string(layer) + ": " + std::to_string(s.kind);
      for (std::uint8_t b : s.payload) out += " " + std::to_string(b);
      out += "\n";
    }
  }
  for (std::size_t i = 0; i < pad.lightRecords().size(); ++i) {
    const SayoLight l = pad.light(static_cast<int>(i));
    out += "light " + std::to_string(i) + ":";
    for (int v : {l.mode, l.held, l.red, l.green, l.blue}) out += " " + std::to_string(v);
    out += "\n";
  }
  return out;
}

}  // namespace sim

// SayoDevice pads at USB level. Interface 0 is a boot keyboard; interface 1
// is the vendor HID interface (interrupt IN 0x82 and OUT 0x02, 64 bytes each
// way) that carries the settings protocol, told apart by its report
// descriptor: report ID 0x21 for the second generation, 0x02 for the first
// and for the bootloader.
//
// The pad keeps its key records (one per key or knob input, five layer
// slots each) and lighting records as the raw 64-byte records it sends, so
// that a write changes exactly what it carries and a later query shows it.
// It checks the checksum of every report and ignores one that is wrong, as
// the firmware does. Any request can be made to fail:
//
//   sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
//   pad.setKeys({{0, {}}, {1, {}}, {0, {}}, {2, {}}});  // a key, then a knob
//   pad.faults.push_back(sim::sayoFault(sim::SayoRequest::Save, -1, sim::SayoFaultKind::Silent));
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/models/ch57_descriptors.h"
#include "sim/models/usb_model.h"

namespace sim {

inline constexpr std::uint16_t kSayoVID = 0x8089;
inline constexpr std::uint8_t kSayoOutEndpoint = 0x02;
inline constexpr std::uint8_t kSayoInEndpoint = 0x82;
inline constexpr std::size_t kSayoReportSize = 64;

const Bytes& sayoV2ReportDescriptor();
const Bytes& sayoV1ReportDescriptor();
const Bytes& sayoBootloaderReportDescriptor();

// The checksums the pad checks and writes.
void sayoSignV2(Bytes& report);
void sayoSignV1(Bytes& report);

// One layer slot: binding kind and payload p0..p3.
struct SayoSlot {
  std::uint8_t kind = 0;
  std::array<std::uint8_t, 4> payload{};
  bool operator==(const SayoSlot&) const = default;
};

struct SayoKey {
  std::uint8_t keyType = 0;  // 0 key or knob press, 1 knob left, 2 knob right
  std::array<SayoSlot, 5> layers{};
};

struct SayoLight {
  std::uint8_t mode = 0;
  std::uint8_t held = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const SayoLight&) const = default;
};

// What a report asks for, as the pad tells it.
enum class SayoRequest { Info, KeyQuery, LightQuery, KeyWrite, LightWrite, Save, CheckFW, Other };

enum class SayoFaultKind {
  Silent,        // no reply; a write or save is still carried out (its ACK is lost)
  WrongCommand,  // the reply names the next command
  WrongIndex,    // the reply names the next index
  EndFlag,       // the reply says the list has ended (second generation: bit 0x40 of byte 5;
                 // first generation: byte 5 = 0)
  Cut,           // the reply is cut to 10 bytes
  Reply,         // these bytes instead of the reply
  Ignore,        // the report is neither carried out nor answered
};

struct SayoFault {
  SayoRequest request = SayoRequest::Other;
  int index = -1;      // the record index; -1 any
  int occurrence = 0;  // 0 every matching request; n only the nth (from 1)
  SayoFaultKind kind = SayoFaultKind::Silent;
  Bytes reply;  // for Reply
};

inline SayoFault sayoFault(SayoRequest request, int index, SayoFaultKind kind, int occurrence = 0, Bytes reply = {}) {
  return SayoFault{request, index, occurrence, kind, std::move(reply)};
}

class SayoPad : public Ch57Pad {
 public:
  // V2 and V1: application firmware of that generation; Bootloader: the
  // pad's bootloader, which answers the info query with status 2 and
  // CHECK_FW with its model and version.
  enum class Mode { V2, V1, Bootloader };

  SayoPad(Mode mode, std::uint16_t pid);

  ControlReply control(const SetupPacket& setup, const Bytes& outData) override;
  bool out(std::uint8_t endpoint, const Bytes& data) override;
  std::optional<Bytes> in(std::uint8_t endpoint) override;

  Mode mode;
  std::uint16_t modelCode = 0x0103;
  std::uint16_t firmwareVersion = 0x0207;
  // The bootloader's CHECK_FW status (byte 2 for PID 0x0002 and 0x0006,
  // byte 1 otherwise).
  std::uint8_t checkFWStatus = 0;
  // Faults in the order they are looked at; the first that matches wins.
  std::vector<SayoFault> faults;
  // Acknowledges every record write and save as usual but keeps its old
  // records, as a pad does whose firmware takes the reports and drops them.
  bool forgetsWrites = false;

  // Pad state: raw records, index from 0.
  void setKeys(const std::vector<SayoKey>& keys);
  void setLights(const std::vector<SayoLight>& lights);
  // Six keys and six lighting records, all unbound.
  void setPlainKeys(int count);
  const std::vector<Bytes>& keyRecords() const { return keys_; }
  const std::vector<Bytes>& lightRecords() const { return lights_; }
  SayoSlot slot(int index, int layer) const;
  SayoLight light(int index) const;
  int saves() const { return saves_; }

  // Every OUT report taken, in order.
  const std::vector<Bytes>& received() const { return received_; }
  // What each of them asked, with the record it named (-1: none).
  std::vector<std::pair<SayoRequest, int>> requests() const;
  bool replyPending() const { return !replies_.empty(); }

 protected:
  // A report of no known shape; an extension may answer it. Default: none.
  virtual std::optional<Bytes> other(const Bytes& report);
  void queue(Bytes reply) { replies_.push_back(std::move(reply)); }

 private:
  bool v2() const { return mode == Mode::V2; }
  SayoRequest classify(const Bytes& report, int& index) const;
  std::optional<Bytes> answer(SayoRequest request, int index, const Bytes& report);
  Bytes header(std::uint8_t command, int index, std::uint8_t length) const;
  void sign(Bytes& report) const;
  Bytes keyRecord(int index, const SayoKey& key) const;
  Bytes lightRecord(int index, const SayoLight& light) const;
  const SayoFault* faultFor(SayoRequest request, int index);

  std::vector<Bytes> keys_;
  std::vector<Bytes> lights_;
  std::map<std::pair<SayoRequest, int>, int> seen_;  // occurrences per (request, index)
  std::map<SayoRequest, int> seenAny_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> received_;
  int saves_ = 0;
};

// A pad with something to keep: six keys, three of them bound on layer 1
// and key1 on layer 3 too, and every lighting record breathing #102030.
// knob: records 2 and 3 are knob1's left and right, so that a pad whose
// records all become keys has no knob for them.
void bindSample(SayoPad& pad, bool knob = false);
// The record writes and saves among the requests the pad took after its
// first `from`.
std::size_t writesSince(const SayoPad& pad, std::size_t from);
// Every layer slot and lighting record as the pad holds them, one line
// each, for comparing what two moments of a pad hold.
std::string settingsText(const SayoPad& pad);

}  // namespace sim

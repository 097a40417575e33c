// A CH57x pad of the K884x family at USB level. Interface 0 is the vendor
// HID interface (report ID 3, 64 bytes each way, interrupt OUT 0x04 and IN
// 0x84) that carries the 0xFB layout query, the 0xFA settings query and the
// binding writes. The pad keeps one record per layer and slot: a committed
// data report's bytes from the action type on, which is what it echoes in
// its settings replies. Pads of layout kind below 10 speak the FE dialect
// (data report 03 FE, stroke pairs), those of 10 and above the FD dialect
// (data report 03 FD, entry triples); a report of the other dialect is
// taken and ignored, as the firmware does with anything it does not know.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/models/ch57_descriptors.h"
#include "sim/models/usb_model.h"

namespace sim {

inline constexpr std::uint8_t kK884xOutEndpoint = 0x04;
inline constexpr std::uint8_t kK884xInEndpoint = 0x84;
inline constexpr std::size_t kK884xReportSize = 65;  // report ID included

struct K884xStroke {
  std::uint8_t modifiers = 0;
  std::uint8_t usage = 0;
};

class K884xPad : public Ch57Pad {
 public:
  K884xPad(std::uint16_t pid, int keys, int knobs, int kind);

  ControlReply control(const SetupPacket& setup, const Bytes& outData) override;
  bool out(std::uint8_t endpoint, const Bytes& data) override;
  std::optional<Bytes> in(std::uint8_t endpoint) override;

  int keys;
  int knobs;
  int kind;

  // Fault knobs.
  bool silentLayout = false;
  // Sent instead of the layout reply.
  std::optional<Bytes> layoutReply;
  // How many slot replies a settings query gets before the pad falls silent
  // (negative: all of them).
  int settingsReplyLimit = -1;
  // Slot reply n (from 1) of every settings query replaced by these bytes.
  std::map<int, Bytes> slotReplyOverride;
  // Stall the n-th OUT transfer (counted from 1; 0 never); it has no effect.
  int stallOutAt = 0;
  // Takes every data report and commit as usual but keeps its old records,
  // as a pad does whose firmware takes the reports and drops them.
  bool forgetsWrites = false;

  // Pad state.
  bool fdDialect() const { return kind >= 10; }
  int settingsReplyCount() const { return fdDialect() ? 25 : 24; }
  // The stored record of a slot (61 bytes from the action type on), all zero
  // when nothing was ever bound.
  Bytes record(int layer, int slot) const;
  void setRecord(int layer, int slot, Bytes record);
  // Preset bindings in the pad's own dialect.
  void bindStrokes(int layer, int slot, const std::vector<K884xStroke>& strokes);
  void bindMedia(int layer, int slot, std::uint16_t usage);
  void bindMouse(int layer, int slot, std::uint8_t modifierBits, std::uint8_t buttons, std::int8_t dx,
                 std::int8_t dy, std::int8_t wheel);
  std::optional<int> ledMode() const { return ledMode_; }

  // Every OUT transfer taken, in order, and how many were made at all.
  const std::vector<Bytes>& received() const { return received_; }
  int outTransfers() const { return outTransfers_; }
  bool replyPending() const { return !replies_.empty(); }

 private:
  void answerSettings(int layer);
  void commit();

  std::map<std::pair<int, int>, Bytes> records_;
  std::optional<Bytes> pendingData_;
  std::optional<int> pendingLED_;
  std::optional<int> ledMode_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> received_;
  int outTransfers_ = 0;
};

}  // namespace sim

/*
 * Plays a pad that is one of two USB devices at a time: while bootloader_ is false, requests go to
 * the wrapped application pad, otherwise they are answered here from the bootloader's own state.
 * Entry packets reaching out() lead through leave() to the bootloader, where bootloaderOut() takes
 * erase, write and verify packets, builds up image_ and queues answers for in(). EXECUTE_APP calls
 * leave() again, which starts the application with the new version if the image was verified. Each
 * departure sets restartPending_ for takeRestart() to collect.
 */
#include "sim/models/sayo_bootloader.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kBootID = 0x02;

constexpr std::uint8_t kGetBootVersion = 0x00;
constexpr std::uint8_t kCheckFW = 0x01;
constexpr std::uint8_t kWriteData = 0x02;
constexpr std::uint8_t kExecuteApp = 0x03;
constexpr std::uint8_t kEraseFlash = 0x04;

// Statuses the bootloader answers with when it refuses a packet.
constexpr std::uint8_t kRefused = 0x02;
constexpr std::uint8_t kBadChecksum = 0x03;
constexpr std::uint8_t kVerifyFailed = 0x05;
constexpr std::uint8_t kUnknownOpcode = 0x7F;

Bytes withHead(std::initializer_list<std::uint8_t> head) {
  Bytes b(kSayoReportSize, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

// The first-generation sum is right, or the packet has no room for one.
bool validSum(const Bytes& data) {
  // sayoSignV1() writes the sum in place, so a copy is signed and compared. A length byte of 61 or
  // more leaves no byte for a sum; the copy then stays unchanged and the packet passes.
  Bytes copy = data;
  sayoSignV1(copy);
  return copy == data;
}

}  // namespace

// The base class gets the bootloader's identity and single interface; application_ carries its
// own. The pad starts in application mode, and the first generation needs two entry packets before
// it restarts, the second generation one.
SayoFirmwarePad::SayoFirmwarePad(SayoPad::Mode applicationMode, std::uint16_t applicationPID,
                                 std::uint16_t bootPID)
    : Ch57Pad({kSayoVID, bootPID, 0x0100},
              {{0, 0, sayoBootloaderReportDescriptor(), {{kSayoInEndpoint, 3, 64, 1}, {kSayoOutEndpoint, 3, 64, 1}}}}),
      bootloaderPID(bootPID),
      entryPacketsToRestart(applicationMode == SayoPad::Mode::V1 ? 2 : 1),
      application_(applicationMode, applicationPID) {
  productName = bootloaderName;
}

// Sets no restartPending_, so takeRestart() reports nothing; call it before the pad is plugged in.
// The name is copied again because bootloaderName may have changed since construction.
void SayoFirmwarePad::startInBootloader() {
  bootloader_ = true;
  productName = bootloaderName;
}

Bytes SayoFirmwarePad::descriptors() const {
  if (!bootloader_) return application_.descriptors();
  return Ch57Pad::descriptors();
}

Bytes SayoFirmwarePad::reportDescriptor(int interfaceNumber) const {
  return bootloader_ ? Ch57Pad::reportDescriptor(interfaceNumber) : application_.reportDescriptor(interfaceNumber);
}

std::optional<std::string_view> SayoFirmwarePad::product() const {
  return bootloader_ ? std::optional<std::string_view>(bootloaderName) : application_.product();
}

ControlReply SayoFirmwarePad::control(const SetupPacket& setup, const Bytes& outData) {
  if (!bootloader_) return application_.control(setup, outData);
  if (auto reply = reportDescriptorRequest(setup)) return *reply;
  // SET_IDLE, which the kernel's HID driver sends while binding.
  if (setup.bmRequestType == 0x21 && setup.bRequest == 0x0A) return {false, {}};
  return {true, {}};
}

std::optional<Bytes> SayoFirmwarePad::in(std::uint8_t endpoint) {
  if (!bootloader_) return application_.in(endpoint);
  if (endpoint != kSayoInEndpoint || replies_.empty()) return std::nullopt;
  Bytes r = std::move(replies_.front());
  replies_.pop_front();
  return r;
}

// Compares the whole report, padding included. Both packets carry a valid sum: in the first
// generation 02+FF+02+72+96 is 0x20B, so byte 5 is 0B; in the second the little-endian words
// 1221+0008+000E+7296+00FF give 0x85CC, stored as CC 85.
bool SayoFirmwarePad::isEntryPacket(const Bytes& data) const {
  const Bytes want = application_.mode == SayoPad::Mode::V1
                         ? withHead({0x02, 0xFF, 0x02, 0x72, 0x96, 0x0B})
                         : withHead({0x21, 0x12, 0xCC, 0x85, 0x08, 0x00, 0x0E, 0x00, 0x96, 0x72, 0xFF});
  return data == want;
}

SayoFirmwarePad::Effect SayoFirmwarePad::effectOf(std::uint8_t endpoint, const Bytes& data) const {
  if (endpoint != kSayoOutEndpoint || gone_) return Effect::None;
  if (!bootloader_) {
    // Looks one packet ahead, since out() has not counted this one yet: with two packets needed,
    // the first has 0 + 1 != 2 and does nothing, the second has 1 + 1 == 2.
    if (!isEntryPacket(data) || entrySinceStart_ + 1 != entryPacketsToRestart) return Effect::None;
    switch (afterEntry) {
      case AfterEntry::StayApplication:
        return Effect::None;
      case AfterEntry::Gone:
        return Effect::Gone;
      default:
        return Effect::Restart;
    }
  }
  if (data.size() < 2 || data[0] != kBootID || data[1] != kExecuteApp) return Effect::None;
  switch (afterExecute) {
    case AfterExecute::Stay:
      return Effect::None;
    case AfterExecute::Gone:
      return Effect::Gone;
    default:
      return Effect::Restart;
  }
}

bool SayoFirmwarePad::takeRestart() {
  const bool pending = restartPending_;
  restartPending_ = false;
  return pending;
}

// Holds one fault per step, so a second call for WriteData replaces the first, offset included.
// The fault stays until None removes it.
void SayoFirmwarePad::fault(BootStep step, StepFault how, std::uint32_t writeOffset) {
  if (how == StepFault::None) {
    faults_.erase(step);
  } else {
    faults_[step] = {how, writeOffset};
  }
}

std::optional<StepFault> SayoFirmwarePad::faultAt(BootStep step, std::uint32_t offset) const {
  auto it = faults_.find(step);
  if (it == faults_.end()) return std::nullopt;
  if (step == BootStep::WriteData && it->second.second != offset) return std::nullopt;
  return it->second.first;
}

void SayoFirmwarePad::leave(bool toBootloader) {
  restartPending_ = true;
  ++restarts_;
  replies_.clear();
  entrySinceStart_ = 0;
  // A verified image starts; anything else leaves the old firmware (or
  // none) and the bootloader comes up again.
  if (!toBootloader && bootloader_) {
    // Reached only from the bootloader; an application that merely re-enumerates keeps its
    // version. bootloader_ still holds the old mode here, so it must be assigned last.
    application_.firmwareVersion = newVersion;
    if (resetsSettings) application_.setPlainKeys(static_cast<int>(application_.keyRecords().size()));
  }
  bootloader_ = toBootloader;
}

bool SayoFirmwarePad::out(std::uint8_t endpoint, const Bytes& data) {
  if (gone_) return false;
  if (effectOf(endpoint, data) == Effect::Gone) {
    gone_ = true;
    restartPending_ = true;
    ++restarts_;
    return true;
  }
  if (!bootloader_ && endpoint == kSayoOutEndpoint && isEntryPacket(data)) {
    ++entryPackets_;
    if (++entrySinceStart_ == entryPacketsToRestart && afterEntry != AfterEntry::StayApplication) {
      leave(afterEntry == AfterEntry::Bootloader);
    }
    return true;
  }
  if (!bootloader_) return application_.out(endpoint, data);
  if (endpoint != kSayoOutEndpoint) return false;
  bootloaderOut(data);
  return true;
}

// Builds a full-length answer with the body from byte 3 and the status in byte 1 or 2, then lets
// the step's fault alter it. Without a step, as for a bad sum or an unknown opcode, no fault
// applies.
void SayoFirmwarePad::reply(std::optional<BootStep> step, std::uint8_t status, Bytes body, std::uint32_t offset) {
  Bytes r(kSayoReportSize, 0);
  r[0] = kBootID;
  std::copy(body.begin(), body.end(), r.begin() + 3);
  const std::optional<StepFault> how = step ? faultAt(*step, offset) : std::nullopt;
  if (how == StepFault::Silent) return;
  if (how == StepFault::Status) status = step == BootStep::CheckFW || step == BootStep::Verify ? 0x05 : kRefused;
  if (step == BootStep::GetBootVersion) {
    // Its byte 1 says "bootloader" whatever the manifest says of statuses.
    r[1] = how == StepFault::Status ? 0x00 : 0x02;
    r[2] = 0x01;
  } else {
    r[framing.statusInByte2 ? 2 : 1] = status;
  }
  if (how == StepFault::ReportID) r[0] = 0x21;
  if (how == StepFault::Short) r.resize(10);
  replies_.push_back(std::move(r));
}

// The length byte must say 4, or the caller refuses the packet. Bytes 00 01 00 00 read as 0x100 in
// little-endian framing and as 0x10000 in big-endian.
std::optional<std::uint32_t> SayoFirmwarePad::field32(const Bytes& data, std::size_t at) const {
  if (data[2] != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t shift = framing.bigEndian ? 8 * (3 - i) : 8 * i;
    v |= static_cast<std::uint32_t>(data[at + i]) << shift;
  }
  return v;
}

void SayoFirmwarePad::bootloaderOut(const Bytes& data) {
  bootReports_.push_back(data);
  if (data.size() != kSayoReportSize || data[0] != kBootID) return;
  const std::uint8_t opcode = data[1];
  // Handled ahead of the sum check and never answered: the pad either stays silent or leaves the
  // bus.
  if (opcode == kExecuteApp) {
    if (afterExecute == AfterExecute::Stay) return;
    leave(afterExecute == AfterExecute::Bootloader || !verified_);
    return;
  }
  // WRITE_DATA's sum is the one a manifest may switch off.
  if ((opcode != kWriteData || framing.checksum) && !validSum(data)) {
    reply(std::nullopt, kBadChecksum);
    return;
  }
  if (opcode == kGetBootVersion) {
    reply(BootStep::GetBootVersion, 0);
  } else if (opcode == kCheckFW) {
    const std::uint16_t current = application_.firmwareVersion;
    const std::uint16_t model = bootModelCode.value_or(application_.modelCode);
    reply(BootStep::CheckFW, 0,
          {static_cast<std::uint8_t>(current >> 8), static_cast<std::uint8_t>(current),
           static_cast<std::uint8_t>(model >> 8), static_cast<std::uint8_t>(model)});
  } else if (opcode == kEraseFlash) {
    const auto length = field32(data, 3);
    if (length) {
      image_.clear();
      erased_ = true;
      verified_ = false;
    }
    reply(BootStep::EraseFlash, length ? 0 : kRefused);
  } else if (opcode == kWriteData) {
    const std::size_t addressBytes = framing.addr16 ? 2 : 4;
    // Image bytes run from head up to end. With a 4-byte address and the encrypt byte, head is 8;
    // a length byte of 37 gives end = 40, so 32 bytes are stored.
    const std::size_t head = 3 + addressBytes + (framing.encrypt ? 1 : 0);
    const std::size_t end = data[2] + 3u;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) {
      const std::size_t shift = framing.bigEndian ? 8 * (addressBytes - 1 - i) : 8 * i;
      address |= static_cast<std::uint32_t>(data[3 + i]) << shift;
    }
    // Pieces arrive in order, each right after the last, after an erase
    // when the product needs one.
    const bool ok = end > head && end <= kSayoReportSize && (!framing.encrypt || data[3 + addressBytes] == 0x01) &&
                    address == image_.size() && (erased_ || !framing.eraseFirst);
    // A faulted piece is not stored, so image_.size() stays at its address and the same piece can
    // be sent again.
    if (ok && !faultAt(BootStep::WriteData, address)) {
      image_.insert(image_.end(), data.begin() + static_cast<std::ptrdiff_t>(head),
                    data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    reply(BootStep::WriteData, ok ? 0 : kRefused, {}, address);
  } else if (opcode == framing.verifyOpcode) {
    const auto length = field32(data, 3);
    // The image must be 16 bytes longer than the length asked for: 0x100 needs 0x110 bytes. The
    // empty check matters because 0xFFFFFFF0 + 16 wraps to 0 and would match an empty image. A
    // failed VERIFY also revokes an earlier pass.
    verified_ = length && !image_.empty() && *length + 16 == image_.size() && !faultAt(BootStep::Verify, 0);
    reply(BootStep::Verify, verified_ ? 0 : kVerifyFailed);
  } else {
    reply(std::nullopt, kUnknownOpcode);
  }
}

}  // namespace sim

// An XFKEY One Key Max at USB level: the descriptors of a genuine pad, a
// 128-byte settings image, and the AF request and reply protocol of its
// vendor interface (interface 3: OUT endpoint 0x04, IN endpoint 0x84).
// Faults make it misbehave on chosen requests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/models/usb_model.h"

namespace sim {

inline constexpr std::uint8_t kXfkeyOutEndpoint = 0x04;
inline constexpr std::uint8_t kXfkeyInEndpoint = 0x84;

// One misbehaviour, striking the occurrence-th request with the command byte
// (command 0 matches any request; occurrence 0 strikes every match).
struct XfkeyFault {
  enum class Kind {
    NoReply,      // handles the request, answers nothing
    LateReply,    // answers after delay
    ShortWrite,   // takes only length bytes of the 65 and ignores the request
    WrongHeader,  // answers with command + 1 in byte 1
    WrongEcho,    // flips a bit of reply byte 3
    WrongLength,  // answers with length bytes (zero-filled or cut)
  };
  Kind kind = Kind::NoReply;
  std::uint8_t command = 0;
  int occurrence = 1;
  std::chrono::milliseconds delay{0};
  std::size_t length = 0;
};

// What became of the last OUT transfer, for whoever serves the model on a
// bus: how many bytes of the host's write it took (the report-number byte
// included) and when its reply may be read.
struct XfkeyTransfer {
  std::size_t accepted = 65;
  std::chrono::milliseconds replyDelay{0};
};

// The image of a pad holding key a on press, no modifiers, lighting static
// and blue.
std::vector<std::uint8_t> xfkeyKeyboardImage();

class XfkeyPad : public UsbDeviceModel {
 public:
  XfkeyPad();

  Bytes descriptors() const override;
  Bytes reportDescriptor(int interfaceNumber) const override;
  ControlReply control(const SetupPacket& setup, const Bytes& outData) override;
  bool out(std::uint8_t endpoint, const Bytes& data) override;
  std::optional<Bytes> in(std::uint8_t endpoint) override;
  std::size_t taken(std::size_t size) const override { return std::min(last_.accepted, size); }
  std::chrono::milliseconds replyDelay() const override { return last_.replyDelay; }

  // Identity answered to command 0x01.
  std::uint16_t model = 0x0112;
  std::uint16_t version = 0x0100;
  std::uint32_t identifier = 0x1a2b3c4d;

  // The settings image that 0x06, 0x07 and 0x08 read and a commit replaces.
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(128, 0);
  // A pad that echoes the commit but keeps its old image.
  bool keepImageOnCommit = false;
  // Another program reconfigures the pad: once the afterReadbacks-th 0x08
  // reply has gone out, the image becomes this one.
  struct ImageSwap {
    int afterReadbacks = 1;
    std::vector<std::uint8_t> image;
  };
  std::optional<ImageSwap> swapImage;
  // Descriptors other than a genuine pad's, for rejections.
  std::optional<Bytes> descriptorOverride;

  void addFault(XfkeyFault fault) { faults_.push_back(fault); }

  // Every 64-byte request that reached the vendor endpoint, in order.
  const std::vector<Bytes>& requests() const { return requests_; }
  std::vector<std::uint8_t> commands() const;
  bool replyPending() const { return !replies_.empty(); }
  const XfkeyTransfer& lastTransfer() const { return last_; }

 private:
  std::optional<Bytes> answer(const Bytes& request);
  const XfkeyFault* faultFor(std::uint8_t command, int occurrence) const;

  std::vector<XfkeyFault> faults_;
  std::vector<Bytes> requests_;
  std::deque<Bytes> replies_;
  std::vector<std::uint8_t> staged_;
  int readbacks_ = 0;
  XfkeyTransfer last_;
};

}  // namespace sim

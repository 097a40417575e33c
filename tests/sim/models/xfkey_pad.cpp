/*
 * Turns each 64-byte OUT report into at most one queued IN report. A report is recorded, matched
 * against the faults and, unless the fault cuts the write short, carried out; its reply, perhaps
 * spoiled by the fault, waits in a queue that the IN endpoint empties in order. Setting writes
 * gather in a staged copy, which replaces the image that reads show only on the commit command.
 */
#include "sim/models/xfkey_pad.h"

#include <algorithm>
#include <string_view>

namespace sim {

std::vector<std::uint8_t> xfkeyKeyboardImage() {
  std::vector<std::uint8_t> image(128, 0);
  image[1] = 1;
  image[3] = 1;
  image[4] = 0x04;
  image[124] = 2;
  image[127] = 0xFF;
  return image;
}

namespace {

// As a genuine pad reports them; kept apart from the tool's own copy so that
// a slip in either one shows up as a rejection.
constexpr std::string_view kDescriptors =
    "120110010000004088af8866000101020301"  // device
    "09027400040100a05a"  // configuration
    "090400000103010100" "092111010001223e00" "07058103080001"  // boot keyboard
    "090401000103010200" "092110010001227200" "07058203060001"  // boot mouse
    "090402000103000000" "092110010001221900" "07058303040001"  // consumer control
    "090403000203000000" "092100010001222200" "07058403400001" "07050403400001";  // vendor

constexpr std::string_view kReportDescriptors[4] = {
    "05010906a101050719e029e7150025017501950881029501750881019503750105081901290391029505750191019506"
    "750826ff000507190029918100c0",
    "05010902a1010901a10085010509190129031500250175019503810275059501810105010930093109381581257f7508"
    "95038106c0c005010902a1010901a10085020509190129031500250195037501810295017505810305010930093116"
    "000026ff7f36000046ff7f751095028102c0c0",
    "050c0901a101850519002a3c021500263c02950175108100c0",
    "0600ff0901a101090215002600ff750895408106090215002600ff750895409106c0",
};

// Good for digits and lower-case letters only: 'c' gives 99 - 97 + 10 = 12, a capital would come
// out negative.
int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

Bytes decode(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kSetIdle = 0x0a;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::size_t kReportSize = 64;

}  // namespace

XfkeyPad::XfkeyPad() = default;

Bytes XfkeyPad::descriptors() const {
  if (descriptorOverride) return *descriptorOverride;
  return decode(kDescriptors);
}

Bytes XfkeyPad::reportDescriptor(int interfaceNumber) const {
  if (interfaceNumber < 0 || interfaceNumber > 3) return {};
  return decode(kReportDescriptors[interfaceNumber]);
}

ControlReply XfkeyPad::control(const SetupPacket& setup, const Bytes& outData) {
  if (setup.bmRequestType == 0x81 && setup.bRequest == kGetDescriptor && (setup.wValue >> 8) == kReportDescriptorType) {
    Bytes descriptor = reportDescriptor(setup.wIndex);
    if (descriptor.empty()) return {true, {}};
    return {false, descriptor};
  }
  if (setup.bmRequestType == 0x21 && setup.bRequest == kSetIdle) return {false, {}};
  // An output report sent over the control pipe reaches the vendor interface
  // just like one on its OUT endpoint.
  if (setup.bmRequestType == 0x21 && setup.bRequest == kSetReport && setup.wIndex == 3) {
    // out() returns true when it takes the report and a stall is the opposite, hence the negation.
    // Data of any size but 64 bytes is taken without effect.
    return {!out(kXfkeyOutEndpoint, outData), {}};
  }
  return {true, {}};
}

std::vector<std::uint8_t> XfkeyPad::commands() const {
  std::vector<std::uint8_t> out;
  for (const Bytes& request : requests_) out.push_back(request.size() > 1 ? request[1] : 0);
  return out;
}

// The first matching fault in the order added wins. A fault for command 0 counts all requests, any
// other only those with its command: after 0x01, 0x06, 0x06, occurrence 2 of 0x06 strikes the
// third request, occurrence 2 of command 0 the second.
const XfkeyFault* XfkeyPad::faultFor(std::uint8_t command, int occurrence) const {
  for (const XfkeyFault& fault : faults_) {
    if (fault.command != 0 && fault.command != command) continue;
    int seen = fault.command == 0 ? static_cast<int>(requests_.size()) : occurrence;
    if (fault.occurrence == 0 || fault.occurrence == seen) return &fault;
  }
  return nullptr;
}

bool XfkeyPad::out(std::uint8_t endpoint, const Bytes& data) {
  if (endpoint != kXfkeyOutEndpoint) return false;
  last_ = XfkeyTransfer{};
  if (data.size() != kReportSize) return true;  // not a report this pad knows: ignored
  // Recorded before the count below, so that the present request is included and occurrences start
  // at 1.
  requests_.push_back(data);
  std::uint8_t command = data[1];
  int occurrence = static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                                  [command](const Bytes& r) { return r[1] == command; }));
  const XfkeyFault* fault = faultFor(command, occurrence);
  using Kind = XfkeyFault::Kind;
  // Decided before answer() runs, so a request cut short changes neither the staged copy nor the
  // image, though it stays recorded and counted.
  if (fault && fault->kind == Kind::ShortWrite) {
    last_.accepted = fault->length;
    return true;
  }
  // The remaining faults touch only the reply: with NoReply on 0x04 the commit still takes effect
  // and just its echo is lost.
  std::optional<Bytes> reply = answer(data);
  if (!reply) return true;
  if (fault) {
    switch (fault->kind) {
      case Kind::NoReply:
        return true;
      case Kind::LateReply:
        last_.replyDelay = fault->delay;
        break;
      case Kind::WrongHeader:
        (*reply)[1] = static_cast<std::uint8_t>(command + 1);
        break;
      case Kind::WrongEcho:
        (*reply)[3] ^= 0x01;
        break;
      case Kind::WrongLength:
        reply->resize(fault->length);
        break;
      case Kind::ShortWrite:
        break;
    }
  }
  replies_.push_back(std::move(*reply));
  return true;
}

std::optional<Bytes> XfkeyPad::in(std::uint8_t endpoint) {
  if (endpoint != kXfkeyInEndpoint || replies_.empty()) return std::nullopt;
  Bytes reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

std::optional<Bytes> XfkeyPad::answer(const Bytes& request) {
  if (request[0] != 0xaf) return std::nullopt;
  Bytes reply(kReportSize, 0);
  reply[0] = 0xaf;
  reply[1] = request[1];
  // Two header bytes leave room for 62, so the image takes three reads: 62 + 62 + 4 = 128. It must
  // hold all 128 bytes.
  auto settings = [&](std::size_t from, std::size_t count) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), count, reply.begin() + 2);
  };
  switch (request[1]) {
    case 0x01:
      reply[2] = static_cast<std::uint8_t>(model >> 8);
      reply[3] = static_cast<std::uint8_t>(model);
      reply[4] = static_cast<std::uint8_t>(version >> 8);
      reply[5] = static_cast<std::uint8_t>(version);
      for (int i = 0; i < 4; ++i) reply[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(identifier >> (24 - 8 * i));
      return reply;
    case 0x06:
      settings(0, 62);
      return reply;
    case 0x07:
      settings(62, 62);
      return reply;
    case 0x08:
      settings(124, 4);
      // The reply is filled before the swap, so with afterReadbacks 1 the first 0x08 still shows
      // the old bytes and the next read the new ones.
      if (swapImage && ++readbacks_ == swapImage->afterReadbacks) image = swapImage->image;
      return reply;
    case 0x02: {
      std::size_t offset = request[2];
      std::size_t length = request[3];
      // Data starts at byte 4, which leaves at most 60 bytes. Offset 124 with length 4 just fits a
      // 128-byte image; length 5 is echoed all the same but stages nothing.
      if (length <= 60 && offset + length <= image.size()) {
        // The first write after a commit starts from the whole current image, so bytes that no
        // write touches keep their values.
        if (staged_.empty()) staged_ = image;
        std::copy_n(request.begin() + 4, length, staged_.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      return request;
    }
    case 0x04:
      if (!staged_.empty() && !keepImageOnCommit) image = staged_;
      staged_.clear();
      return request;
    default:
      return std::nullopt;
  }
}

}  // namespace sim

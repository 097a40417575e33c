/*
 * Plays the device side of a USB/IP connection on one thread: serve() polls the socket and a wake
 * pipe, handle() reads and logs one command, and the answer comes from standardReply() or the
 * model and leaves through complete() and send(). IN transfers on endpoints other than zero are
 * parked in held_ as indexes into log_ until deliverHeld() gets a report for them. The mutex
 * guards log_, which other threads copy through log(), while held_ and muted_ belong to the
 * serving thread. The destructor joins that thread before it closes the pipe.
 */
#include "usbip_emulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rig {
namespace {

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0a;
constexpr std::uint8_t kSetInterface = 0x0b;

// Interrupt-IN URBs wait for a report; a model may queue one at any time, so
// held URBs are looked at again at this pace even when the host is quiet.
constexpr int kHeldPollMs = 5;

void putBE(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The first byte is widened before the shift: as a promoted int, a value of 0x80 or more would
// reach the sign bit.
std::uint32_t getBE(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A stream socket may hand over a header or payload in pieces, so this loops until size bytes are
// in. An end of stream on the way counts as failure.
bool readFull(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

sim::ControlReply stall() { return sim::ControlReply{true, {}}; }
sim::ControlReply data(Bytes bytes) { return sim::ControlReply{false, std::move(bytes)}; }

// The length byte counts the two header bytes and two per character: 8 characters give 18. One
// byte is enough for up to 126 characters.
Bytes stringDescriptor(std::string_view text) {
  // Models give ASCII names; each byte becomes one UTF-16LE unit.
  Bytes out{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
  for (char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace

std::optional<sim::ControlReply> standardReply(const sim::UsbDeviceModel& model,
                                               const sim::SetupPacket& setup) {
  // Bits 5 and 6 give the kind of request, zero being standard, and the low five bits the
  // recipient: 0x81 is a standard request to an interface, 0xa1 a class request to one.
  const bool standard = (setup.bmRequestType & 0x60) == 0;
  const int recipient = setup.bmRequestType & 0x1f;
  // A GET_DESCRIPTOR to an interface asks for a class descriptor (HID and
  // report descriptors): the model's business.
  if (!standard || (setup.bRequest == kGetDescriptor && recipient != 0)) return std::nullopt;
  switch (setup.bRequest) {
    case kGetDescriptor: {
      const Bytes all = model.descriptors();
      const int type = setup.wValue >> 8;
      const int index = setup.wValue & 0xff;
      // The 18-byte device descriptor comes first and the configuration follows directly, so the
      // two split at offset 18. They are returned whole; answer() cuts them to the requested
      // length.
      if (type == 1 && all.size() >= 18) return data(Bytes(all.begin(), all.begin() + 18));
      if (type == 2 && index == 0 && all.size() > 18) return data(Bytes(all.begin() + 18, all.end()));
      if (type == 3) {
        if (index == 0) return data({4, 0x03, 0x09, 0x04});
        // Byte 15 is iProduct, the index under which the host asks for the product name. The
        // fallback 0 matches nothing, because index 0 has already returned.
        const int productIndex = all.size() >= 18 ? all[15] : 0;
        if (index == productIndex && model.product()) return data(stringDescriptor(*model.product()));
      }
      // Device qualifier, BOS, other strings: a full-speed device without
      // them stalls, as real ones do.
      return stall();
    }
    case kGetStatus:
      return data({0, 0});
    case kGetConfiguration:
      // Fixed, because no request stores a configuration: SET_CONFIGURATION below is acknowledged
      // without reaching the model.
      return data({1});
    case kGetInterface:
      return data({0});
    case kSetInterface:
      return setup.wValue == 0 ? data({}) : stall();
    case kSetConfiguration:
    case kSetAddress:
    case kSetFeature:
    case kClearFeature:
      return data({});
    default:
      return stall();
  }
}

namespace usbip {

Bytes encode(const Header& h) {
  Bytes out;
  out.reserve(kHeaderSize);
  putBE(out, h.command);
  putBE(out, h.seqnum);
  putBE(out, h.devid);
  putBE(out, h.direction);
  putBE(out, h.ep);
  for (std::int32_t w : h.word) putBE(out, static_cast<std::uint32_t>(w));
  out.insert(out.end(), std::begin(h.setup), std::end(h.setup));
  return out;
}

// The caller must supply kHeaderSize readable bytes. Five 4-byte fields put word[0] at offset 20,
// and five words put the setup bytes at 40.
Header decode(const std::uint8_t* p) {
  Header h;
  h.command = getBE(p);
  h.seqnum = getBE(p + 4);
  h.devid = getBE(p + 8);
  h.direction = getBE(p + 12);
  h.ep = getBE(p + 16);
  for (int i = 0; i < 5; ++i) h.word[i] = static_cast<std::int32_t>(getBE(p + 20 + 4 * i));
  std::memcpy(h.setup, p + 40, 8);
  return h;
}

}  // namespace usbip

UsbipDevice::UsbipDevice(sim::UsbDeviceModel& model, int fd, FaultRule rule)
    : model_(model), fd_(fd), rule_(std::move(rule)) {
  // The pipe has to exist before the thread polls it. If it cannot be made, poll() ignores the
  // negative descriptor, and unplug() waits for the connection to end by other means.
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

UsbipDevice::~UsbipDevice() {
  unplug();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

// The byte in the pipe ends the poll() in serve(), which closes the socket on its way out. A
// second call does nothing, as a joined thread is no longer joinable.
void UsbipDevice::unplug() {
  if (thread_.joinable()) {
    if (wake_[1] >= 0) {
      const char c = 'x';
      (void)!write(wake_[1], &c, 1);
    }
    thread_.join();
  }
}

std::vector<Transfer> UsbipDevice::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void UsbipDevice::serve() {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, 2, held_.empty() ? -1 : kHeldPollMs);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the socket, so unplug() takes precedence over commands
    // still queued.
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    // A hang-up also leads to a read: commands sent before the host closed are still served, and
    // the end of stream then ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t raw[usbip::kHeaderSize];
      if (!readFull(fd_, raw, sizeof raw)) break;
      if (!handle(usbip::decode(raw))) break;
    }
    // Runs after a command as well as after a timeout, so a report that an OUT transfer has just
    // caused follows that transfer's reply without waiting for the next poll.
    if (!deliverHeld()) break;
  }
  close(fd_);
  fd_ = -1;
  stopped_ = true;
}

// Reads the rest of one command and answers it; false ends the connection.
bool UsbipDevice::handle(const usbip::Header& h) {
  if (h.command == usbip::kCmdUnlink) {
    const auto target = static_cast<std::uint32_t>(h.word[0]);
    std::int32_t status = 0;  // already answered: nothing to unlink
    {
      std::lock_guard lock(mutex_);
      // Only held transfers can be cancelled; the others are answered before the next command is
      // read. A cancelled one gets no RET_SUBMIT, only this RET_UNLINK with -ECONNRESET.
      auto it = std::find_if(held_.begin(), held_.end(), [&](std::size_t i) { return log_[i].seqnum == target; });
      if (it != held_.end()) {
        log_[*it].status = -ECONNRESET;
        log_[*it].answered = true;
        held_.erase(it);
        status = -ECONNRESET;
      }
    }
    usbip::Header ret;
    ret.command = usbip::kRetUnlink;
    ret.seqnum = h.seqnum;
    ret.word[0] = status;
    return send(ret, {});
  }
  if (h.command != usbip::kCmdSubmit) return false;

  Transfer t;
  t.seqnum = h.seqnum;
  t.endpoint = static_cast<std::uint8_t>((h.ep & 0x0f) | (h.direction == usbip::kDirIn ? 0x80 : 0));
  t.length = h.word[1];
  if (h.ep == 0) {
    t.setup.bmRequestType = h.setup[0];
    t.setup.bRequest = h.setup[1];
    // Setup fields are little-endian, unlike the header around them: bytes 00 01 make 0x0100.
    t.setup.wValue = static_cast<std::uint16_t>(h.setup[2] | (h.setup[3] << 8));
    t.setup.wIndex = static_cast<std::uint16_t>(h.setup[4] | (h.setup[5] << 8));
    t.setup.wLength = static_cast<std::uint16_t>(h.setup[6] | (h.setup[7] << 8));
    // The direction of a control transfer is its setup's, not the header's.
    if (t.setup.bmRequestType & 0x80) t.endpoint = 0x80;
  }
  // The data must be taken off the stream even if the transfer later stalls, or the next header
  // would be read from the middle of it.
  if (h.direction == usbip::kDirOut && t.length > 0) {
    t.out.resize(static_cast<std::size_t>(t.length));
    if (!readFull(fd_, t.out.data(), t.out.size())) return false;
  }
  // Isochronous descriptors would follow here; no model has such endpoints.
  if (h.word[3] > 0 && h.word[3] != -1) {
    std::vector<std::uint8_t> skip(static_cast<std::size_t>(h.word[3]) * 16);
    if (!readFull(fd_, skip.data(), skip.size())) return false;
  }

  // Called without the lock, so a rule may itself call log(), where this transfer does not appear
  // yet.
  Fault fault = rule_ ? rule_(t) : Fault::None;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(t);
    index = log_.size() - 1;
  }
  if (fault == Fault::Unplug) {
    // Set before serve() closes the socket, so a host that sees the connection end finds the
    // reason in ended().
    ended_ = fault;
    return false;
  }
  // Only deliverHeld() looks at this flag, so control and OUT transfers, this one included, still
  // get their replies.
  if (fault == Fault::Mute) muted_ = true;

  if (t.endpoint != 0 && t.endpoint != 0x80 && (t.endpoint & 0x80)) {
    // Interrupt or bulk IN: answered when the model has a report for it.
    held_.push_back(index);
    return true;
  }
  answer(t);
  {
    std::lock_guard lock(mutex_);
    // Stored before the reply is sent, so a host that has the reply also finds the answer in
    // log().
    log_[index] = t;
  }
  if (!complete(t)) return false;
  if (fault == Fault::Restart) {
    ended_ = fault;
    return false;
  }
  return true;
}

void UsbipDevice::answer(Transfer& t) {
  t.answered = true;
  if (t.endpoint == 0 || t.endpoint == 0x80) {
    std::optional<sim::ControlReply> reply = standardReply(model_, t.setup);
    if (!reply) reply = model_.control(t.setup, t.out);
    if (reply->stall) {
      t.status = -EPIPE;
      return;
    }
    if (t.endpoint & 0x80) {
      t.in = reply->data;
      // The smaller of the setup's length and the host's buffer applies: an 18-byte descriptor
      // asked for with 8 leaves 8 bytes and status 0.
      const std::size_t limit = std::min<std::size_t>(t.setup.wLength, static_cast<std::size_t>(std::max(t.length, 0)));
      if (t.in.size() > limit) t.in.resize(limit);
    }
    return;
  }
  t.status = model_.out(t.endpoint, t.out) ? 0 : -EPIPE;
}

bool UsbipDevice::deliverHeld() {
  if (muted_) return true;
  // Reports of one endpoint go to its URBs in the order they were submitted.
  std::vector<std::uint8_t> waiting;
  // The index advances only past a transfer that stays; after an erase the next one has moved into
  // the same place.
  for (std::size_t k = 0; k < held_.size();) {
    Transfer t;
    {
      std::lock_guard lock(mutex_);
      t = log_[held_[k]];
    }
    std::optional<Bytes> report;
    // Once an endpoint had no report, its later transfers are passed over in this round. Otherwise
    // a report queued in between could reach the second transfer before the first.
    if (std::find(waiting.begin(), waiting.end(), t.endpoint) == waiting.end()) report = model_.in(t.endpoint);
    if (!report) {
      waiting.push_back(t.endpoint);
      ++k;
      continue;
    }
    t.answered = true;
    t.in = std::move(*report);
    const auto room = static_cast<std::size_t>(std::max(t.length, 0));
    if (t.in.size() > room) {
      // More than the host asked for: a babble on real hardware.
      t.in.resize(room);
      t.status = -EOVERFLOW;
    }
    {
      std::lock_guard lock(mutex_);
      log_[held_[k]] = t;
    }
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(k));
    if (!complete(t)) return false;
  }
  return true;
}

// The RET_SUBMIT of an answered transfer: an IN transfer carries what the
// device returned, an OUT one the count it took (none when it stalled).
bool UsbipDevice::complete(const Transfer& t) {
  const bool in = (t.endpoint & 0x80) != 0;
  usbip::Header ret;
  ret.command = usbip::kRetSubmit;
  ret.seqnum = t.seqnum;
  ret.word[0] = t.status;
  ret.word[1] = static_cast<std::int32_t>(in ? t.in.size() : (t.status == 0 ? t.out.size() : 0));
  return send(ret, in ? t.in : Bytes{});
}

bool UsbipDevice::send(const usbip::Header& header, const Bytes& payload) {
  Bytes out = usbip::encode(header);
  out.insert(out.end(), payload.begin(), payload.end());
  std::size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL turns a host that has gone away into an error return; the default SIGPIPE would
    // end the whole process.
    ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace rig

// The emulator against a scripted host on the other end of a socket pair:
// the exact USB/IP exchanges that the kernel's virtual host controller makes.
#include "usbip_emulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "echo_pad.h"

namespace rig {
namespace {

struct Reply {
  usbip::Header header;
  Bytes payload;
};

// Owns one end of the socket pair, the pad and the device that serves it on the other end.
// Submitting only writes and replies are read separately, so a test can leave several transfers
// open at once.
class Host {
 public:
  explicit Host(FaultRule rule = nullptr) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fd_ = pair[0];
    device_ = std::make_unique<UsbipDevice>(pad, pair[1], std::move(rule));
  }
  ~Host() {
    // Joins the serving thread while the pad it refers to still exists.
    device_.reset();
    close(fd_);
  }

  // The setup must be exactly 8 bytes, as it is copied into the header unchecked. Direction and
  // length are derived from it: 80 06 00 01 00 00 08 00 is an IN transfer of 8 bytes on endpoint
  // 0.
  void submitControl(std::uint32_t seqnum, Bytes setup, Bytes out = {}) {
    usbip::Header h;
    h.command = usbip::kCmdSubmit;
    h.seqnum = seqnum;
    h.direction = (setup[0] & 0x80) ? usbip::kDirIn : usbip::kDirOut;
    h.word[1] = setup[6] | (setup[7] << 8);
    std::copy(setup.begin(), setup.end(), h.setup);
    send(h, out);
  }
  // The endpoint is an address, split here for the wire: 0x81 becomes endpoint 1 with direction
  // IN. For an OUT transfer, out must hold length bytes, because the device waits for that many
  // before it answers.
  void submit(std::uint32_t seqnum, std::uint8_t endpoint, std::int32_t length, Bytes out = {}) {
    usbip::Header h;
    h.command = usbip::kCmdSubmit;
    h.seqnum = seqnum;
    h.direction = (endpoint & 0x80) ? usbip::kDirIn : usbip::kDirOut;
    h.ep = endpoint & 0x0f;
    h.word[1] = length;
    send(h, out);
  }
  void unlink(std::uint32_t seqnum, std::uint32_t target) {
    usbip::Header h;
    h.command = usbip::kCmdUnlink;
    h.seqnum = seqnum;
    h.word[0] = static_cast<std::int32_t>(target);
    send(h, {});
  }

  // The next reply, or none when nothing arrives within the wait; the
  // connection's end shows as closed().
  std::optional<Reply> next(int waitMs = 1000) {
    pollfd p{fd_, POLLIN, 0};
    // A hang-up also makes the socket ready, so an ended connection passes this check and shows in
    // readFull().
    if (poll(&p, 1, waitMs) != 1) return std::nullopt;
    std::uint8_t raw[usbip::kHeaderSize];
    if (!readFull(raw, sizeof raw)) {
      closed_ = true;
      return std::nullopt;
    }
    // An IN payload follows; the test reads it with payload().
    return Reply{usbip::decode(raw), {}};
  }
  // The size must be what the reply carries. Asking for more blocks or eats into the next header,
  // and leaving bytes behind would make next() decode them as a header.
  Bytes payload(std::size_t size) {
    Bytes out(size);
    EXPECT_TRUE(readFull(out.data(), size));
    return out;
  }
  // Waits up to a second, since the device closes its end on its own thread. Unread reply bytes
  // make this false, so a test has to collect its replies first.
  bool closed() {
    if (closed_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return false;
    std::uint8_t byte;
    return read(fd_, &byte, 1) == 0;
  }

  // Tests look at what the pad received only after a reply or the connection's end shows that the
  // serving thread is done with the transfer.
  EchoPad pad;
  UsbipDevice& device() { return *device_; }

 private:
  void send(const usbip::Header& h, const Bytes& out) {
    Bytes bytes = usbip::encode(h);
    bytes.insert(bytes.end(), out.begin(), out.end());
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  bool readFull(std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = read(fd_, into + done, size - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::unique_ptr<UsbipDevice> device_;
};

// The first byte tells reports apart, and the mark in the last one shows that all 64 bytes came
// through.
Bytes report(std::uint8_t first) {
  Bytes r(64, 0);
  r[0] = first;
  r[63] = 0x5a;
  return r;
}

TEST(UsbipHeader, EncodesBigEndianFieldsAndRawSetup) {
  usbip::Header h;
  h.command = usbip::kRetSubmit;
  h.seqnum = 0x01020304;
  h.word[0] = -EPIPE;
  h.setup[0] = 0x80;
  h.setup[7] = 0x12;
  Bytes bytes = usbip::encode(h);
  ASSERT_EQ(bytes.size(), usbip::kHeaderSize);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0, 0, 0, 3, 1, 2, 3, 4}));
  // EPIPE is 32 on Linux, so the status is -32, or 0xffffffe0 in two's complement.
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{0xff, 0xff, 0xff, 0xe0}));
  EXPECT_EQ(bytes[40], 0x80);
  EXPECT_EQ(bytes[47], 0x12);
  usbip::Header back = usbip::decode(bytes.data());
  EXPECT_EQ(back.seqnum, h.seqnum);
  EXPECT_EQ(back.word[0], -EPIPE);
  EXPECT_EQ(back.setup[7], 0x12);
}

TEST(UsbipDevice, AnswersStandardRequestsFromTheDescriptorsCutToTheRequestedLength) {
  Host host;
  // The expected slices come from the pad itself: bytes 0 to 17 are the device descriptor, and the
  // 9-byte configuration header is bytes 18 to 26.
  const Bytes all = host.pad.descriptors();
  struct Case {
    const char* what;
    Bytes setup;
    std::int32_t status;
    Bytes want;
  } cases[] = {
      {"device descriptor, first 8 bytes", {0x80, 0x06, 0x00, 0x01, 0, 0, 8, 0}, 0,
       Bytes(all.begin(), all.begin() + 8)},
      {"configuration header", {0x80, 0x06, 0x00, 0x02, 0, 0, 9, 0}, 0,
       Bytes(all.begin() + 18, all.begin() + 27)},
      {"whole configuration, asked for more", {0x80, 0x06, 0x00, 0x02, 0, 0, 0xff, 0}, 0,
       Bytes(all.begin() + 18, all.end())},
      {"languages", {0x80, 0x06, 0x00, 0x03, 0, 0, 0xff, 0}, 0, {4, 3, 0x09, 0x04}},
      {"product string", {0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0xff, 0}, 0,
       {18, 3, 'R', 0, 'i', 0, 'g', 0, ' ', 0, 'E', 0, 'c', 0, 'h', 0, 'o', 0}},
      {"device qualifier of a full-speed device", {0x80, 0x06, 0x00, 0x06, 0, 0, 10, 0}, -EPIPE, {}},
      {"report descriptor reaches the model", {0x81, 0x06, 0x00, 0x22, 0, 0, 0xff, 0}, 0, host.pad.reportDescriptor(0)},
      {"unknown class request stalls", {0xa1, 0x01, 0x00, 0x01, 0, 0, 64, 0}, -EPIPE, {}},
  };
  std::uint32_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.submitControl(seq, c.setup);
    std::optional<Reply> r = host.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, usbip::kRetSubmit);
    EXPECT_EQ(r->header.seqnum, seq);
    EXPECT_EQ(r->header.word[0], c.status);
    EXPECT_EQ(r->header.word[1], static_cast<std::int32_t>(c.want.size()));
    // Taking exactly the expected bytes leaves the stream at the next header for the following
    // case. A stalled request expects none, and nothing is read.
    EXPECT_EQ(host.payload(c.want.size()), c.want);
    ++seq;
  }
}

TEST(UsbipDevice, HoldsInterruptInUntilTheModelHasAReport) {
  Host host;
  host.submit(1, 0x81, 64);
  // The wait of 100 ms spans about twenty rounds of the device's 5 ms poll for held transfers.
  EXPECT_FALSE(host.next(100)) << "an IN transfer without a report must stay pending";

  // This gives the pad something to echo. Its reply comes first although the IN transfer is older,
  // because the device completes an OUT before it looks at held transfers again.
  host.submit(2, 0x01, 64, report(0x41));
  std::optional<Reply> out = host.next();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->header.seqnum, 2u);
  EXPECT_EQ(out->header.word[0], 0);
  EXPECT_EQ(out->header.word[1], 64);

  std::optional<Reply> in = host.next();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->header.seqnum, 1u);
  EXPECT_EQ(in->header.word[1], 64);
  // The echo is the report sent with its first byte raised by one, 0x41 to 0x42.
  EXPECT_EQ(host.payload(64), report(0x42));
  EXPECT_EQ(host.pad.received, std::vector<Bytes>{report(0x41)});
}

TEST(UsbipDevice, UnlinkCancelsAHeldTransferAndNothingElse) {
  Host host;
  host.submit(1, 0x81, 64);
  // No wait is needed in between: the device reads commands in order, so the submit is already
  // held when the unlink arrives.
  host.unlink(2, 1);
  std::optional<Reply> r = host.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.command, usbip::kRetUnlink);
  EXPECT_EQ(r->header.seqnum, 2u);
  EXPECT_EQ(r->header.word[0], -ECONNRESET);

  // The cancelled URB takes no report: the echo stays queued for the next.
  host.submit(3, 0x01, 64, report(0x10));
  ASSERT_TRUE(host.next());
  EXPECT_FALSE(host.next(100));
  host.unlink(4, 1);  // already gone
  r = host.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.word[0], 0);
  host.submit(5, 0x81, 64);
  r = host.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.seqnum, 5u);
  EXPECT_EQ(host.payload(64), report(0x11));

  std::vector<Transfer> log = host.device().log();
  // Unlinks are not logged, so the entries are the submits 1, 3 and 5.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, -ECONNRESET);
  EXPECT_EQ(log[2].in, report(0x11));
}

TEST(UsbipDevice, FaultRulesUnplugMuteOrRestartAtTheChosenTransfer) {
  auto secondOut = [](Fault fault) {
    // Each call of secondOut makes a new counter, so the scenarios do not affect each other. The
    // endpoint test comes first, so only transfers to 0x01 are counted.
    return [fault, seen = 0](const Transfer& t) mutable {
      return t.endpoint == 0x01 && ++seen == 2 ? fault : Fault::None;
    };
  };
  {
    SCOPED_TRACE("unplug: the second OUT is never answered and never reaches the model");
    Host host(secondOut(Fault::Unplug));
    host.submit(1, 0x01, 64, report(1));
    ASSERT_TRUE(host.next());
    host.submit(2, 0x01, 64, report(2));
    EXPECT_TRUE(host.closed());
    EXPECT_EQ(host.pad.received.size(), 1u);
    EXPECT_EQ(host.device().ended(), Fault::Unplug);
  }
  {
    SCOPED_TRACE("mute: the OUT is taken, its reply never delivered");
    Host host(secondOut(Fault::Mute));
    host.submit(1, 0x01, 64, report(1));
    ASSERT_TRUE(host.next());
    host.submit(2, 0x01, 64, report(2));
    ASSERT_TRUE(host.next());
    // The echo of the first OUT alone could answer one of these, so silence here comes from the
    // mute. It began with the second OUT, whose own reply still arrived.
    host.submit(3, 0x81, 64);
    host.submit(4, 0x81, 64);
    EXPECT_FALSE(host.next(100));
    EXPECT_EQ(host.pad.received.size(), 2u);
  }
  {
    SCOPED_TRACE("restart: the OUT is answered, then the connection ends");
    Host host(secondOut(Fault::Restart));
    host.submit(1, 0x01, 64, report(1));
    ASSERT_TRUE(host.next());
    host.submit(2, 0x01, 64, report(2));
    // This reply has to be read before closed() is asked, which would take its first byte as a
    // sign of a live connection.
    std::optional<Reply> r = host.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.seqnum, 2u);
    EXPECT_TRUE(host.closed());
    EXPECT_EQ(host.device().ended(), Fault::Restart);
  }
}

}  // namespace
}  // namespace rig

// The XFKEY One Key Max through the real kernel: hidraw nodes that usbhid
// made, the report-number byte that hidraw strips, sysfs as the kernel lays
// it out. Each scenario checks what the binary printed and every request
// that reached the pad.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>

#include "rig.h"
#include "sim/models/xfkey_pad.h"

namespace {

using Image = std::vector<std::uint8_t>;
using rig::Bytes;

// Keyboard a on press, no modifiers, static blue; the bytes no action uses
// carry a pattern, so that a write which disturbs them shows.
Image keyboardA() {
  Image image(128, 0);
  for (std::size_t i = 5; i < 124; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  image[0] = 0x00;
  image[1] = 0x01;
  image[3] = 0x01;
  image[4] = 0x04;
  image[124] = 0x02;
  image[127] = 0xff;
  return image;
}

// What the pad holds after the change: the image with bytes set.
Image with(Image image, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  for (auto [index, value] : bytes) image[index] = value;
  return image;
}

Bytes request(std::uint8_t command) {
  Bytes r(64, 0);
  r[0] = 0xaf;
  r[1] = command;
  return r;
}

// The three write packets and the commit that put an image on the pad.
std::vector<Bytes> writePackets(const Image& image) {
  std::vector<Bytes> packets;
  for (std::size_t offset = 0; offset < 128; offset += 60) {
    Bytes p = request(0x02);
    const std::size_t length = std::min<std::size_t>(60, 128 - offset);
    p[2] = static_cast<std::uint8_t>(offset);
    p[3] = static_cast<std::uint8_t>(length);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, p.begin() + 4);
    packets.push_back(p);
  }
  packets.push_back(request(0x04));
  return packets;
}

std::vector<Bytes> query() { return {request(0x01), request(0x06), request(0x07), request(0x08)}; }

// A whole confirmed change: the query the change list is made from, the
// packets (onto that image, through the node the query kept locked), and
// the readback after the commit.
std::vector<Bytes> confirmedWrite(const Image& next) {
  std::vector<Bytes> all = query();
  for (const Bytes& p : writePackets(next)) all.push_back(p);
  for (std::uint8_t command : {0x06, 0x07, 0x08}) all.push_back(request(command));
  return all;
}

std::string listed(const std::vector<Bytes>& requests) {
  std::string out;
  for (const Bytes& r : requests) out += rig::hex(r) + "\n";
  return out;
}

sim::XfkeyPad& addPad(rig::Context& c, const Image& image, rig::FaultRule rule = nullptr, int port = -1) {
  auto pad = std::make_unique<sim::XfkeyPad>();
  pad->image = image;
  return c.add(std::move(pad), std::move(rule), port);
}

// Everything that reached the pad and what it holds afterwards.
void expectPad(rig::Context& c, const std::string& which, const sim::XfkeyPad& pad, const std::vector<Bytes>& requests,
               const Image& image) {
  c.equal(which + " requests", listed(requests), listed(pad.requests()));
  c.equal(which + " settings", rig::hex(image), rig::hex(pad.image));
}

std::string heading(int number, const std::string& path) {
  return fmt::format(
      "[{}] XFKEY One Key Max (0112)\n"
      "  USB path   {}\n"
      "  Supports   key, trigger, mouse, media, macro, rgb\n",
      number, path);
}

const std::string kKeyA = "  Key        a\n  On         press\n";
const std::string kStaticBlue = "  Mode       static\n  Colour     #0000FF\n";
const std::string kSaved = "Settings saved. All 128 readback bytes match.\n";
const std::string kUncertain =
    "Device state uncertain. A submitted write can still complete.\n"
    "Stop. No automatic retry or rollback.\n";

const rig::Scenario inspect("xfkey-inspect", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA());
  c.expect(c.run({}), rig::kHeader + heading(1, c.path(0)) + kKeyA + kStaticBlue, "", 0);
  expectPad(c, "pad", pad, query(), keyboardA());
});

// A pad one byte away from a genuine one (100 mA instead of 180 mA) is not
// the device the driver knows: never listed, never opened.
const rig::Scenario altered("xfkey-altered-descriptor-not-listed", [](rig::Context& c) {
  auto& odd = addPad(c, keyboardA());
  Bytes descriptors = odd.descriptors();
  descriptors[18 + 8] = 0x32;
  odd.descriptorOverride = descriptors;
  // Alone, it is still named: it may be the pad the user looks for.
  const std::string alsoFound = "Also found af88:6688 at USB path " + c.path(0) +
                                ", which tessapad does not support; run \"tessapad --verbose\" and include its "
                                "output when reporting it.\n";
  c.expect(c.run({}), rig::kHeader + alsoFound, "Error: no compatible device found.\n" + rig::kHint, 1);

  auto& genuine = addPad(c, keyboardA());
  // Beside a listed pad, the altered one is named as a device that no
  // family takes.
  c.expect(c.run({}),
           rig::kHeader + heading(1, c.path(1)) + kKeyA + kStaticBlue + "\n" + alsoFound,
           "", 0);
  expectPad(c, "altered pad", odd, {}, keyboardA());
  expectPad(c, "genuine pad", genuine, query(), keyboardA());
});

// Every command, confirmed: the rows it shows, the exact packets, the image
// the pad ends with.
struct Change {
  const char* name;
  std::vector<std::string> args;
  std::string card;  // the fields after the heading
  std::string rows;
  Image after;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"xfkey-key", {"key", "ctrl+shift+b"}, kKeyA,
       "  key: a -> b\n  modifiers: none -> ctrl,shift\n", with(keyboardA(), {{2, 0x03}, {4, 0x05}})},
      {"xfkey-trigger", {"trigger", "release"}, kKeyA, "  trigger: press -> release\n",
       with(keyboardA(), {{1, 0x02}})},
      {"xfkey-mouse", {"mouse", "left+middle", "--x", "10", "--y", "-3"}, kKeyA,
       "  action: keyboard a (press) -> mouse left+middle (x=10, y=-3, wheel=0)\n",
       with(keyboardA(), {{0, 0x01}, {1, 0x05}, {2, 0x0a}, {3, 0xfd}, {4, 0x00}})},
      {"xfkey-media", {"media", "volumeup"}, kKeyA, "  action: keyboard a (press) -> media volumeup (0x00e9)\n",
       with(keyboardA(), {{0, 0x02}, {1, 0xe9}, {2, 0x00}, {3, 0x00}, {4, 0x00}})},
      {"xfkey-macro", {"macro", "a,b,c", "--interval", "20", "--repeat", "2"}, kKeyA,
       "  action: keyboard a (press) -> multi a,b,c (interval=20 ms, repeat=2)\n",
       with(keyboardA(), {{0, 0x03}, {1, 0x00}, {2, 0x14}, {3, 0x02}, {4, 0x03}, {5, 0x04}, {6, 0x05}, {7, 0x06}})},
      {"xfkey-rgb", {"rgb", "breathe", "ff8000"}, kStaticBlue,
       "  lighting: static -> breathe\n  colour: #0000FF -> #FF8000\n",
       with(keyboardA(), {{124, 0x03}, {125, 0xff}, {126, 0x80}, {127, 0x00}})},
  };
  return all;
}

struct ChangeScenarios {
  ChangeScenarios() {
    for (const Change& change : changes()) {
      rig::Scenario(change.name, [&change](rig::Context& c) {
        auto& pad = addPad(c, keyboardA());
        c.expect(c.run(change.args), rig::kHeader + heading(1, c.path(0)) + change.card + "Changes:\n" + change.rows + kSaved,
                 "", 0);
        expectPad(c, "pad", pad, confirmedWrite(change.after), change.after);
      });
    }
  }
} changeScenarios;

const rig::Scenario noChange("xfkey-no-change-no-write", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA());
  c.expect(c.run({"key", "a"}),
           rig::kHeader + heading(1, c.path(0)) + kKeyA + "No changes needed.\nNo settings write sent.\n", "", 0);
  expectPad(c, "pad", pad, query(), keyboardA());
});

const std::string kKeyB = "Changes:\n  key: a -> b\n";

// The pad echoes every packet and the commit, then reads back its old image.
const rig::Scenario keepsOld("xfkey-readback-mismatch", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA());
  pad.keepImageOnCommit = true;
  c.expect(c.run({"key", "b"}), rig::kHeader + heading(1, c.path(0)) + kKeyA + kKeyB + kUncertain,
           "Error: post-commit configuration differs from intended bytes; no rollback, "
           "persistence unverified.\n" +
               rig::kHint,
           1);
  expectPad(c, "pad", pad, confirmedWrite(with(keyboardA(), {{4, 0x05}})), keyboardA());
});

// Counts the vendor requests with one command byte and strikes the n-th.
rig::FaultRule onRequest(std::uint8_t command, int n, rig::Fault fault) {
  return [=, seen = 0](const rig::Transfer& t) mutable {
    if (t.endpoint != sim::kXfkeyOutEndpoint || t.out.size() < 2 || t.out[1] != command) return rig::Fault::None;
    return ++seen == n ? fault : rig::Fault::None;
  };
}

// The pad takes the first write packet and answers it, takes the second and
// never answers again.
const rig::Scenario silent("xfkey-silent-after-first-write-packet", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA(), onRequest(0x02, 2, rig::Fault::Mute));
  const Image next = with(keyboardA(), {{4, 0x05}});
  c.expect(c.run({"key", "b"}), rig::kHeader + heading(1, c.path(0)) + kKeyA + kKeyB + kUncertain,
           "Error: write-2: i/o timeout; no further commands.\n" + rig::kHint, 1);
  std::vector<Bytes> sent = query();
  sent.push_back(writePackets(next)[0]);
  sent.push_back(writePackets(next)[1]);
  expectPad(c, "pad", pad, sent, keyboardA());
});

// The pad is pulled after the card was shown, as the first write packet
// reaches it: that packet was handed to the kernel, so the tool cannot say
// that nothing changed, and says so.
const rig::Scenario pulled("xfkey-unplugged-at-first-write-packet", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA(), onRequest(0x02, 1, rig::Fault::Unplug));
  c.expect(c.run({"key", "b"}), rig::kHeader + heading(1, c.path(0)) + kKeyA + kKeyB + kUncertain,
           "Error: write-1: i/o timeout; no further commands.\n" + rig::kHint, 1);
  expectPad(c, "pad", pad, query(), keyboardA());
});

const rig::Scenario twoPads("xfkey-two-pads", [](rig::Context& c) {
  auto& first = addPad(c, keyboardA());
  auto& second = addPad(c, keyboardA());
  c.expect(c.run({}),
           rig::kHeader + heading(1, c.path(0)) + kKeyA + kStaticBlue + "\n" + heading(2, c.path(1)) + kKeyA +
               kStaticBlue,
           "", 0);
  c.expect(c.run({"key", "b"}), rig::kHeader,
           "Error: multiple compatible devices connected; specify --device <N>:\n"
           "  --device 1  XFKEY One Key Max (0112) (USB path " + c.path(0) + ")\n"
           "  --device 2  XFKEY One Key Max (0112) (USB path " + c.path(1) + ")\n" +
               rig::kHint,
           1);
  const Image next = with(keyboardA(), {{4, 0x05}});
  c.expect(c.run({"key", "b", "--device", "2"}), rig::kHeader + heading(2, c.path(1)) + kKeyA + kKeyB + kSaved, "", 0);
  c.expect(c.run({"key", "b", "--device", "3"}), rig::kHeader,
           "Error: device 3 not found (2 compatible device(s) connected).\n" + rig::kHint, 1);
  expectPad(c, "first pad", first, query(), keyboardA());
  std::vector<Bytes> secondRequests = query();
  for (const Bytes& r : confirmedWrite(next)) secondRequests.push_back(r);
  expectPad(c, "second pad", second, secondRequests, next);
});


// The kernel lists 1-10 before 1-2; the tool numbers by USB path as a
// person reads it, so the pad on port 2 is device 1 everywhere.
const rig::Scenario ordered("xfkey-numbered-by-usb-path", [](rig::Context& c) {
  auto& tenth = addPad(c, keyboardA(), nullptr, 9);
  auto& second = addPad(c, with(keyboardA(), {{4, 0x05}}), nullptr, 1);
  const std::string keyB = "  Key        b\n  On         press\n";
  c.expect(c.run({}),
           rig::kHeader + heading(1, c.path(1)) + keyB + kStaticBlue + "\n" + heading(2, c.path(0)) + kKeyA +
               kStaticBlue,
           "", 0);
  const Image next = with(keyboardA(), {{4, 0x06}});
  c.expect(c.run({"key", "c", "--device", "1"}),
           rig::kHeader + heading(1, c.path(1)) + keyB + "Changes:\n  key: b -> c\n" + kSaved, "", 0);
  expectPad(c, "pad on 1-10", tenth, query(), keyboardA());
  std::vector<Bytes> secondRequests = query();
  for (const Bytes& r : confirmedWrite(next)) secondRequests.push_back(r);
  expectPad(c, "pad on 1-2", second, secondRequests, next);
});

// Another program holds the pad's vendor node: the run stops before a byte
// is sent, as it does for a SayoDevice pad.
const rig::Scenario lockHeld("xfkey-lock-held", [](rig::Context& c) {
  auto& pad = addPad(c, keyboardA());
  int held = -1;
  c.onPlugged = [&] {
    const std::string node = rig::hidrawNode(c.path(0), 3);
    held = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    c.check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "lock " + node);
  };
  const rig::Ran ran = c.run({"key", "b"});
  if (held >= 0) ::close(held);
  c.onPlugged = nullptr;
  c.equal("standard error", "Error: another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished.\n" + rig::kHint, ran.err);
  c.equal("exit status", "1", std::to_string(ran.status));
  expectPad(c, "pad", pad, {}, keyboardA());
});

}  // namespace

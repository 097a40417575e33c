// CH57x pads through the real kernel: the 8890 over usbfs, where the tool
// takes interface 1 from the kernel and gives it back, and the K884x over
// the hidraw node that usbhid made for its interface 0.
#include <fcntl.h>
#include <cstdlib>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/xfkey_pad.h"

namespace {

using rig::Bytes;

Bytes report(std::initializer_list<std::uint8_t> head, std::initializer_list<std::pair<std::size_t, std::uint8_t>> at = {},
             std::size_t size = 64) {
  Bytes r(size, 0);
  std::copy(head.begin(), head.end(), r.begin());
  for (auto [index, value] : at) r[index] = value;
  return r;
}

// As the K884x receives a written report: the 64 bytes and a trailing 0.
Bytes onHidraw(Bytes r) {
  r.push_back(0);
  return r;
}

std::string listed(const std::vector<Bytes>& reports) {
  std::string out;
  for (const Bytes& r : reports) out += rig::hex(r) + "\n";
  return out;
}

const std::string kWriteOnly = "  Settings   Write-only (not readable over USB)\n";
const std::string kUnverified = "The pad cannot report its settings, so the change could not be read back.\n";

std::string card8890(int number, const std::string& path) {
  return fmt::format(
      "[{}] CH57x Macropad (1189:8890)\n"
      "  USB path   {}\n"
      "  Supports   key, mouse, media, macro, led\n"
      "{}"
      "  Input hex  03{}\n",
      number, path, kWriteOnly, std::string(128, '0'));
}

// Three keys and a knob, FE dialect: key1 ctrl+a, key2 volume up, key3
// unbound, the knob turning the volume and muting on a press.
sim::K884xPad& addK884x(rig::Context& c) {
  auto pad = std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0);
  pad->bindStrokes(1, 1, {{0x01, 0x04}});
  pad->bindMedia(1, 2, 0x00e9);
  pad->bindMedia(1, 16, 0x00ea);
  pad->bindMedia(1, 17, 0x00e2);
  pad->bindMedia(1, 18, 0x00e9);
  return c.add(std::move(pad));
}

std::string cardK884x(int number, const std::string& path) {
  return fmt::format(
      "[{}] CH57x Macropad (514c:8840)\n"
      "  USB path   {}\n"
      "  Layout     3 keys, 1 knob\n"
      "  Supports   key, mouse, media, macro, led\n"
      "  key1       ctrl+a\n"
      "  key2       media volumeup (0x00e9)\n"
      "  key3       none\n"
      "  knob1      left: media volumedown (0x00ea), press: media mute (0x00e2), right: media volumeup (0x00e9)\n",
      number, path);
}

// The two queries of every K884x probe, layout then settings of layer 1.
std::vector<Bytes> k884xProbe() {
  return {onHidraw(report({0x03, 0xfb, 0xfb, 0xfb})), onHidraw(report({0x03, 0xfa, 0x0f, 0x03, 0x01}))};
}

const rig::Scenario inspect8890("ch57-8890-inspect", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::Ch578890Pad>());
  c.expect(c.run({}), rig::kHeader + card8890(1, c.path(0)), "", 0);
  c.equal("reports on endpoint 0x02", "", listed(pad.received()));
});

// Each write first sends 64 zero bytes, then the binding framed by start and
// end reports.
const rig::Scenario key8890("ch57-8890-key", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::Ch578890Pad>());
  c.expect(c.run({"key", "key2", "ctrl+shift+a"}),
           rig::kHeader + card8890(1, c.path(0)) + "Changes:\n  key2: write-only -> ctrl+shift+a\n" +
               "Settings saved to CH57x Macropad.\n" + kUnverified,
           "", 0);
  c.equal("reports on endpoint 0x02",
          listed({Bytes(64, 0), report({0x03, 0xfe, 0x01, 0x01, 0x01}), report({0x03, 0x02, 0x11, 0x01}),
                  report({0x03, 0x02, 0x11, 0x01, 0x01, 0x03, 0x04}), report({0x03, 0xaa, 0xaa})}),
          listed(pad.received()));
});

const rig::Scenario led8890("ch57-8890-led", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::Ch578890Pad>());
  c.expect(c.run({"led", "reactive"}),
           rig::kHeader + card8890(1, c.path(0)) + "Changes:\n  led: write-only -> reactive\n" +
               "Settings saved to CH57x Macropad.\n" + kUnverified,
           "", 0);
  c.equal("reports on endpoint 0x02",
          listed({Bytes(64, 0), report({0x03, 0xa1, 0x01}), report({0x03, 0xb0, 0x18, 0x01}), report({0x03, 0xaa, 0xa1})}),
          listed(pad.received()));
});

const rig::Scenario inspectK884x("ch57-k884x-inspect", [](rig::Context& c) {
  auto& pad = addK884x(c);
  c.expect(c.run({}), rig::kHeader + cardK884x(1, c.path(0)), "", 0);
  c.equal("reports to interface 0", listed(k884xProbe()), listed(pad.received()));
});

const rig::Scenario keyK884x("ch57-k884x-key", [](rig::Context& c) {
  auto& pad = addK884x(c);
  c.expect(c.run({"key", "key1", "shift+b"}),
           rig::kHeader + cardK884x(1, c.path(0)) + "Changes:\n  key1: ctrl+a -> shift+b\n" +
               "Settings saved to CH57x Macropad.\n",
           "", 0);
  const Bytes data = report({0x03, 0xfe, 0x01, 0x01, 0x01}, {{10, 0x01}, {11, 0x02}, {12, 0x05}});
  std::vector<Bytes> want = k884xProbe();
  for (const Bytes& r : {data, report({0x03, 0xaa, 0xaa}), report({0x03, 0xfd, 0xfe, 0xff}), report({0x03, 0xaa, 0xaa})}) {
    want.push_back(onHidraw(r));
  }
  // The settings query once more, to read the binding back.
  want.push_back(k884xProbe()[1]);
  c.equal("reports to interface 0", listed(want), listed(pad.received()));
  const Bytes written = onHidraw(data);
  c.equal("key1 record", rig::hex(Bytes(written.begin() + 4, written.end())), rig::hex(pad.record(1, 1)));
});

// All three kinds of pad at once, listed by USB path.
const rig::Scenario everyFamily("mixed-pads-inspect", [](rig::Context& c) {
  auto xfkey = std::make_unique<sim::XfkeyPad>();
  xfkey->image[0] = 0x02;  // media mute
  xfkey->image[1] = 0xe2;
  xfkey->image[124] = 0x06;  // off
  c.add(std::move(xfkey));
  c.add(std::make_unique<sim::Ch578890Pad>());
  addK884x(c);
  c.expect(c.run({}),
           fmt::format("{}[1] XFKEY One Key Max (0112)\n"
                       "  USB path   {}\n"
                       "  Supports   key, trigger, mouse, media, macro, rgb\n"
                       "  Action     media mute (0x00e2)\n"
                       "  Mode       off\n"
                       "  Colour     #000000\n"
                       "\n{}\n{}",
                       rig::kHeader, c.path(0), card8890(2, c.path(1)), cardK884x(3, c.path(2))),
           "", 0);
});


// The pad stalls the second report: usbfs reports the stall, the tool must
// say the pad may be half written, and the interface goes back to the kernel.
const rig::Scenario stall8890("ch57-8890-stall-mid-write", [](rig::Context& c) {
  auto model = std::make_unique<sim::Ch578890Pad>();
  model->stallOutAt = 3;  // the initialisation packet, report 1, then this
  auto& pad = c.add(std::move(model));
  c.expect(c.run({"key", "key2", "ctrl+shift+a"}),
           rig::kHeader + card8890(1, c.path(0)) + "Changes:\n  key2: write-only -> ctrl+shift+a\n" +
               "Device state uncertain. A submitted write can still complete.\n"
               "Stop. No automatic retry or rollback.\n",
           "Error: write report 2: broken pipe.\n" + rig::kHint, 1);
  c.equal("reports on endpoint 0x02", listed({Bytes(64, 0), report({0x03, 0xfe, 0x01, 0x01, 0x01})}),
          listed(pad.received()));
});

// A pad that tells its layout but not its bindings: the settings read waits
// out its one second on the real node and the card says write-only.
const rig::Scenario silentK884x("ch57-k884x-settings-unanswered", [](rig::Context& c) {
  auto& pad = addK884x(c);
  pad.settingsReplyLimit = 0;
  c.expect(c.run({}),
           fmt::format("{}[1] CH57x Macropad (514c:8840)\n"
                       "  USB path   {}\n"
                       "  Layout     3 keys, 1 knob\n"
                       "  Supports   key, mouse, media, macro, led\n"
                       "{}",
                       rig::kHeader, c.path(0), kWriteOnly),
           "", 0);
  c.equal("reports to interface 0", listed(k884xProbe()), listed(pad.received()));
});


// A twelve-key, four-knob pad of the FD dialect: 25 slot replies in a row
// through hidraw's buffer, and entry-list reports.
const rig::Scenario fdK884x("ch57-k884x-fd-key-and-mouse", [](rig::Context& c) {
  auto model = std::make_unique<sim::K884xPad>(0x8850, 12, 4, 11);
  model->bindStrokes(1, 1, {{0x00, 0x04}});
  model->bindStrokes(1, 12, {{0x02, 0x73}});
  model->bindMedia(1, 13, 0x00ea);
  auto& pad = c.add(std::move(model));
  auto card = [&](const std::string& key2, const std::string& knob4Left) {
    std::string keys;
    for (int k = 2; k <= 11; ++k) keys += fmt::format("  {:<10} {}\n", "key" + std::to_string(k), k == 2 ? key2 : "none");
    return fmt::format(
        "{}[1] CH57x Macropad (514c:8850)\n"
        "  USB path   {}\n"
        "  Layout     12 keys, 4 knobs\n"
        "  Supports   key, mouse, media, macro, led\n"
        "  key1       a\n"
        "{}"
        "  key12      shift+f24\n"
        "  knob1      left: none, press: none, right: none\n"
        "  knob2      left: none, press: none, right: none\n"
        "  knob3      left: none, press: none, right: none\n"
        "  knob4      left: {}, press: none, right: none\n",
        rig::kHeader, c.path(0), keys, knob4Left);
  };
  c.expect(c.run({"key", "knob4-left", "ctrl+shift+a"}),
           card("none", "media volumedown (0x00ea)") +
               "Changes:\n  knob4-left: media volumedown (0x00ea) -> ctrl+shift+a\n"
               "Settings saved to CH57x Macropad.\n",
           "", 0);
  c.expect(c.run({"mouse", "key2", "left"}),
           card("none", "ctrl+shift+a") +
               "Changes:\n  key2: none -> mouse left (x=0, y=0, wheel=0)\n"
               "Settings saved to CH57x Macropad.\n",
           "", 0);
  const Bytes layout = onHidraw(report({0x03, 0xfb, 0xfb, 0xfb}));
  const Bytes settings = onHidraw(report({0x03, 0xfa, 0x19, 0x00, 0x01}));
  const Bytes knob = report({0x03, 0xfd, 0x0d, 0x01, 0x01}, {{6, 3}, {9, 0xf1}, {12, 0xf2}, {15, 0x04}});
  const Bytes click = report({0x03, 0xfd, 0x02, 0x01, 0x03, 0x01, 0x04}, {{12, 0x01}});
  const Bytes commit = onHidraw(report({0x03, 0xfd, 0xfe, 0xff}));
  c.equal("reports to interface 0",
          listed({layout, settings, onHidraw(knob), commit, settings, layout, settings, onHidraw(click), commit, settings}),
          listed(pad.received()));
});

// Slots that other software filled with right-hand modifiers read back by
// name, and a modifier-only stroke keeps its place in the sequence.
const rig::Scenario rightHandK884x("ch57-k884x-right-hand-modifiers", [](rig::Context& c) {
  auto model = std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0);
  model->bindStrokes(1, 1, {{0x10, 0x04}});
  model->bindStrokes(1, 2, {{0x11, 0x04}});
  model->bindStrokes(1, 3, {{0x20, 0x00}, {0x00, 0x05}});
  auto& pad = c.add(std::move(model));
  const std::string card = fmt::format(
      "{}[1] CH57x Macropad (514c:8840)\n"
      "  USB path   {}\n"
      "  Layout     3 keys, 1 knob\n"
      "  Supports   key, mouse, media, macro, led\n"
      "  key1       rctrl+a\n"
      "  key2       ctrl+rctrl+a\n"
      "  key3       rshift,b\n"
      "  knob1      left: none, press: none, right: none\n",
      rig::kHeader, c.path(0));
  c.expect(c.run({}), card, "", 0);
  c.expect(c.run({"key", "key2", "f13"}),
           card + "Changes:\n  key2: ctrl+rctrl+a -> f13\nSettings saved to CH57x Macropad.\n", "", 0);
  const Bytes record = pad.record(1, 2);
  c.equal("key2 record", rig::hex(Bytes{0x01, 0, 0, 0, 0, 0, 0x01, 0x00, 0x68}),
          rig::hex(Bytes(record.begin(), record.begin() + 9)));
});

// An FD pad would merge ctrl,a into ctrl+a: refused after the probe, before
// any report of the write.
const rig::Scenario modifierOnlyFD("ch57-k884x-fd-modifier-only-stroke", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::K884xPad>(0x8850, 12, 4, 11));
  c.expect(c.run({"macro", "key1", "ctrl,a"}), rig::kHeader,
           "Error: stroke 1 (ctrl) holds modifiers only, and this pad's reports would merge "
           "it into the stroke after it; write ctrl+a to press them together, or make it the "
           "last stroke.\n" + rig::kHint,
           1);
  c.equal("reports to interface 0",
          listed({onHidraw(report({0x03, 0xfb, 0xfb, 0xfb})), onHidraw(report({0x03, 0xfa, 0x19, 0x00, 0x01}))}),
          listed(pad.received()));
});

// Another program holds the K884x pad's node: the run stops before a byte
// is sent, as it does for a SayoDevice pad.
const rig::Scenario lockHeldK884x("ch57-k884x-lock-held", [](rig::Context& c) {
  auto& pad = addK884x(c);
  int held = -1;
  c.onPlugged = [&] {
    const std::string node = rig::hidrawNode(c.path(0), 0);
    held = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    c.check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "lock " + node);
  };
  const rig::Ran ran = c.run({"key", "key1", "b"});
  if (held >= 0) ::close(held);
  c.onPlugged = nullptr;
  c.equal("standard error", "Error: another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished.\n" + rig::kHint, ran.err);
  c.equal("exit status", "1", std::to_string(ran.status));
  c.equal("reports to interface 0", "", listed(pad.received()));
});

// A pad that takes the reports and keeps its old bindings: the settings
// query after the write shows it, so the run ends uncertain and names what
// the pad holds; the next inspection still shows the old binding.
const rig::Scenario forgetfulK884x("ch57-k884x-acknowledges-and-forgets", [](rig::Context& c) {
  auto& pad = addK884x(c);
  pad.forgetsWrites = true;
  c.expect(c.run({"key", "key1", "shift+b"}),
           rig::kHeader + cardK884x(1, c.path(0)) + "Changes:\n  key1: ctrl+a -> shift+b\n" +
               "Device state uncertain. A submitted write can still complete.\n"
               "Stop. No automatic retry or rollback.\n",
           "Error: the pad reads back other settings than were written; no retry or rollback\n"
           "key1: the pad holds ctrl+a, not shift+b\n" +
               rig::kHint,
           1);
  c.expect(c.run({}), rig::kHeader + cardK884x(1, c.path(0)), "", 0);
});

// Another program holds the 8890's usbfs node: the run is refused before
// its first request, so the pad is not even asked its report descriptor or
// an input report (the kernel asks the descriptor itself when it binds).
const rig::Scenario lockHeld8890("ch57-8890-lock-held", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::Ch578890Pad>());
  auto toolRequests = [&] {
    int n = 0;
    for (const rig::Transfer& t : c.pad(0).log) {
      if (t.endpoint != 0) continue;
      const bool descriptor = t.setup.bmRequestType == 0x81 && t.setup.bRequest == 6 && t.setup.wValue == 0x2200;
      const bool input = t.setup.bmRequestType == 0xa1 && t.setup.bRequest == 1;
      if (descriptor || input) ++n;
    }
    return n;
  };
  c.equal("help exit status", "0", std::to_string(c.run({"--help"}).status));
  const int kernelOnly = toolRequests();
  int held = -1;
  c.onPlugged = [&] {
    auto attribute = [&](const std::string& name) {
      std::string text;
      const int fd = ::open(("/sys/bus/usb/devices/" + c.path(0) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[16] = {};
      if (fd >= 0 && ::read(fd, buffer, sizeof buffer - 1) > 0) text = buffer;
      if (fd >= 0) ::close(fd);
      return std::atoi(text.c_str());
    };
    const std::string node = fmt::format("/dev/bus/usb/{:03d}/{:03d}", attribute("busnum"), attribute("devnum"));
    held = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    c.check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "lock " + node);
  };
  const rig::Ran ran = c.run({"key", "key1", "b"});
  if (held >= 0) ::close(held);
  c.onPlugged = nullptr;
  c.equal("standard error",
          "Error: another tessapad run or another program is using this pad (lock usbfs node: resource temporarily "
          "unavailable); try again when it has finished.\n" + rig::kHint,
          ran.err);
  c.equal("exit status", "1", std::to_string(ran.status));
  c.equal("requests of the tool", "0", std::to_string(toolRequests() - 2 * kernelOnly));
  c.equal("reports on endpoint 0x02", "", listed(pad.received()));
});

}  // namespace

// SayoDevice pads through the real kernel: usbhid binds the vendor
// interface 1 and makes its hidraw node, through which the 64-byte reports
// (report ID included) go out on interrupt OUT 0x02 and come back on IN
// 0x82.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "rig.h"
#include "sayo_writes.h"
#include "sim/models/sayo_pad.h"

namespace {

using rig::Bytes;

Bytes v2Query(std::uint8_t command, std::uint8_t index) {
  Bytes r(64, 0);
  r[0] = 0x21;
  r[1] = 0x12;
  r[4] = 0x04;
  r[6] = command;
  r[7] = index;
  sim::sayoSignV2(r);
  return r;
}

// The model's own conversation, without the tool: one query out, the
// record back whole, as the tool will see it.
const rig::Scenario modelOverHidraw("sayo-model-over-hidraw", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  if (!c.plugAll()) return;
  const std::string node = rig::hidrawNode(c.path(0), 1);
  c.check(!node.empty(), "no hidraw node for interface 1");
  const int fd = node.empty() ? -1 : ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    const Bytes query = v2Query(0x10, 2);
    c.check(::write(fd, query.data(), query.size()) == 64, "write of the key query");
    pollfd p{fd, POLLIN, 0};
    Bytes reply(64, 0);
    if (::poll(&p, 1, 1000) == 1) {
      reply.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, reply.data(), reply.size()))));
    } else {
      c.fail("no reply within 1 s");
    }
    c.equal("key record 2", rig::hex(pad.keyRecords()[2]), rig::hex(reply));
    ::close(fd);
  }
  c.unplugAll();
  c.equal("reports on endpoint 0x02", rig::hex(v2Query(0x10, 2)),
          pad.received().empty() ? "" : rig::hex(pad.received().back()));
});

}  // namespace

namespace {

sim::SayoSlot stroke(std::uint8_t modifiers, std::uint8_t usage) { return {0, {modifiers, usage, 0, 0}}; }
sim::SayoSlot media(std::uint8_t code) { return {3, {code, 0, 0, 0}}; }

// Key types 0, 0, 1, 2, 0: key1, a knob (press, left, right), key2, whose
// layer 2 holds key2Layer2.
void knobBetweenKeys(sim::SayoPad& pad, sim::SayoSlot key2Layer2 = {}) {
  pad.setKeys({{0, {stroke(0x01, 0x04)}}, {0, {media(8)}}, {1, {media(11)}}, {2, {media(10)}},
               {0, {sim::SayoSlot{2, {0x01, 0, 0, 0}}, key2Layer2}}});
  pad.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{0, 0, 0x00, 0x80, 0xFF}));
}

std::string card(const std::string& heading, const std::string& path, const std::string& key2,
                 const std::string& mode, const std::string& colour) {
  return fmt::format(
      "[1] {}\n"
      "  USB path   {}\n"
      "  Layout     2 keys, 1 knob\n"
      "  Supports   key, mouse, media, macro, rgb, firmware\n"
      "  key1       ctrl+a\n"
      "  key2       {}\n"
      "  knob1      left: media volumedown (0x00ea), press: media mute (0x00e2), right: media volumeup (0x00e9)\n"
      "  Mode       {}\n"
      "  Colour     {}\n",
      heading, path, key2, mode, colour);
}

const std::string kMouseLeft = "mouse left (x=0, y=0, wheel=0)";

std::string listed(const std::vector<Bytes>& reports) {
  std::string out;
  for (const Bytes& r : reports) out += rig::hex(r) + "\n";
  return out;
}

Bytes v1Packet(std::initializer_list<std::uint8_t> head) {
  Bytes r(64, 0);
  std::copy(head.begin(), head.end(), r.begin());
  sim::sayoSignV1(r);
  return r;
}

// What every second-generation probe of the five-record pad sends: six key
// queries (the sixth meets the end of the list), the lighting, the info.
std::vector<Bytes> probeV2() {
  std::vector<Bytes> out;
  for (std::uint8_t i = 0; i <= 5; ++i) out.push_back(v2Query(0x10, i));
  out.push_back(v2Query(0x11, 0));
  out.push_back(v2Query(0x00, 0));
  return out;
}

// The product string is the device's own text: it reaches the card escaped.
const rig::Scenario inspectV2("sayo-v2-inspect", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C);
  model->productName = "";
  knobBetweenKeys(*model);
  c.add(std::move(model));
  c.expect(c.run({}), rig::kHeader + card("SayoDevice 2x3P (8089:000c)", c.path(0), kMouseLeft, "static", "#0080FF"),
           "", 0);
  c.equal("reports on endpoint 0x02", listed(probeV2()), listed(rig::outData(c.pad(0).log, 0x02)));
});

// A newline, an escape character and a backslash with an "n": each reads
// apart on the card.
const rig::Scenario inspectV1("sayo-v1-inspect", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V1, 0x0003);
  model->productName = "Pad\n\x1b[31mred\\n";
  knobBetweenKeys(*model);
  c.add(std::move(model));
  c.expect(c.run({}),
           rig::kHeader + card("Pad\\n\\x1b[31mred\\\\n (8089:0003)", c.path(0), kMouseLeft, "static", "#0080FF"),
           "", 0);
  std::vector<Bytes> want = {v1Packet({0x02, 0x00, 0x00})};
  for (std::uint8_t i = 0; i <= 5; ++i) want.push_back(v1Packet({0x02, 0x16, 0x2E, 0x00, i}));
  want.push_back(v1Packet({0x02, 0x10, 0x35, 0x00, 0x00}));
  c.equal("reports on endpoint 0x02", listed(want), listed(rig::outData(c.pad(0).log, 0x02)));
});

const rig::Scenario inspectBoot("sayo-bootloader-inspect", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::Bootloader, 0x0007);
  model->modelCode = 0x0110;
  model->firmwareVersion = 0x0009;
  c.add(std::move(model));
  c.expect(c.run({}),
           rig::kHeader + fmt::format("[1] Bootloader (8089:0007)\n"
                                      "  USB path   {}\n"
                                      "  Layout     Bootloader recovery mode\n"
                                      "  Model      0x0110, version 9 (0x0009), CHECK_FW reply 02 00 00 00 09 01 10 00\n"
                                      "  Supports   firmware\n"
                                      "  Settings   Bootloader mode - run \"tessapad firmware update --device 1\" to "
                                      "recover\n",
                                      c.path(0)),
           "", 0);
  // A settings command is refused once the probe has told the bootloader.
  c.expect(c.run({"key", "key1", "a"}), rig::kHeader,
           "Error: Bootloader (8089:0007) is in bootloader mode, run \"tessapad firmware "
           "update --device 1\" to recover.\n" +
               rig::kHint,
           1);
  c.equal("reports on endpoint 0x02", listed({v1Packet({0x02, 0x00, 0x00}), v1Packet({0x02, 0x01, 0x00})}) +
                                          listed({v1Packet({0x02, 0x00, 0x00}), v1Packet({0x02, 0x01, 0x00})}),
          listed(rig::outData(c.pad(0).log, 0x02)));
});

// key2 without a layer: layer slots 1 and 2 of record 4 change, every other
// byte of the record goes back as the pad gave it to the probe, which is
// not asked for it again, and the save follows.
const rig::Scenario keyV2("sayo-v2-key", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C);
  knobBetweenKeys(*model);
  Bytes written = model->keyRecords()[4];
  auto& pad = c.add(std::move(model));
  for (std::size_t at : {24u, 32u}) {
    std::fill(written.begin() + static_cast<std::ptrdiff_t>(at), written.begin() + static_cast<std::ptrdiff_t>(at + 8), 0);
    written[at + 4] = 0x01;
    written[at + 5] = 0x05;
  }
  sim::sayoSignV2(written);

  c.expect(c.run({"key", "key2", "ctrl+b"}),
           rig::kHeader + card("SayoDevice (8089:000c)", c.path(0), kMouseLeft, "static", "#0080FF") +
               "Changes:\n  key2: " + kMouseLeft + " -> ctrl+b\n  key2 (layer 2): none -> ctrl+b\n"
               "Settings saved to SayoDevice.\n",
           "", 0);
  std::vector<Bytes> want = probeV2();
  want.push_back(written);
  want.push_back(v2Query(0x0D, 0));
  want.push_back(v2Query(0x10, 4));  // the record read back
  c.equal("reports on endpoint 0x02", listed(want), listed(rig::outData(c.pad(0).log, 0x02)));
  c.equal("record 4", rig::hex(written), rig::hex(pad.keyRecords()[4]));
  c.check(pad.saves() == 1, "one save");
  c.expect(c.run({}), rig::kHeader + card("SayoDevice (8089:000c)", c.path(0), "ctrl+b", "static", "#0080FF"), "", 0);
});

// A binding written without a layer is copied into layer 2: the rows show
// what layer 2 held being replaced, and a later command naming layer 2
// reads it back as they said.
const rig::Scenario defaultOverLayer2("sayo-v2-default-layer-over-layer-2", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C);
  knobBetweenKeys(*model, stroke(0, 0x06));
  auto& pad = c.add(std::move(model));

  c.expect(c.run({"key", "key2", "ctrl+b"}),
           rig::kHeader + card("SayoDevice (8089:000c)", c.path(0), kMouseLeft, "static", "#0080FF") +
               "Changes:\n  key2: " + kMouseLeft + " -> ctrl+b\n  key2 (layer 2): c -> ctrl+b\n"
               "Settings saved to SayoDevice.\n",
           "", 0);
  c.check(pad.slot(4, 1) == stroke(0x01, 0x05) && pad.slot(4, 2) == stroke(0x01, 0x05), "layers 1 and 2 hold ctrl+b");
  c.check(pad.slot(1, 2) == sim::SayoSlot{} && pad.slot(4, 3) == sim::SayoSlot{}, "other slots untouched");
  c.expect(c.run({}), rig::kHeader + card("SayoDevice (8089:000c)", c.path(0), "ctrl+b", "static", "#0080FF"), "", 0);
  c.expect(c.run({"key", "key2", "ctrl+b", "--layer", "2"}),
           rig::kHeader + card("SayoDevice (8089:000c)", c.path(0), "ctrl+b", "static", "#0080FF") +
               "Changes:\n  key2 (layer 2): ctrl+b -> ctrl+b\nSettings saved to SayoDevice.\n",
           "", 0);
  c.check(pad.saves() == 2, "two saves");
});

// A three-stroke slot would press ctrl with a: refused after the probe,
// before any record is read for the write.
const rig::Scenario modifierOnlyFirstOfThree("sayo-v2-modifier-only-first-of-three", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C);
  knobBetweenKeys(*model);
  auto& pad = c.add(std::move(model));
  c.expect(c.run({"macro", "key2", "ctrl,a,b"}), rig::kHeader,
           "Error: stroke 1 (ctrl) holds modifiers only, and a SayoDevice 3-stroke binding "
           "would merge it into the stroke after it; write ctrl+a,b to press them together.\n" + rig::kHint,
           1);
  c.equal("reports on endpoint 0x02", listed(probeV2()), listed(rig::outData(c.pad(0).log, 0x02)));
  c.check(pad.saves() == 0, "no save");
});

// A lighting change rewrites one record per key record, then saves; each
// record but record 0, which the probe read, is read just before it.
const rig::Scenario rgbV1("sayo-v1-rgb", [](rig::Context& c) {
  auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V1, 0x0004);
  knobBetweenKeys(*model);
  auto& pad = c.add(std::move(model));
  c.expect(c.run({"rgb", "breathe", "ff8000"}),
           rig::kHeader + card("SayoDevice (8089:0004)", c.path(0), kMouseLeft, "static", "#0080FF") +
               "Changes:\n  lighting: static -> breathe\n  colour: #0080FF -> #FF8000\nSettings saved to SayoDevice.\n",
           "", 0);
  const std::vector<Bytes> sent = rig::outData(c.pad(0).log, 0x02);
  c.check(sent.size() == 8 + 4 + 5 + 1 + 5,
          "probe, four records read, five written, the save, five read back: " + std::to_string(sent.size()));
  c.equal("save", rig::hex(v1Packet({0x02, 0x04, 0x02, 0x72, 0x96})),
          sent.size() < 6 ? "" : rig::hex(sent[sent.size() - 6]));
  c.equal("last read back", rig::hex(v1Packet({0x02, 0x10, 0x35, 0x00, 0x04})), sent.empty() ? "" : rig::hex(sent.back()));
  for (int i = 0; i < 5; ++i) c.check(pad.light(i) == sim::SayoLight{2, 0, 0xFF, 0x80, 0x00}, fmt::format("light {}", i));
  c.expect(c.run({}), rig::kHeader + card("SayoDevice (8089:0004)", c.path(0), kMouseLeft, "breathe", "#FF8000"), "",
           0);
});

// Another program holds the node: the run stops before a byte is sent.
const rig::Scenario lockHeld("sayo-lock-held", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000A));
  int held = -1;
  c.onPlugged = [&] {
    const std::string node = rig::hidrawNode(c.path(0), 1);
    held = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    c.check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "lock " + node);
  };
  c.expect(c.run({"key", "key1", "a"}),
           rig::kHeader + fmt::format("[1] SayoDevice (8089:000a)\n"
                                      "  USB path   {}\n"
                                      "  Status     refused\n"
                                      "  Descriptor bytes\n             29\n"
                                      "  Descriptor hex\n             {}\n",
                                      c.path(0), rig::hex(sim::sayoV2ReportDescriptor())) +
               "Stopped before settings upload.\nStop. No automatic retry or rollback.\n",
           "Error: another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished.\n" + rig::kHint, 1);
  if (held >= 0) ::close(held);
  c.onPlugged = nullptr;
  c.equal("reports on endpoint 0x02", "", listed(rig::outData(c.pad(0).log, 0x02)));
  c.check(pad.received().empty(), "nothing reached the pad");
});

// A layout exported from one pad and applied to another of the same model:
// the same pad takes no write, a dry run sends only reads, the copy writes
// each record once (reading just before only the lighting records its probe
// did not read) and saves once, clearing what the second pad
// held on layers the first leaves empty, and the second pad then exports
// the same layout.
const rig::Scenario layoutCopy("sayo-layout-copy", [](rig::Context& c) {
  auto& from = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  knobBetweenKeys(from);
  auto& to = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  sim::SayoKey heldKey1{0, {}};
  heldKey1.layers[2] = stroke(0x00, 0x05);
  sim::SayoKey heldPress{0, {}};
  heldPress.layers[4] = media(10);
  to.setKeys({heldKey1, heldPress, {1, {}}, {2, {}}, {0, {}}});
  to.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{0, 0, 0, 0, 0}));
  using rig::writesTo;

  const rig::Ran exported = c.run({"export", "--device", "1"});
  std::string body =
      "key key1 ctrl+a --layer 1\n"
      "mouse key2 left --layer 1\n"
      "media knob1-left volumedown --layer 1\n"
      "media knob1-press mute --layer 1\n"
      "media knob1-right volumeup --layer 1\n";
  for (int layer = 2; layer <= 5; ++layer) {
    for (const char* control : {"key1", "key2", "knob1-left", "knob1-press", "knob1-right"}) {
      body += fmt::format("key {} none --layer {}\n", control, layer);
    }
  }
  body += "rgb static 0080ff\n";
  c.expect(exported,
           fmt::format("# tessapad layout: SayoDevice (8089:000c), USB path {}, firmware 519 (0x0207)\n", c.path(0)) +
               body,
           "", 0);
  const std::string file = "/tmp/layout.txt";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    c.check(fd >= 0 && ::write(fd, exported.out.data(), exported.out.size()) ==
                           static_cast<ssize_t>(exported.out.size()),
            "writing the layout file");
    if (fd >= 0) ::close(fd);
  }

  const rig::Ran same = c.run({"apply", file, "--device", "1"});
  c.check(same.status == 0 && same.out.ends_with("No changes needed.\nNo settings write sent.\n"),
          "the pad the layout came from takes no write:\n" + same.out + same.err);
  const rig::Ran dry = c.run({"apply", file, "--device", "2", "--dry-run"});
  c.check(dry.status == 0 && dry.out.ends_with("  colour: #000000 -> #0080FF\nDry run: nothing written.\n"),
          "the dry run ends with its rows:\n" + dry.out + dry.err);
  c.equal("writes after the dry run", "", writesTo(to));
  const rig::Ran copied = c.run({"apply", file, "--device", "2"});
  c.check(copied.status == 0 && copied.out.ends_with("Settings saved to SayoDevice.\n"),
          "the copy is saved:\n" + copied.out + copied.err);
  c.equal("writes of the copy", "key 0\nkey 4\nkey 2\nkey 1\nkey 3\nlight 0\nlight 1\nlight 2\nlight 3\nlight 4\nsave\n",
          writesTo(to));
  c.equal("writes to the first pad", "", writesTo(from));
  c.check(to.slot(0, 3) == sim::SayoSlot{} && to.slot(1, 5) == sim::SayoSlot{}, "the second pad's extras cleared");
  const rig::Ran again = c.run({"export", "--device", "2"});
  c.expect(again,
           fmt::format("# tessapad layout: SayoDevice (8089:000c), USB path {}, firmware 519 (0x0207)\n", c.path(1)) +
               body,
           "", 0);
});

// A pad that acknowledges every record and the save but keeps its old
// records: the read-back after the save shows it, so the run ends
// uncertain, names every setting that differs, and the next inspection
// shows the old bindings; the same pad keeping its records is saved.
void forgetsAndIsNeverSaved(rig::Context& c, sim::SayoPad::Mode mode, std::uint16_t pid, const std::string& product) {
  auto model = std::make_unique<sim::SayoPad>(mode, pid);
  knobBetweenKeys(*model);
  model->forgetsWrites = true;
  auto& pad = c.add(std::move(model));
  const std::string before = card(product, c.path(0), kMouseLeft, "static", "#0080FF");
  const std::string uncertain =
      "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n";
  const std::string differs = "Error: the pad reads back other settings than were written; no retry or rollback\n";
  c.expect(c.run({"key", "key2", "ctrl+b"}),
           rig::kHeader + before + "Changes:\n  key2: " + kMouseLeft + " -> ctrl+b\n  key2 (layer 2): none -> ctrl+b\n" +
               uncertain,
           differs + "key2: the pad holds " + kMouseLeft + ", not ctrl+b\nkey2 (layer 2): the pad holds none, not ctrl+b\n" +
               rig::kHint,
           1);
  std::string lights = "lighting: the pad holds static, not breathe\ncolour: the pad holds #0080FF, not #FF8000\n";
  for (int record = 2; record <= 5; ++record) {
    lights += fmt::format("lighting (record {0}): the pad holds static, not breathe\n"
                          "colour (record {0}): the pad holds #0080FF, not #FF8000\n",
                          record);
  }
  c.expect(c.run({"rgb", "breathe", "ff8000"}),
           rig::kHeader + before + "Changes:\n  lighting: static -> breathe\n  colour: #0080FF -> #FF8000\n" + uncertain,
           differs + lights + rig::kHint, 1);
  c.expect(c.run({}), rig::kHeader + before, "", 0);
  c.check(pad.saves() == 2, "both writes ended with their save");
  pad.forgetsWrites = false;
  c.expect(c.run({"key", "key2", "ctrl+b"}),
           rig::kHeader + before + "Changes:\n  key2: " + kMouseLeft +
               " -> ctrl+b\n  key2 (layer 2): none -> ctrl+b\nSettings saved to SayoDevice.\n",
           "", 0);
}

const rig::Scenario forgetfulV2("sayo-v2-acknowledges-and-forgets", [](rig::Context& c) {
  forgetsAndIsNeverSaved(c, sim::SayoPad::Mode::V2, 0x000C, "SayoDevice (8089:000c)");
});

const rig::Scenario forgetfulV1("sayo-v1-acknowledges-and-forgets", [](rig::Context& c) {
  forgetsAndIsNeverSaved(c, sim::SayoPad::Mode::V1, 0x0003, "SayoDevice (8089:0003)");
});

}  // namespace

/*
 * Runs the probe against a simulated pad and checks what it reports, which requests it sends in
 * what order, and how much it keeps when it fails. A test makes a PadRig, sets keys, lights or
 * faults, plugs the pad in so that discovery picks the candidate, and then probes.
 * Second-generation pads are asked for key records, then lighting, then info; first-generation
 * pads are asked for info first, and a bootloader gets CHECK_FW as its second request. A bad info
 * reply ends the probe only for the first generation.
 */
#include "sayo/probe.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "pad_rig.h"
#include "sayo/packets.h"

namespace sayo {
namespace {

using Mode = sim::SayoPad::Mode;
using sim::Bytes;
using sim::SayoFault;
using sim::SayoFaultKind;
using sim::SayoRequest;

constexpr const char* kTimedOut = "connection timed out";

// Slot kind 0 holds a modifier byte and a usage; the other two payload bytes stay zero for a
// single stroke.
sim::SayoSlot stroke(std::uint8_t modifiers, std::uint8_t usage) { return {0, {modifiers, usage, 0, 0}}; }
// Slot kind 3 holds a code from the pad's own media table, not the usage itself: code 8 reads back
// as usage 0x00E2, 10 as 0x00E9 and 11 as 0x00EA.
sim::SayoSlot media(std::uint8_t code) { return {3, {code, 0, 0, 0}}; }

// Key types 0, 0, 1, 2, 0: key1, a knob (press, left, right), key2.
std::vector<sim::SayoKey> interleaved() {
  // The second slot belongs to layer 2, so key1 shows whether the layers are kept apart.
  sim::SayoKey key1{0, {stroke(0x01, 0x04), stroke(0x02, 0x05)}};
  sim::SayoKey press{0, {media(8)}};
  sim::SayoKey left{1, {media(11)}};
  sim::SayoKey right{2, {media(10)}};
  // Slot kind 2 with button bit 1 and no movement decodes as a mouse click.
  sim::SayoKey key2{0, {sim::SayoSlot{2, {0x01, 0, 0, 0}}}};
  return {key1, press, left, right, key2};
}

// Takes byte `at` of each report in the order sent, which turns the traffic into a short list to
// compare. The command is byte 6 and the index byte 7 in the second generation, while the first
// has its command in byte 1. Reports must be longer than `at`.
Bytes commands(const std::vector<Bytes>& reports, std::size_t at) {
  Bytes out;
  for (const Bytes& r : reports) out.push_back(r[at]);
  return out;
}

TEST(Probe, SecondGenerationReadsKeysKnobsLightingAndInfo) {
  PadRig rig(Mode::V2, 0x000C);
  rig.pad.setKeys(interleaved());
  // Mode 8 reads as flash, and the last three values are red, green and blue.
  rig.pad.setLights({{8, 1, 0x12, 0x34, 0x56}});
  rig.pad.modelCode = 0x0321;
  rig.pad.firmwareVersion = 0x0105;
  rig.plug();

  auto probed = rig.probe();
  expectOutcome(probed.err, "");
  const ProbeResult& r = probed.value;
  EXPECT_EQ(pad::StatusWord(r.Status), "raw-report-only");
  EXPECT_TRUE(r.DescriptorMatched);
  EXPECT_EQ(r.Descriptor, sim::sayoV2ReportDescriptor());
  EXPECT_EQ(r.DescriptorLength, static_cast<int>(sim::sayoV2ReportDescriptor().size()));
  // The reply kept for display is that of key 0, although later key, lighting and info replies
  // came in after it.
  EXPECT_EQ(r.Input, rig.pad.keyRecords()[0]);
  EXPECT_EQ(r.InputLength, 64);
  ASSERT_TRUE(r.Layout);
  const DeviceLayout& l = *r.Layout;
  EXPECT_EQ(l.Protocol, 2);
  EXPECT_EQ(l.ModelCode, 0x0321);
  EXPECT_EQ(l.FirmwareVersion, 0x0105);
  EXPECT_EQ(l.Keys, 2);
  EXPECT_EQ(l.Knobs, 1);
  EXPECT_EQ(l.SlotCount, 5);
  EXPECT_EQ(l.RGBMode, "flash");
  EXPECT_EQ(pad::ColourText(l.RGBColour), "#123456");
  // Indices count records from zero. The knob takes records 1 to 3, so the second key sits at
  // index 4.
  EXPECT_EQ(l.ControlIndices.at("key2"), 4);
  EXPECT_EQ(l.ControlIndices.at("knob1-right"), 3);
  EXPECT_EQ(l.Bindings.at("key1").Strokes, (std::vector<Stroke>{{0x01, 0x04}}));
  EXPECT_EQ(l.LayerBindings[1].at("key1").Strokes, (std::vector<Stroke>{{0x02, 0x05}}));
  EXPECT_EQ(l.Bindings.at("knob1-press").MediaUsage, 0x00E2);
  EXPECT_EQ(l.Bindings.at("key2").Mouse.Action, "click");

  // Five records, the end of the list, the lighting, the info.
  const auto& sent = rig.pad.received();
  EXPECT_EQ(commands(sent, 6), (Bytes{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x00}));
  // The query for index 5 is the one answered by the end of the list, so five records cost six key
  // queries. The lighting query carries index 0.
  EXPECT_EQ(commands(sent, 7), (Bytes{0, 1, 2, 3, 4, 5, 0, 0}));
  // The probe has to close the node it opened, or a later open of the pad would meet its leftover
  // descriptor and lock.
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

TEST(Probe, SecondGenerationStopsAfterTwentyFourRecords) {
  PadRig rig(Mode::V2, 0x000A);
  std::vector<sim::SayoKey> keys(30);
  // Records 12 to 29 become six knobs of press, left and right, with types 0, 1, 2. Only the first
  // four fit below the limit: 12 keys + 4 * 3 = 24. Reading further would bring in a fifth knob,
  // which the layout builder refuses.
  for (std::size_t i = 12; i < 30; i += 3) keys[i + 1].keyType = 1, keys[i + 2].keyType = 2;
  rig.pad.setKeys(keys);
  rig.plug();
  auto probed = rig.probe();
  // Twelve keys, then four knobs fill the 24 records; no 25th query.
  expectOutcome(probed.err, "");
  ASSERT_TRUE(probed.value.Layout);
  EXPECT_EQ(probed.value.Layout->SlotCount, 24);
  EXPECT_EQ(probed.value.Layout->Knobs, 4);
  // 24 key queries, one for the lighting and one for the info.
  EXPECT_EQ(rig.pad.received().size(), 26u);
}

TEST(Probe, FirstGenerationReadsInfoKeysAndLighting) {
  PadRig rig(Mode::V1, 0x0003);
  rig.pad.setKeys(interleaved());
  rig.pad.setLights({{2, 0, 0x00, 0x80, 0xFF}});
  rig.pad.modelCode = 0x0102;
  rig.pad.firmwareVersion = 0x0304;
  rig.plug();

  auto probed = rig.probe();
  expectOutcome(probed.err, "");
  const ProbeResult& r = probed.value;
  EXPECT_EQ(pad::StatusWord(r.Status), "raw-report-only");
  EXPECT_EQ(r.Input, rig.pad.keyRecords()[0]);
  ASSERT_TRUE(r.Layout);
  EXPECT_EQ(r.Layout->Protocol, 1);
  EXPECT_EQ(r.Layout->ModelCode, 0x0102);
  EXPECT_EQ(r.Layout->FirmwareVersion, 0x0304);
  EXPECT_EQ(r.Layout->Keys, 2);
  EXPECT_EQ(r.Layout->Knobs, 1);
  EXPECT_EQ(r.Layout->RGBMode, "breathe");
  EXPECT_EQ(pad::ColourText(r.Layout->RGBColour), "#0080FF");
  // "knob-left" is the alias of "knob1-left", and its media code 11 comes back as usage 0x00EA.
  EXPECT_EQ(r.Layout->Bindings.at("knob-left").MediaUsage, 0x00EA);
  // Info, five records and the end of the list, the lighting.
  EXPECT_EQ(commands(rig.pad.received(), 1), (Bytes{0x00, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x10}));
}

TEST(Probe, BootloaderAnswersCheckFW) {
  PadRig rig(Mode::Bootloader, 0x0007);
  rig.pad.modelCode = 0x0110;
  rig.pad.firmwareVersion = 0x0009;
  rig.plug();
  // Discovery already marks the candidate as a bootloader, before the probe has sent anything.
  EXPECT_TRUE(rig.candidate.Bootloader);

  auto probed = rig.probe();
  expectOutcome(probed.err, "");
  const ProbeResult& r = probed.value;
  EXPECT_EQ(pad::StatusWord(r.Status), "raw-report-only");
  ASSERT_TRUE(r.Layout);
  EXPECT_TRUE(r.Layout->Bootloader);
  EXPECT_EQ(r.Layout->Protocol, 1);
  EXPECT_EQ(r.Layout->ModelCode, 0x0110);
  EXPECT_EQ(r.Layout->FirmwareVersion, 0x0009);
  // A bootloader has no key records to read, so its layout is valid with zero keys. For an
  // application pad the same count is refused as an unsupported layout.
  EXPECT_EQ(r.Layout->Keys, 0);
  EXPECT_EQ(r.InputLength, 64);
  // Both numbers are stored high byte first: bytes 3..4 are the firmware version 0x0009 and bytes
  // 5..6 the model code 0x0110.
  EXPECT_EQ(base::SpacedHex(std::span(r.Input).first(8)), "02 00 00 00 09 01 10 00");
  EXPECT_EQ(rig.pad.received().size(), 2u);
  const Packet checkFW = BootCheckFWPacket();
  EXPECT_EQ(rig.pad.received()[1], Bytes(checkFW.begin(), checkFW.end()));
}

TEST(Probe, CheckFWStatusByteDependsOnTheProduct) {
  // Byte 1 = 5, byte 2 = 0: fine where the status is byte 2, refused where
  // it is byte 1.
  Bytes reply(64, 0);
  reply[0] = 0x02;
  reply[1] = 0x05;
  // The same reply goes to two products, so a different outcome can only come from the product id.
  for (auto [pid, want] : {std::pair<std::uint16_t, const char*>{0x0006, ""},
                           {0x0007, "invalid bootloader CHECK_FW reply (reply 02 05 00 00 00 00 00 00)"}}) {
    SCOPED_TRACE(pid);
    PadRig rig(Mode::Bootloader, pid);
    rig.pad.faults.push_back(sim::sayoFault(SayoRequest::CheckFW, -1, SayoFaultKind::Reply, 0, reply));
    rig.plug();
    auto probed = rig.probe();
    expectOutcome(probed.err, want);
    // An empty want stands for success, and its first character is then the terminating zero,
    // which selects the second status.
    EXPECT_EQ(pad::StatusWord(probed.value.Status), *want ? "invalid-report" : "raw-report-only");
  }
}

// Every way a probe can end, with what it keeps for display.
TEST(Probe, StatusWords) {
  // A key reply whose start, command and index 0 are right, but whose length field reads 0x013C
  // instead of 0x003C. Only the high byte is off, so this shows that both length bytes are
  // compared.
  Bytes lengthOne(64, 0);
  for (auto [at, value] : std::initializer_list<std::pair<std::size_t, std::uint8_t>>{
           {0, 0x21}, {1, 0x12}, {4, 0x3C}, {5, 0x01}, {6, 0x10}}) {
    lengthOne[at] = value;
  }
  // An info reply of the first generation with status 1 in byte 1, where zero is expected.
  Bytes infoStatusOne(64, 0);
  infoStatusOne[0] = 0x02;
  infoStatusOne[1] = 0x01;

  struct Case {
    const char* name;
    Mode mode;
    std::function<void(PadRig&)> bend;      // before plugging
    std::function<void(PadRig&)> disturb;   // after
    std::string status;
    std::string error;
    // Bytes of reply kept for display: 0 when the probe ended before a reply it keeps, 10 for the
    // reply cut short, and 64 once a full one is stored. A failure at key 3 still shows 64,
    // because the reply to key 0 is already held.
    int inputLength;
    bool descriptor;  // Descriptor bytes kept
  };
  // Builds a bend step that adds one fault to the pad. The inner function copies its values, since
  // the arguments are gone by the time the loop calls it.
  auto fault = [](SayoRequest request, int index, SayoFaultKind kind, Bytes reply = {}) {
    return [=](PadRig& rig) { rig.pad.faults.push_back(sim::sayoFault(request, index, kind, 0, reply)); };
  };
  auto none = [](PadRig&) {};
  const std::vector<Case> cases = {
      {"lock held elsewhere", Mode::V2, none, [](PadRig& rig) { rig.sys.holdLock(rig.node()); }, "refused",
       "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished", 0, true},
      {"node swapped between its check and the open", Mode::V2, none,
       [](PadRig& rig) {
         // The hook fires at the open itself, after the path was checked, so the file that gets
         // opened is no longer the one that was looked at. Renewing the inode earlier would not
         // test the check made after opening.
         rig.sys.beforeCall = [&rig](sim::Op op, const std::string& path) {
           if (op == sim::Op::Open && path == rig.node()) rig.sys.renewInode(path);
         };
       },
       "refused",
       "opened hidraw node identity changed", 0, true},
      {"pad changed", Mode::V2, none,
       [](PadRig& rig) { rig.sys.writeFile(rig.device->SysfsDir + "/product", std::string("Bootloader\n")); },
       "refused", "selected descriptors, physical path or sysfs identity changed", 0, false},
      {"unknown report descriptor", Mode::V2, [](PadRig& rig) { rig.pad.interfaces[1].reportDescriptor.assign(24, 0x05); },
       none, "report-descriptor-failed", "interface 1 report descriptor differs from expected SayoDevice layout", 0,
       true},
      {"silent pad", Mode::V2, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::Silent), none, "get-report-failed",
       std::string("read 0x10 key 0 reply: ") + kTimedOut, 0, true},
      {"silent at key 3", Mode::V2, fault(SayoRequest::KeyQuery, 3, SayoFaultKind::Silent), none,
       "get-report-failed", std::string("read 0x10 key 3 reply: ") + kTimedOut, 64, true},
      {"key reply cut short", Mode::V2, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::Cut), none, "invalid-report",
       "invalid 0x10 key 0 reply", 10, true},
      {"wrong index", Mode::V2, fault(SayoRequest::KeyQuery, 2, SayoFaultKind::WrongIndex), none, "invalid-report",
       "invalid 0x10 key 2 reply", 64, true},
      {"wrong command", Mode::V2, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::WrongCommand), none,
       "invalid-report", "invalid 0x10 key 0 reply", 64, true},
      {"record length", Mode::V2, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::Reply, lengthOne), none,
       "invalid-report", "unexpected 0x10 key 0 reply length (0x3c, 0x01)", 64, true},
      {"no key records", Mode::V2, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::EndFlag), none, "invalid-report",
       "unsupported SayoDevice layout (0 keys, 0 knobs)", 64, true},
      {"lighting silent", Mode::V2, fault(SayoRequest::LightQuery, 0, SayoFaultKind::Silent), none,
       "get-report-failed", std::string("read 0x11 light reply: ") + kTimedOut, 64, true},
      {"lighting flagged", Mode::V2, fault(SayoRequest::LightQuery, 0, SayoFaultKind::EndFlag), none,
       "invalid-report", "invalid 0x11 light reply", 64, true},
      {"info silent", Mode::V2, fault(SayoRequest::Info, -1, SayoFaultKind::Silent), none, "raw-report-only", "", 64,
       true},
      {"close fails", Mode::V2, none, [](PadRig& rig) { rig.sys.failOp(sim::Op::Close, rig.node(), EIO); },
       "close-failed", "close: input/output error", 64, true},
      {"first generation info silent", Mode::V1, fault(SayoRequest::Info, -1, SayoFaultKind::Silent), none,
       "get-report-failed", std::string("read 0x00 info reply: ") + kTimedOut, 0, true},
      {"first generation info status", Mode::V1, fault(SayoRequest::Info, -1, SayoFaultKind::Reply, infoStatusOne),
       none, "invalid-report", "unexpected 0x00 info status 0x01", 0, true},
      {"first generation key wrong command", Mode::V1, fault(SayoRequest::KeyQuery, 1, SayoFaultKind::WrongCommand),
       none, "invalid-report", "invalid 0x16 key 1 reply", 64, true},
      {"first generation lighting wrong index", Mode::V1,
       fault(SayoRequest::LightQuery, 0, SayoFaultKind::WrongIndex), none, "invalid-report",
       "invalid 0x10 light reply", 64, true},
      {"first generation end at key 0", Mode::V1, fault(SayoRequest::KeyQuery, 0, SayoFaultKind::EndFlag), none,
       "invalid-report", "unsupported SayoDevice layout (0 keys, 0 knobs)", 64, true},
      {"bootloader descriptor, application reply", Mode::V1,
       [](PadRig& rig) { rig.pad.interfaces[1].reportDescriptor = sim::sayoBootloaderReportDescriptor(); }, none,
       "invalid-report", "bootloader report descriptor, but the 0x00 reply is not a bootloader reply", 64, true},
      {"bootloader CHECK_FW silent", Mode::Bootloader, fault(SayoRequest::CheckFW, -1, SayoFaultKind::Silent), none,
       "get-report-failed", std::string("read bootloader CHECK_FW reply: ") + kTimedOut, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh rig, so faults, hooks and held locks cannot leak into the next one.
    PadRig rig(c.mode, c.mode == Mode::Bootloader ? 0x0008 : 0x0009);
    // Faults and changed descriptors have to be in place before discovery sees the pad.
    c.bend(rig);
    rig.plug();
    // What happens here comes after discovery, so the candidate still describes the pad as it was
    // and the probe must notice the change by itself.
    c.disturb(rig);
    auto probed = rig.probe();
    expectOutcome(probed.err, c.error);
    EXPECT_EQ(pad::StatusWord(probed.value.Status), c.status);
    EXPECT_EQ(probed.value.InputLength, c.inputLength);
    EXPECT_EQ(probed.value.Input.size(), static_cast<std::size_t>(c.inputLength));
    EXPECT_EQ(!probed.value.Descriptor.empty(), c.descriptor);
    EXPECT_EQ(probed.value.DescriptorLength, static_cast<int>(probed.value.Descriptor.size()));
    // A failed close comes after the reading is done, so the layout is kept along with the error.
    // The other failures leave none.
    EXPECT_EQ(static_cast<bool>(probed.value.Layout), c.status == "raw-report-only" || c.status == "close-failed");
    if (c.status == "refused" || c.status == "report-descriptor-failed") {
      EXPECT_TRUE(rig.pad.received().empty()) << "nothing is sent before the node passed its checks";
    }
  }
}

TEST(Probe, InfoFailureLeavesZeroIdentity) {
  PadRig rig(Mode::V2, 0x000B);
  // The second generation asks for info last, when the layout is already known. A wrong reply
  // therefore costs only the model code and firmware version, which stay zero, and the probe still
  // succeeds. The same failure on a first-generation pad ends the probe.
  rig.pad.faults.push_back(sim::sayoFault(SayoRequest::Info, -1, SayoFaultKind::WrongCommand));
  rig.plug();
  auto probed = rig.probe();
  expectOutcome(probed.err, "");
  ASSERT_TRUE(probed.value.Layout);
  EXPECT_EQ(probed.value.Layout->ModelCode, 0);
  EXPECT_EQ(probed.value.Layout->FirmwareVersion, 0);
}

TEST(Probe, SilentPadFailsAfterOneSecond) {
  PadRig rig(Mode::V2, 0x000B);
  rig.pad.faults.push_back(sim::sayoFault(SayoRequest::KeyQuery, -1, SayoFaultKind::Ignore));
  rig.plug();
  // Time is read from the fake system's clock, so the wait can be compared exactly and does not
  // depend on how fast the test runs.
  const auto start = rig.sys.now();
  auto probed = rig.probe();
  EXPECT_EQ(pad::StatusWord(probed.value.Status), "get-report-failed");
  // The whole probe takes a single wait of 1000 ms. A retry, or a move on to the next key after
  // the silence, would add to it.
  EXPECT_EQ(rig.sys.now() - start, std::chrono::milliseconds(1000));
}

TEST(Probe, RelativeDeviceRootIsRefused) {
  PadRig rig(Mode::V2, 0x000B);
  rig.plug();
  // The root lacks its leading slash, and it is refused as it stands instead of being resolved
  // against the working directory.
  auto probed = rig.probe("dev/bus/usb");
  expectOutcome(probed.err, "USB device root must be absolute");
  EXPECT_EQ(pad::StatusWord(probed.value.Status), "refused");
}

}  // namespace
}  // namespace sayo

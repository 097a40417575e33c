/*
 * Checks how a pad is recognised from its USB descriptors: which interface qualifies, which one is
 * chosen, which product ids count, and how the report descriptor gives the protocol version and
 * bootloader state. The first tests bend a plain interface record, while later ones run discovery
 * and hidraw lookup against a simulated USB system. Tests that alter a simulated pad do so before
 * it is plugged in or its descriptors are taken, because the candidate is built from what the pad
 * shows at that moment.
 */
#include "sayo/match.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pad_rig.h"
#include "sayo/hidraw.h"
#include "sim/models/sayo_pad.h"
#include "sim/usb/descriptor_model.h"

namespace sayo {
namespace {

using Mode = sim::SayoPad::Mode;
using sim::Bytes;

// A record that passes validVendorHIDInterface, so a case that changes one thing shows the effect
// of that thing alone. Class 3 is HID, attribute 3 marks an interrupt endpoint, and the top bit of
// an address marks IN, which makes 0x81 IN and 0x01 OUT.
usb::interfaceRecord vendorRecord() {
  usb::interfaceRecord r;
  r.Interface.Class = 3;
  r.Interface.ReportDescriptorLength = 29;
  r.ExpectedEndpoints = 2;
  r.HIDSeen = true;
  r.Endpoints = {{0x81, 3, 64, 1}, {0x01, 3, 64, 1}};
  r.Interface.Endpoint = r.Endpoints[0];
  return r;
}

TEST(Match, VendorInterfaceChecks) {
  struct Case {
    const char* name;
    void (*bend)(usb::interfaceRecord&);
    bool want;
  };
  // The order of the endpoints does not matter, but there must be one in each direction: changing
  // 0x81 to 0x02 leaves two OUT endpoints. 0x80 has the IN bit but endpoint number 0, which USB
  // reserves for control transfers. A report descriptor of 20 bytes is just long enough.
  const std::vector<Case> cases = {
      {"IN 0x81 and OUT 0x01 of 64 bytes", [](usb::interfaceRecord&) {}, true},
      {"OUT first", [](usb::interfaceRecord& r) { std::swap(r.Endpoints[0], r.Endpoints[1]); }, true},
      {"20-byte report descriptor", [](usb::interfaceRecord& r) { r.Interface.ReportDescriptorLength = 20; }, true},
      {"19-byte report descriptor", [](usb::interfaceRecord& r) { r.Interface.ReportDescriptorLength = 19; }, false},
      {"32-byte endpoints", [](usb::interfaceRecord& r) { r.Endpoints[0].MaxPacketSize = r.Endpoints[1].MaxPacketSize = 32; },
       false},
      {"a bulk endpoint", [](usb::interfaceRecord& r) { r.Endpoints[1].Attributes = 2; }, false},
      {"two OUT endpoints", [](usb::interfaceRecord& r) { r.Endpoints[0].Address = 0x02; }, false},
      {"endpoint 0x80", [](usb::interfaceRecord& r) { r.Endpoints[0].Address = 0x80; }, false},
      {"boot interface", [](usb::interfaceRecord& r) { r.Interface.Subclass = 1; }, false},
      {"keyboard protocol", [](usb::interfaceRecord& r) { r.Interface.Protocol = 1; }, false},
      {"not HID", [](usb::interfaceRecord& r) { r.Interface.Class = 0xFF; }, false},
      {"one endpoint", [](usb::interfaceRecord& r) { r.Endpoints.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usb::interfaceRecord r = vendorRecord();
    c.bend(r);
    EXPECT_EQ(validVendorHIDInterface(r), c.want);
  }
}

TEST(Match, InterfaceOneWinsWhenItQualifies) {
  usb::interfaceRecord plain = vendorRecord();
  // A boot subclass is enough to disqualify the interface, as the checks above show.
  plain.Interface.Subclass = 1;
  struct Case {
    const char* name;
    int count;
    usb::interfaceRecords records;
    std::optional<std::uint8_t> want;
  };
  const usb::interfaceRecord v = vendorRecord();
  // Interface 1 is preferred over 0 when both qualify; otherwise the one that does is taken, even
  // at index 2. Slots at or past the count are ignored, so in the last row the valid record at
  // index 1 is not found.
  const std::vector<Case> cases = {
      {"both 0 and 1", 2, {v, v, {}, {}}, 1},
      {"only 0", 2, {v, plain, {}, {}}, 0},
      {"only 2", 3, {plain, plain, v, {}}, 2},
      {"single interface", 1, {v, {}, {}, {}}, 0},
      {"none", 3, {plain, plain, plain, {}}, std::nullopt},
      {"beyond the count", 1, {plain, v, {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchSayoCandidate(0x8089, 0x000C, c.count, c.records), c.want);
  }
}

TEST(Match, ProductIdentifiers) {
  for (auto [pid, want] : std::initializer_list<std::pair<std::uint16_t, bool>>{
           {0x0002, true}, {0x0005, true}, {0x0006, true}, {0x0007, true}, {0x0008, true}, {0x0009, true},
           {0x000E, true}, {0x0001, false}, {0x000D, false}, {0x000F, false}}) {
    SCOPED_TRACE(pid);
    sim::FakeUsbSystem sys;
    // Ids 6 to 8 are bootloaders, so the simulated pad is put in the matching mode. The others run
    // as second-generation pads, including those that must be rejected, which leaves the id as the
    // reason.
    sim::SayoPad pad(pid >= 0x0006 && pid <= 0x0008 ? Mode::Bootloader : Mode::V2, pid);
    sys.addDevice("1-2", pad, 1, 7);
    auto found = discover(sys, sim::kSysfsRoot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), want ? 1u : 0u);
  }
  sim::FakeUsbSystem sys;
  sim::SayoPad other(Mode::V2, 0x000C);
  // The product id stays one that is accepted, so only the vendor can rule this pad out.
  other.identity.vid = 0x8088;
  sys.addDevice("1-2", other, 1, 7);
  EXPECT_TRUE(discover(sys, sim::kSysfsRoot)->empty()) << "another vendor";
}

TEST(Match, SingleVendorInterfaceDevice) {
  PadRig rig(Mode::V2, 0x000A);
  // Removing the first interface moves the vendor interface to number 0, and probing has to follow
  // it there instead of assuming number 1.
  rig.pad.interfaces.erase(rig.pad.interfaces.begin());
  rig.plug();
  EXPECT_EQ(rig.candidate.VendorInterface, 0);
  auto probed = rig.probe();
  expectOutcome(probed.err, "");
}

TEST(Match, StructureRefusal) {
  sim::SayoPad pad(Mode::V2, 0x000C);
  // The ids are supported, so the refusal comes from the 32-byte endpoint on the vendor interface.
  pad.interfaces[1].endpoints[0].maxPacketSize = 32;
  auto matched = MatchCandidate("1-2", pad.descriptors());
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().Text(), "USB descriptors do not match a supported SayoDevice candidate structure");
}

TEST(Match, BootloaderFlag) {
  struct Case {
    Mode mode;
    std::uint16_t pid;
    std::string product;
    bool want;
  };
  // Either sign is enough: a bootloader product id, whatever the name says, or a product name that
  // equals "bootloader" without regard to case. The whole name must match, so "Bootloader 2" does
  // not count.
  for (const Case& c : {Case{Mode::V1, 0x0003, "bootloader", true}, Case{Mode::V1, 0x0003, "BOOTLOADER", true},
                        Case{Mode::V1, 0x0003, "Bootloader 2", false}, Case{Mode::V2, 0x000C, "SayoDevice", false},
                        Case{Mode::Bootloader, 0x0006, "SayoDevice", true}, Case{Mode::Bootloader, 0x0008, "", true}}) {
    SCOPED_TRACE(c.product);
    PadRig rig(c.mode, c.pid);
    rig.pad.productName = c.product;
    rig.plug();
    EXPECT_EQ(rig.candidate.Bootloader, c.want);
  }
}

TEST(Match, SimpleCaseFolding) {
  EXPECT_TRUE(equalFold("Bootloader", "bOOTLOADER"));
  // The two sides differ in byte length, three against one, so comparison must go by character and
  // cannot reject on length first.
  EXPECT_TRUE(equalFold("\u212A", "k")) << "Kelvin sign";
  EXPECT_TRUE(equalFold("\u017F", "S")) << "long s";
  EXPECT_TRUE(equalFold("\u03A3", "\u03C2")) << "sigma";
  EXPECT_FALSE(equalFold("Bootloade", "Bootloader"));
  EXPECT_FALSE(equalFold("stra\u00DFe", "STRASSE")) << "simple folding keeps one character for one";
  // Bytes that are not valid UTF-8 match only themselves. Decoding both to the same replacement
  // character would make them equal.
  EXPECT_FALSE(equalFold("\xFF", "\xFE"));
  EXPECT_TRUE(equalFold("a\xFF", "A\xFF"));
}

TEST(Match, ReportDescriptorSignatures) {
  auto join = [](const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  const Bytes v2 = sim::sayoV2ReportDescriptor();
  const Bytes v1 = sim::sayoV1ReportDescriptor();
  const Bytes boot = sim::sayoBootloaderReportDescriptor();
  const Bytes keyboard = sim::ch57KeyboardReportDescriptor();
  EXPECT_EQ(DetectProtocolVersion(v2), 2);
  EXPECT_EQ(DetectProtocolVersion(join(keyboard, v1)), 1) << "found at any offset";
  EXPECT_EQ(DetectProtocolVersion(boot), 1);
  EXPECT_TRUE(IsBootloaderReportDescriptor(boot));
  // The second-generation signature wins when both are present, and it also rules out the
  // bootloader, even though the bootloader's own bytes are still there.
  EXPECT_EQ(DetectProtocolVersion(join(boot, v2)), 2);
  EXPECT_FALSE(IsBootloaderReportDescriptor(join(boot, v2)));
  EXPECT_FALSE(DetectProtocolVersion(keyboard));
  Bytes split = v2;
  split.erase(split.begin() + 4);
  EXPECT_FALSE(DetectProtocolVersion(split)) << "the nine bytes must be contiguous";
}

TEST(Match, LocationGivesNodeVersionAndDescriptor) {
  PadRig rig(Mode::V1, 0x0003);
  rig.plug();
  auto located = locateSayoHidraw(rig.ops, rig.candidate);
  expectOutcome(located.err, "");
  EXPECT_EQ(located.value.Node, "hidraw1");
  EXPECT_EQ(located.value.Version, 1);
  EXPECT_EQ(located.value.Major, sim::kHidrawMajor);
  EXPECT_EQ(located.value.Minor, 1u);
  EXPECT_EQ(located.value.ReportDescriptor, sim::sayoV1ReportDescriptor());

  // A record naming no device uses interface 1.
  DiscoveredCandidate blank;
  // Only the two paths are filled in; the ids and the interface number keep their defaults.
  blank.PhysicalPath = rig.candidate.PhysicalPath;
  blank.SysfsPath = rig.candidate.SysfsPath;
  auto fromBlank = locateSayoHidraw(rig.ops, blank);
  expectOutcome(fromBlank.err, "");
  EXPECT_EQ(fromBlank.value.Node, "hidraw1");

  // Replaces the descriptor of interface 1 with 600 bytes. Anything over 512 is an error rather
  // than being cut short, since a truncated descriptor could lose the signature.
  rig.sys.writeFile(rig.device->SysfsDir + "/1-2:1.1/0003:8089:0003.0002/report_descriptor", Bytes(600, 0x06));
  auto tooLong = locateSayoHidraw(rig.ops, rig.candidate);
  expectOutcome(tooLong.err, "read interface 1 report descriptor: sysfs attribute exceeds 512 bytes");
}

}  // namespace
}  // namespace sayo

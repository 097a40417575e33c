/*
 * Checks how a USB device is recognised as a supported pad, from its vendor and product id to the
 * shape of its interfaces, endpoints and report descriptor. A plain table covers the id checks.
 * The structure tests take a simulated pad that matches, bend a copy of it and pass the copy's
 * descriptors through usb::MatchCandidate under the rules of USBFamily(). The last test asks
 * USBFamily() directly for its limits, its report descriptor comparison and its product name rule.
 */
#include "ch57/match.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "usb/discovery.h"

namespace ch57 {
namespace {

TEST(Families, ByIdentity) {
  struct Case {
    std::uint16_t vid, pid;
    bool k8890, k884x;
  };
  // Accepted K884x product ids are not one unbroken range: 0x8833 and 0x8842 pass while 0x8834 and
  // 0x8841 do not. The vendor counts too, so 0x8089:0x8890 fails with a product id that 0x1189 and
  // 0x514C may carry.
  constexpr Case cases[] = {
      {0x1189, 0x8890, true, false}, {0x514C, 0x8890, true, false},  {0x8089, 0x8890, false, false},
      {0x514C, 0x8830, false, true}, {0x1189, 0x8833, false, true},  {0x514C, 0x8834, false, false},
      {0x514C, 0x8840, false, true}, {0x514C, 0x8841, false, false}, {0x514C, 0x8842, false, true},
      {0x514C, 0x8850, false, true}, {0x514C, 0x8851, false, true},  {0x514C, 0x8852, false, false},
      {0x1189, 0x882F, false, false}, {0x0000, 0x8850, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:04x}:{:04x}", c.vid, c.pid));
    EXPECT_EQ(IsK8890Family(c.vid, c.pid), c.k8890);
    EXPECT_EQ(IsK884xFamily(c.vid, c.pid), c.k884x);
  }
}

// Structural refusals share this one text, so it does not say which field was wrong; the row name
// in the trace does.
const std::string kRefusal = "USB descriptors do not match a supported CH57x candidate structure";

template <class Pad>
struct StructureCase {
  const char* name;
  // Edits the row's own copy of the pad before its descriptors are taken, so the change reaches
  // the matcher and no later row.
  std::function<void(Pad&)> bend;
  bool match;
};

// The real walk over a pad's descriptor set, after one field was bent.
template <class Pad>
void expectStructure(const Pad& shipped, const std::vector<StructureCase<Pad>>& cases) {
  for (const StructureCase<Pad>& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad = shipped;
    c.bend(pad);
    auto candidate = usb::MatchCandidate(USBFamily(), "1-2", pad.descriptors());
    if (c.match) {
      // A failed ASSERT returns from this helper, so the rows after it do not run.
      ASSERT_TRUE(candidate) << candidate.error().Text();
      EXPECT_EQ(candidate->PID, pad.identity.pid);
      EXPECT_EQ(candidate->VendorInterface, 0);
    } else {
      ASSERT_FALSE(candidate);
      EXPECT_EQ(candidate.error().Text(), kRefusal);
    }
  }
}

// This layout is matched strictly: losing one interface or gaining one endpoint is enough for a
// refusal. The product id picks the layout to compare with, so 0x8850, a valid K884x id, is
// refused on an 8890 structure.
TEST(Structure, K8890Pads) {
  using Pad = sim::Ch578890Pad;
  expectStructure<Pad>(Pad(), {
      {"as shipped", [](Pad&) {}, true},
      {"vendor 514c", [](Pad& p) { p.identity.vid = 0x514C; }, true},
      {"three interfaces", [](Pad& p) { p.interfaces.pop_back(); }, false},
      {"endpoint 0x01", [](Pad& p) { p.interfaces[1].endpoints[0].address = 0x01; }, false},
      {"endpoint 0x82 (IN)", [](Pad& p) { p.interfaces[1].endpoints[0].address = 0x82; }, false},
      {"packet size 32", [](Pad& p) { p.interfaces[1].endpoints[0].maxPacketSize = 32; }, false},
      {"bulk endpoint", [](Pad& p) { p.interfaces[1].endpoints[0].attributes = 2; }, false},
      {"two endpoints", [](Pad& p) { p.interfaces[1].endpoints.push_back({0x82, 3, 64, 1}); }, false},
      {"boot subclass", [](Pad& p) { p.interfaces[1].subclass = 1; }, false},
      {"protocol 1", [](Pad& p) { p.interfaces[1].protocol = 1; }, false},
      {"report descriptor of 35 bytes", [](Pad& p) { p.interfaces[1].reportDescriptor.pop_back(); }, false},
      {"K884x product id", [](Pad& p) { p.identity.pid = 0x8850; }, false},
      {"other vendor", [](Pad& p) { p.identity.vid = 0x8089; }, false},
  });
}

// This layout is looser than the 8890's: two, three or four interfaces pass, and the endpoints of
// interface 0 may come in either order. There must still be one IN and one OUT endpoint, and
// neither may have endpoint number 0, which is why 0x80 and 0x00 fail.
TEST(Structure, K884xPads) {
  using Pad = sim::K884xPad;
  expectStructure<Pad>(Pad(0x8850, 12, 4, 11), {
      {"as shipped", [](Pad&) {}, true},
      {"two interfaces", [](Pad& p) { p.interfaces.pop_back(); }, true},
      {"four interfaces", [](Pad& p) { p.interfaces.push_back(p.interfaces[2]); }, true},
      {"OUT endpoint first", [](Pad& p) { std::swap(p.interfaces[0].endpoints[0], p.interfaces[0].endpoints[1]); },
       true},
      {"vendor 1189", [](Pad& p) { p.identity.vid = 0x1189; }, true},
      {"one interface", [](Pad& p) { p.interfaces.resize(1); }, false},
      {"two IN endpoints", [](Pad& p) { p.interfaces[0].endpoints = {{0x81, 3, 64, 1}, {0x82, 3, 64, 1}}; }, false},
      {"two OUT endpoints", [](Pad& p) { p.interfaces[0].endpoints = {{0x01, 3, 64, 1}, {0x02, 3, 64, 1}}; }, false},
      {"OUT endpoint 0x00", [](Pad& p) { p.interfaces[0].endpoints[1].address = 0x00; }, false},
      {"IN endpoint 0x80", [](Pad& p) { p.interfaces[0].endpoints[0].address = 0x80; }, false},
      {"one endpoint", [](Pad& p) { p.interfaces[0].endpoints.pop_back(); }, false},
      {"IN packet size 32", [](Pad& p) { p.interfaces[0].endpoints[0].maxPacketSize = 32; }, false},
      {"OUT bulk", [](Pad& p) { p.interfaces[0].endpoints[1].attributes = 2; }, false},
      {"keyboard protocol", [](Pad& p) { p.interfaces[0].protocol = 1; }, false},
      {"report descriptor of 37 bytes", [](Pad& p) { p.interfaces[0].reportDescriptor.push_back(0); }, false},
      {"pid 8841", [](Pad& p) { p.identity.pid = 0x8841; }, false},
  });
}

TEST(Family, ParametersOfTheSharedDiscovery) {
  const usb::Family& family = USBFamily();
  // Agrees with the K884x rows above, where two interfaces match and one does not.
  EXPECT_EQ(family.LeastInterfaces(), 2);
  EXPECT_EQ(family.ReportDescriptorLimit(), 36);
  EXPECT_EQ(family.HidrawInterface(usb::DiscoveredCandidate{}), 0);
  EXPECT_EQ(family.ReportRefusal(), "interface {} report descriptor differs from expected layout");

  const sim::Bytes& vendor = sim::ch57VendorReportDescriptor();
  EXPECT_TRUE(family.ReportMatches(vendor));
  sim::Bytes bent = vendor;
  // Changes one byte and keeps the length, so the refusal must come from comparing content.
  bent[8] = 0x04;  // report ID 4
  EXPECT_FALSE(family.ReportMatches(bent));
  // A correct prefix is not enough, and neither is the full descriptor with one byte added.
  EXPECT_FALSE(family.ReportMatches(std::span(vendor).first(35)));
  sim::Bytes longer = vendor;
  longer.push_back(0);
  EXPECT_FALSE(family.ReportMatches(longer));

  // The name is compared without regard to case.
  for (const char* product : {"LCKEY", "lckey", "LcKeY"}) {
    SCOPED_TRACE(product);
    usb::DiscoveredCandidate c;
    c.ProductName = product;
    auto refused = family.ProductRule(c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "LCKEY LCD device is not a supported CH57x macropad");
  }
  // Only the whole name is refused: one letter more or less passes, and so does a device that
  // reports no name.
  for (const char* product : {"", "CH57x", "LCKEY2", "LCKE"}) {
    SCOPED_TRACE(product);
    usb::DiscoveredCandidate c;
    c.ProductName = product;
    EXPECT_TRUE(family.ProductRule(c));
  }
}

}  // namespace
}  // namespace ch57

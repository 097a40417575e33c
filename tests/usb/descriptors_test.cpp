#include <gtest/gtest.h>

#include "sim/models/k884x_pad.h"
#include "usb/discovery.h"
#include "usb_test_support.h"

namespace {

using usbtest::Bytes;
using usbtest::descriptorSet;
using usbtest::endpointItem;
using usbtest::hidItem;
using usbtest::interfaceItem;

TEST(DescriptorHeader, AcceptsOnlyAnExactDeviceAndConfigurationHeader) {
  const Bytes good = descriptorSet(0x514C, 0x8842, 2, usbtest::twoInterfaceItems());
  struct Case {
    const char* name;
    int at;  // -1: no byte change
    std::uint8_t value;
    int least;
    bool want;
  };
  const Case cases[] = {
      {"well formed", -1, 0, 2, true},
      {"device descriptor length", 0, 17, 2, false},
      {"device descriptor type", 1, 2, 2, false},
      {"two configurations", 17, 2, 2, false},
      {"configuration length", 18, 10, 2, false},
      {"configuration type", 19, 1, 2, false},
      {"configuration value 0", 23, 0, 2, false},
      {"wTotalLength one more", 20, static_cast<std::uint8_t>(good[20] + 1), 2, false},
      {"wTotalLength one less", 20, static_cast<std::uint8_t>(good[20] - 1), 2, false},
      {"one interface below the family minimum", 22, 1, 2, false},
      {"one interface where the family allows it", 22, 1, 1, true},
      {"five interfaces", 22, 5, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = good;
    if (c.at >= 0) d[static_cast<std::size_t>(c.at)] = c.value;
    EXPECT_EQ(usb::validDescriptorHeader(d, c.least), c.want);
  }

  SCOPED_TRACE("length bounds");
  EXPECT_FALSE(usb::validDescriptorHeader(Bytes(good.begin(), good.begin() + 26), 1));
  Bytes header27(good.begin(), good.begin() + 27);
  header27[20] = 9;
  header27[21] = 0;
  EXPECT_TRUE(usb::validDescriptorHeader(header27, 2));
  Bytes tooLong = good;
  tooLong.resize(513, 0);
  const auto total = static_cast<std::uint16_t>(513 - 18);
  tooLong[20] = static_cast<std::uint8_t>(total & 0xFF);
  tooLong[21] = static_cast<std::uint8_t>(total >> 8);
  EXPECT_FALSE(usb::validDescriptorHeader(tooLong, 2));
}

TEST(InterfaceWalk, RecordsEveryInterfaceWithItsEndpointsInOrder) {
  sim::K884xPad pad(0x8842, 12, 3, 0);
  const Bytes d = pad.descriptors();
  auto records = usb::parseTLVInterfaces(std::span<const std::uint8_t>(d).subspan(27), d[22]);
  ASSERT_TRUE(records.has_value());

  const usb::interfaceRecord& vendor = (*records)[0];
  EXPECT_EQ(vendor.Interface.Number, 0);
  EXPECT_EQ(vendor.Interface.Class, 3);
  EXPECT_EQ(vendor.Interface.HIDVersion, 0x0111);
  EXPECT_EQ(vendor.Interface.ReportDescriptorLength, 36);
  EXPECT_EQ(vendor.ExpectedEndpoints, 2);
  EXPECT_TRUE(vendor.HIDSeen);
  ASSERT_EQ(vendor.Endpoints.size(), 2u);
  EXPECT_EQ(vendor.Endpoints[0], (usb::CandidateEndpoint{0x84, 3, 64, 1}));
  EXPECT_EQ(vendor.Endpoints[1], (usb::CandidateEndpoint{0x04, 3, 64, 1}));
  EXPECT_EQ(vendor.Interface.Endpoint, vendor.Endpoints[0]);

  EXPECT_EQ((*records)[1].Interface.Subclass, 1);
  EXPECT_EQ((*records)[1].Interface.Protocol, 1);
  EXPECT_EQ((*records)[2].Interface.Number, 2);
  EXPECT_EQ((*records)[3], usb::interfaceRecord{});
}

TEST(InterfaceWalk, RefusesEveryOtherStructure) {
  auto two = usbtest::twoInterfaceItems();
  struct Case {
    const char* name;
    std::vector<Bytes> items;
    std::uint8_t count = 2;
  };
  const Case cases[] = {
      {"interfaces in the order 1, 0",
       {interfaceItem(1, 1), hidItem(), endpointItem(0x81), interfaceItem(0, 1), hidItem(), endpointItem(0x82)}},
      {"an alternate setting",
       {two[0], two[1], two[2], two[3], interfaceItem(0, 2, 3, 1), hidItem(), endpointItem(0x01), endpointItem(0x81)}},
      {"an endpoint before the HID descriptor",
       {interfaceItem(0, 2), endpointItem(0x01), hidItem(), endpointItem(0x81), two[4], two[5], two[6]}},
      {"one endpoint more than announced", {two[0], two[1], two[2], two[3], endpointItem(0x83), two[4], two[5], two[6]}},
      {"one endpoint fewer than announced", {two[0], two[1], two[2], two[4], two[5], two[6]}},
      {"a second HID descriptor", {two[0], two[1], two[1], two[2], two[3], two[4], two[5], two[6]}},
      {"a HID descriptor naming two descriptors",
       {two[0], hidItem(36, 2), two[2], two[3], two[4], two[5], two[6]}},
      {"a HID descriptor naming a physical descriptor",
       {two[0], hidItem(36, 1, 0x23), two[2], two[3], two[4], two[5], two[6]}},
      {"an empty report descriptor", {two[0], hidItem(0), two[2], two[3], two[4], two[5], two[6]}},
      {"a vendor-class interface",
       {interfaceItem(0, 2, 0xFF), two[1], two[2], two[3], two[4], two[5], two[6]}},
      {"an interface without endpoints", {interfaceItem(0, 0), two[1], two[4], two[5], two[6]}},
      {"three endpoints announced",
       {interfaceItem(0, 3), two[1], two[2], two[3], endpointItem(0x83), two[4], two[5], two[6]}},
      {"an interface association first", {Bytes{8, 0x0B, 0, 2, 3, 0, 0, 0}, two[0], two[1], two[2], two[3], two[4], two[5], two[6]}},
      {"a vendor descriptor", {two[0], two[1], two[2], two[3], Bytes{4, 0x24, 1, 2}, two[4], two[5], two[6]}},
      {"a HID descriptor without an interface", {hidItem(), two[0], two[1], two[2], two[3], two[4], two[5], two[6]}},
      {"an interface descriptor of 10 bytes",
       {Bytes{10, 4, 0, 0, 2, 3, 0, 0, 0, 0}, two[1], two[2], two[3], two[4], two[5], two[6]}},
      {"a trailing byte", {two[0], two[1], two[2], two[3], two[4], two[5], two[6], Bytes{1}}},
      {"a descriptor of length 1", {two[0], two[1], two[2], two[3], two[4], two[5], two[6], Bytes{1, 5}}},
      {"a descriptor longer than what remains", {two[0], two[1], two[2], two[3], two[4], two[5], Bytes{9, 5, 0x82}}},
      {"fewer interfaces than counted", {two[0], two[1], two[2], two[3]}},
      {"more interfaces than counted", two, 1},
  };
  auto walk = [](const std::vector<Bytes>& items, std::uint8_t count) {
    const Bytes d = descriptorSet(0x514C, 0x8842, count, items);
    return usb::parseTLVInterfaces(std::span<const std::uint8_t>(d).subspan(27), count).has_value();
  };
  ASSERT_TRUE(walk(two, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(walk(c.items, c.count));
  }

  SCOPED_TRACE("a refused walk is the family's refusal");
  auto matched = usb::MatchCandidate(usbtest::padFamily(), "1-2", descriptorSet(0x514C, 0x8842, 2, cases[0].items));
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().Text(), usbtest::kStructureRefusal);
}

TEST(MatchCandidate, BuildsTheCandidateAndHandsThePredicateTheWholeWalk) {
  usbtest::padFamily family;
  int seenCount = 0;
  usb::interfaceRecords seen{};
  family.structure = [&](std::uint16_t vid, std::uint16_t pid, int count,
                         const usb::interfaceRecords& records) -> std::optional<std::uint8_t> {
    EXPECT_EQ(vid, 0x514C);
    EXPECT_EQ(pid, 0x8842);
    seenCount = count;
    seen = records;
    return 1;
  };
  const Bytes d = descriptorSet(0x514C, 0x8842, 2, usbtest::twoInterfaceItems());
  auto matched = usb::MatchCandidate(family, "3-1.4", d);
  ASSERT_TRUE(matched) << matched.error().Text();
  EXPECT_EQ(seenCount, 2);
  EXPECT_EQ(seen[0].Endpoints.size(), 2u);

  usb::Candidate want;
  want.PhysicalPath = "3-1.4";
  want.VID = 0x514C;
  want.PID = 0x8842;
  want.Revision = 0x0123;
  want.Configuration = 1;
  want.VendorInterface = 1;
  want.Interfaces[0] = {0, 0, 3, 0, 0, 0x0111, 36, {0x01, 3, 64, 1}};
  want.Interfaces[1] = {1, 0, 3, 0, 0, 0x0111, 63, {0x82, 3, 8, 1}};
  EXPECT_EQ(*matched, want);

  SCOPED_TRACE("refusals");
  auto badName = usb::MatchCandidate(family, "1-2:1.0", d);
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().Text(), "invalid Linux USB physical path");
  family.structure = [](std::uint16_t, std::uint16_t, int, const usb::interfaceRecords&) {
    return std::optional<std::uint8_t>();
  };
  auto refused = usb::MatchCandidate(family, "1-2", d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), usbtest::kStructureRefusal);
}

}  // namespace

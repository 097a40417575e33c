#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>

#include "base/error_chain.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/discovery.h"
#include "usb_test_support.h"

namespace {

using usbtest::Bytes;

const std::string kRoot = sim::kSysfsRoot;

class Discovery : public ::testing::Test {
 public:
  // A keyboard of another maker: HID, but not of the family.
  sim::DescriptorModel keyboard{usbtest::descriptorSet(0x046D, 0xC31C, 2, usbtest::twoInterfaceItems()), {}, "Keyboard"};
  sim::K884xPad k884x{0x8842, 12, 3, 0};
  sim::Ch578890Pad pad8890;
  sim::FakeUsbSystem sys;
  usbtest::padFamily family;

  base::Result<std::vector<usb::DiscoveredCandidate>> discover() { return usb::discover(sys, family, kRoot); }
  std::string dir(const std::string& name) { return kRoot + "/" + name; }
};

std::vector<std::string> names(const std::vector<usb::DiscoveredCandidate>& found) {
  std::vector<std::string> out;
  for (const auto& c : found) out.push_back(c.PhysicalPath);
  return out;
}

TEST_F(Discovery, FindsTheFamilyInByteWiseNameOrderAndPinsEachDevice) {
  sys.addDevice("3-1", pad8890, 3, 2);
  sys.addDevice("1-2", k884x, 1, 5);
  sim::K884xPad second(0x8850, 6, 1, 11);
  sys.addDevice("1-10", second, 1, 9);
  sys.addDevice("1-3", keyboard, 1, 6);

  auto found = discover();
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(names(*found), (std::vector<std::string>{"1-10", "1-2", "3-1"}));
  // Root hubs and interface directories sit in the same listing and are
  // never inspected, nor is the keyboard of a vendor the family does not
  // serve: one resolution per device of the family's vendors only.
  EXPECT_TRUE(sys.exists(dir("usb1")));
  EXPECT_TRUE(sys.exists(dir("1-2:1.0")));
  EXPECT_EQ(sys.calls(sim::Op::EvalSymlinks), 3);

  const usb::DiscoveredCandidate& c = (*found)[1];
  EXPECT_EQ(c.VID, 0x514C);
  EXPECT_EQ(c.PID, 0x8842);
  EXPECT_EQ(c.Revision, 0x0100);
  EXPECT_EQ(c.Configuration, 1);
  EXPECT_EQ(c.Interfaces[0].Endpoint.Address, 0x84);
  EXPECT_EQ(c.Interfaces[2].Number, 2);
  EXPECT_EQ(c.Interfaces[3], usb::CandidateInterface{});
  EXPECT_EQ(c.ProductName, "CH57x");
  EXPECT_EQ(c.SysfsPath, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
  EXPECT_EQ(c.BusNumber, 1);
  EXPECT_EQ(c.DeviceNumber, 5);
  auto st = sys.Stat(c.SysfsPath);
  ASSERT_TRUE(st);
  EXPECT_EQ(c.identity, (std::array<std::uint64_t, 2>{st->st_dev, st->st_ino}));
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST(PhysicalPath, OnlyBusDashPortsQualify) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"1-2", true},       {"3-1.4", true},    {"12-1", true},  {"1-10.2.3", true}, {"usb1", false},
      {"1-2:1.0", false},  {"0-1", false},     {"1-0", false},  {"1-2.0", false},   {"01-2", false},
      {"1-2.", false},     {"-1", false},      {"1-", false},   {"1--2", false},    {"", false},
      {" 1-2", false},     {"1-2\n", false},   {"1-2/3", false}, {"1-2..3", false},  {"1-2.3-4", false},
      {"1.2-3", false},    {"1-2.03", false},  {"1-20.10", true}, {"9-9.9.9.9", true}, {"1-.2", false},
      {std::string("1-2\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usb::validPhysicalPath(c.name), c.valid);
  }
  std::string longest = "1-1";
  while (longest.size() < 255) longest += ".1";
  longest.resize(255);
  if (longest.back() == '.') longest.back() = '1';
  EXPECT_TRUE(usb::validPhysicalPath(longest));
  EXPECT_FALSE(usb::validPhysicalPath(longest + "1"));
}

// The check is written by hand; every short name over the characters that
// matter must be judged as the pattern it replaces judges it.
TEST(PhysicalPath, AgreesWithThePatternOnEveryShortName) {
  const std::regex pattern(R"(^[1-9][0-9]*-[1-9][0-9]*(\.[1-9][0-9]*)*$)");
  const std::string alphabet = "019-.x";
  std::string name;
  std::function<void(std::size_t)> walk = [&](std::size_t left) {
    if (usb::validPhysicalPath(name) != std::regex_match(name, pattern)) ADD_FAILURE() << "differs on " << name;
    if (left == 0) return;
    for (char c : alphabet) {
      name.push_back(c);
      walk(left - 1);
      name.pop_back();
    }
  };
  walk(6);
}

TEST_F(Discovery, RefusesABadRootAndPassesListingErrorsOn) {
  for (const std::string root : {"", "sys/bus/usb/devices"}) {
    SCOPED_TRACE(root);
    auto r = usb::discover(sys, family, root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "sysfs root must be absolute");
  }
  auto missing = usb::discover(sys, family, "/sys/bus/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /sys/bus/none: no such file or directory");
  EXPECT_EQ(missing.error().SysCode(), ENOENT);

  sys.makeDir("/sys/empty");
  auto empty = usb::discover(sys, family, "/sys/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Devices that are not of the family, or that fail before they match, are
// passed over and discovery still succeeds with the rest.
TEST_F(Discovery, PassesOverWhatIsNotOfTheFamily) {
  struct Case {
    const char* name;
    std::function<void(Discovery&)> bend;  // applied to the device at 1-2
  };
  const Case cases[] = {
      {"another structure",
       [](Discovery& t) { t.sys.writeFile(t.dir("1-2") + "/descriptors", t.keyboard.descriptors()); }},
      {"descriptors longer than 512 bytes",
       [](Discovery& t) {
         Bytes d = t.k884x.descriptors();
         d.resize(513, 0);
         t.sys.writeFile(t.dir("1-2") + "/descriptors", d);
       }},
      {"product LCKEY in lower case", [](Discovery& t) { t.sys.writeFile(t.dir("1-2") + "/product", "lckey\n"); }},
      {"descriptors unreadable",
       [](Discovery& t) { t.sys.failOp(sim::Op::Open, t.sys.ResolveLinks(t.dir("1-2")).value() + "/descriptors", EACCES); }},
      {"descriptors a link",
       [](Discovery& t) {
         const std::string real = t.sys.ResolveLinks(t.dir("1-2")).value();
         t.sys.writeFile(real + "/descriptors.real", t.k884x.descriptors());
         t.sys.remove(real + "/descriptors");
         t.sys.makeLink(real + "/descriptors", "descriptors.real");
       }},
      {"entry linked to a directory of another name",
       [](Discovery& t) {
         t.sys.remove(t.dir("1-2"));
         t.sys.makeLink(t.dir("1-2"), "../../../devices/pci0000:00/0000:00:14.0/usb3/3-1");
       }},
      {"entry not a directory",
       [](Discovery& t) {
         t.sys.remove(t.dir("1-2"));
         t.sys.writeFile(t.dir("1-2"), "1-2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys = sim::FakeUsbSystem();
    sys.addDevice("1-2", k884x, 1, 5);
    c.bend(*this);
    sys.addDevice("3-1", pad8890, 3, 2);
    auto found = discover();
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(names(*found), std::vector<std::string>{"3-1"});
    EXPECT_EQ(sys.openDescriptors(), 0);
  }
}

// A device of the family that cannot be pinned stops the whole discovery.
TEST_F(Discovery, StopsAtAMatchedDeviceThatFailsALaterCheck) {
  struct Case {
    const char* name;
    std::string entry = "1-2";
    int bus = 1;
    const char* attribute;  // written into the device directory
    const char* content;
    std::string want;
  };
  const Case cases[] = {
      {"busnum 0", "1-2", 1, "busnum", "0\n", "invalid busnum"},
      {"devnum 128", "1-2", 1, "devnum", "128\n", "invalid devnum"},
      {"busnum with a leading space", "1-2", 1, "busnum", " 1\n", "invalid busnum"},
      {"busnum with a plus sign", "1-2", 1, "busnum", "+1\n", "invalid busnum"},
      {"busnum with two line feeds", "1-2", 1, "busnum", "1\n\n", "invalid busnum"},
      {"busnum overflowing", "1-2", 1, "busnum", "99999999999999\n", "invalid busnum"},
      {"bus 1 under entry 12-1", "12-1", 1, nullptr, nullptr, "bus number does not match physical path"},
      {"dev of another address", "1-2", 1, "dev", "189:5\n", "sysfs device number does not match USB bus and address"},
      {"dev of another major", "1-2", 1, "dev", "188:4\n", "sysfs device number does not match USB bus and address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys = sim::FakeUsbSystem();
    sys.addDevice("1-1", pad8890, 1, 3);  // before the broken one: found, then dropped
    auto& dev = sys.addDevice(c.entry, k884x, c.bus, 5);
    if (c.attribute) sys.writeFile(dev.SysfsDir + "/" + c.attribute, c.content);
    auto found = discover();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), "inspect candidate " + c.entry + ": " + c.want);
    ASSERT_NE(found.error().Cause(), nullptr);
    EXPECT_EQ(found.error().Cause()->Text(), c.want);
    EXPECT_EQ(sys.openDescriptors(), 0);
  }
}

TEST_F(Discovery, AcceptsNumbersWithOneLineFeedAndTheMatchingDevAttribute) {
  auto& dev = sys.addDevice("2-1", k884x, 2, 5);
  sys.writeFile(dev.SysfsDir + "/busnum", "2");
  sys.writeFile(dev.SysfsDir + "/dev", " 189:132 \n");
  auto found = discover();
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].BusNumber, 2);
  EXPECT_EQ((*found)[0].DeviceNumber, 5);
}

TEST_F(Discovery, NoticesTheDirectoryChangingDuringInspection) {
  auto& dev = sys.addDevice("1-2", k884x, 1, 5);
  int stats = 0;
  sys.beforeCall = [&](sim::Op op, const std::string& path) {
    if (op == sim::Op::Stat && path == dev.SysfsDir && ++stats == 2) sys.renewInode(dev.SysfsDir);
  };
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Text(), "inspect candidate 1-2: sysfs device changed during inspection");
}

TEST_F(Discovery, InspectTellsNotOfTheFamilyFromFailedAfterMatching) {
  auto& dev = sys.addDevice("1-2", k884x, 1, 5);
  sys.writeFile(dev.SysfsDir + "/product", "  Macro Pad \n");
  // A family field set by the product rule is not part of a failed result.
  family.productRule = [](usb::DiscoveredCandidate& c) -> base::Result<> {
    c.Bootloader = true;
    return {};
  };
  sys.failOp(sim::Op::Open, dev.SysfsDir + "/devnum", EACCES);
  auto late = usb::inspect(sys, family, kRoot, "1-2");
  ASSERT_TRUE(late.err);
  EXPECT_EQ(late.err->Text(), "open " + dev.SysfsDir + "/devnum: permission denied");
  usb::DiscoveredCandidate partial;
  static_cast<usb::Candidate&>(partial) = usb::MatchCandidate(family, "1-2", k884x.descriptors()).value();
  partial.ProductName = "Macro Pad";
  EXPECT_EQ(late.value, partial);

  family = usbtest::padFamily{};
  sys.writeFile(dev.SysfsDir + "/product", "LcKeY");
  auto early = usb::inspect(sys, family, kRoot, "1-2");
  ASSERT_TRUE(early.err);
  EXPECT_EQ(early.err->Text(), usbtest::kProductRefusal);
  EXPECT_EQ(early.value, usb::DiscoveredCandidate{});

  auto badName = usb::inspect(sys, family, kRoot, "usb1");
  ASSERT_TRUE(badName.err);
  EXPECT_EQ(badName.err->Text(), "invalid sysfs root or physical path");
  auto badRoot = usb::inspect(sys, family, "relative", "1-2");
  ASSERT_TRUE(badRoot.err);
  EXPECT_EQ(badRoot.err->Text(), "invalid sysfs root or physical path");
}

TEST_F(Discovery, AnUnreadableOrMissingProductLeavesTheNameEmpty) {
  auto& dev = sys.addDevice("1-2", k884x, 1, 5);
  sys.failOp(sim::Op::Open, dev.SysfsDir + "/product", EACCES);
  sim::DescriptorModel nameless(k884x.descriptors(), {}, std::nullopt);
  sys.addDevice("1-3", nameless, 1, 6);
  auto found = discover();
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].ProductName, "");
  EXPECT_EQ((*found)[1].ProductName, "");
}

TEST_F(Discovery, FamilyParametersDecideWhatQualifies) {
  // A single-interface device: too few interfaces for one family, enough
  // for another.
  sim::DescriptorModel single(usbtest::descriptorSet(0x1189, 0x0001, 1,
                                                     {usbtest::interfaceItem(0, 2), usbtest::hidItem(),
                                                      usbtest::endpointItem(0x01), usbtest::endpointItem(0x81)}),
                              {}, "Bootloader");
  sys.addDevice("1-2", single, 1, 5);
  auto strict = discover();
  ASSERT_TRUE(strict);
  EXPECT_TRUE(strict->empty());

  family.least = 1;
  family.productRule = [](usb::DiscoveredCandidate& c) -> base::Result<> {
    c.Bootloader = c.ProductName == "Bootloader";
    return {};
  };
  auto relaxed = discover();
  ASSERT_TRUE(relaxed) << relaxed.error().Text();
  ASSERT_EQ(relaxed->size(), 1u);
  EXPECT_TRUE((*relaxed)[0].Bootloader);
}

TEST_F(Discovery, NumberReadsOneBoundedDecimal) {
  struct Case {
    std::string content;
    int want;  // 0: invalid
  };
  const Case cases[] = {
      {"3\n", 3}, {"3", 3}, {"127", 127}, {"128", 0}, {"0", 0},   {"", 0},     {"\n", 0},
      {"3 ", 0},  {"03", 3}, {"-3", 0},   {"3\r\n", 0}, {"1e2", 0}, {"4294967299", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    sys.writeFile("/sys/x/devnum", c.content);
    auto n = usb::number(sys, "/sys/x", "devnum", 127);
    if (c.want == 0) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().Text(), "invalid devnum");
    } else {
      ASSERT_TRUE(n) << n.error().Text();
      EXPECT_EQ(*n, c.want);
    }
  }
  sys.writeFile("/sys/x/devnum", std::string(17, '1'));
  auto tooLong = usb::number(sys, "/sys/x", "devnum", 127);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "sysfs attribute exceeds 16 bytes");
}

TEST_F(Discovery, RevalidationRefusesAReplugOrAnUnplug) {
  auto& dev = sys.addDevice("1-2", k884x, 1, 5);
  auto found = discover();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  const usb::DiscoveredCandidate selected = (*found)[0];
  EXPECT_TRUE(usb::revalidate(sys, family, kRoot, selected));

  // Same port, same address, but a new sysfs directory.
  auto& same = sys.replug(dev, 5);
  auto r = usb::revalidate(sys, family, kRoot, selected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "selected descriptors, physical path or sysfs identity changed");

  auto& moved = sys.replug(same, 6);
  r = usb::revalidate(sys, family, kRoot, selected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "selected descriptors, physical path or sysfs identity changed");

  sys.removeDevice(moved);
  r = usb::revalidate(sys, family, kRoot, selected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lstat /sys/bus/usb/devices/1-2: no such file or directory");
  EXPECT_TRUE(base::ErrorIs(r.error(), ENOENT));
}

}  // namespace

// Paths are joined and cleaned lexically; a clean join is taken as it
// stands, so the test of cleanliness must see every element that cleaning
// would change.
TEST(Paths, JoinAndCleanLexically) {
  struct Case {
    std::string_view dir, name, joined;
  };
  for (const Case& c : std::vector<Case>{
           {"/sys/bus/usb/devices", "1-2", "/sys/bus/usb/devices/1-2"},
           {"/sys/devices/usb1/1-2", "../1-3", "/sys/devices/usb1/1-3"},
           {"/sys/devices/usb1/1-2", "./descriptors", "/sys/devices/usb1/1-2/descriptors"},
           {"/sys//devices/", "1-2", "/sys/devices/1-2"},
           {"/sys/devices", "1-2/", "/sys/devices/1-2"},
           {"/sys/devices", "..", "/sys"},
           {"/sys/devices", ".", "/sys/devices"},
           {"/", "..", "/"},
           {"/", "a", "/a"},
           {"a/b", "../../..", ".."},
           {"a", "..b", "a/..b"},
           {"a", ".b.", "a/.b."},
           {"", "a//b", "a/b"},
           {"/sys", "", "/sys"},
       }) {
    EXPECT_EQ(usb::joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
  for (const auto& [path, clean] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"", "."}, {".", "."}, {"..", ".."}, {"/..", "/"}, {"/a/./b/../c/", "/a/c"}, {"a/..", "."}, {"/a/b", "/a/b"}}) {
    EXPECT_EQ(usb::cleanPath(path), clean) << path;
  }
}

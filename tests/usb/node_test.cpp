/*
 * Checks how a device node is found, opened and proved to be the one selected. The path runs from
 * discovery through locating the hidraw node and opening it to a validation that compares the open
 * descriptor with the selected device, and ends in a close that can carry an earlier error along.
 * The pure number and path checks come first, and the fixture tests then run the whole path on a
 * fake system. Many of them bend that system between two steps, so discovery has to run before the
 * change and the hooks have to be set after discovery.
 */
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>

#include "base/error_chain.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/discovery.h"
#include "usb_test_support.h"

namespace {

using usbtest::Bytes;

const std::string kRoot = sim::kSysfsRoot;

// Fills in just the mode and device number, since those decide the check; everything else stays
// zero. The type parameter lets a case keep the right numbers on the wrong kind of file.
struct ::stat charNode(std::uint32_t major, std::uint32_t minor, mode_t type = S_IFCHR) {
  struct ::stat st {};
  st.st_mode = type | 0660;
  st.st_rdev = makedev(major, minor);
  return st;
}

// Sets only the two numbers from which the expected minor is computed.
usb::DiscoveredCandidate at(int bus, int device) {
  usb::DiscoveredCandidate c;
  c.BusNumber = bus;
  c.DeviceNumber = device;
  return c;
}

// The expected minor is (bus - 1) * 128 + (device - 1) under major 189. Bus 2 device 5 gives 128 +
// 4 = 132, and bus 8192 device 128 gives 1048575, or 0xFFFFF, the last value that fits in 20 bits.
// Bus 8193 device 1 would need 1048576 and is refused as out of range, as are zero numbers, which
// would go below zero. The regular file carries the correct minor 0 for bus 1 device 1, so its
// type alone refuses it.
TEST(NodeChecks, USBNodeMustBeTheBusAndAddressCharacterDevice) {
  struct Case {
    const char* name;
    usb::DiscoveredCandidate candidate;
    struct ::stat node;
    const char* want;  // nullptr: accepted
  };
  const Case cases[] = {
      {"bus 2 device 5", at(2, 5), charNode(189, 132), nullptr},
      {"largest number", at(8192, 128), charNode(189, 0xFFFFF), nullptr},
      {"another minor", at(2, 5), charNode(189, 131), "selected node is not the expected USB character device"},
      {"another major", at(2, 5), charNode(188, 132), "selected node is not the expected USB character device"},
      {"a block device", at(2, 5), charNode(189, 132, S_IFBLK),
       "selected node is not the expected USB character device"},
      {"a regular file", at(1, 1), charNode(189, 0, S_IFREG), "selected node is not the expected USB character device"},
      {"beyond 20 bits", at(8193, 1), charNode(189, 0), "USB device number is out of range"},
      {"no numbers", at(0, 0), charNode(189, 0), "USB device number is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = usb::checkUSBNode(c.node, c.candidate);
    if (c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
    } else {
      EXPECT_TRUE(r) << r.error().Text();
    }
  }

  // For hidraw the expected major and minor are passed in rather than computed. Each refused node
  // below differs in one thing only: minor, major or file type.
  EXPECT_TRUE(usb::checkHidrawNode(243, 7, charNode(243, 7)));
  for (const auto& node : {charNode(243, 8), charNode(242, 7), charNode(243, 7, S_IFREG)}) {
    auto r = usb::checkHidrawNode(243, 7, node);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "selected node is not the expected hidraw character device");
  }
}

TEST(NodeChecks, DevNumbersAndHidrawRoot) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t major, minor;
  };
  // Whitespace around the pair is dropped, but a space inside it, a sign, a missing half or a
  // third part is refused. Major 0 is invalid while minor 0 is fine. Each half must fit in 32
  // bits: 4294967295 passes and 4294967296 does not.
  const Case cases[] = {
      {"243:7\n", true, 243, 7},     {"  243:0 ", true, 243, 0}, {"1:4294967295", true, 1, 4294967295u},
      {"0:5", false, 0, 0},          {"243", false, 0, 0},       {"1:2:3", false, 0, 0},
      {":1", false, 0, 0},           {"1:", false, 0, 0},        {"-1:2", false, 0, 0},
      {"+1:2", false, 0, 0},         {"4294967296:1", false, 0, 0}, {"1 :2", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = usb::parseDevNumbers(c.text);
    if (!c.valid) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "invalid dev attribute");
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Major, c.major);
    EXPECT_EQ(r->Minor, c.minor);
  }

  // Only the system USB directory maps to /dev, and it is compared after normalising, so a
  // trailing slash, a double slash or a "." makes no difference. Other roots, even a subdirectory
  // of the system one, come back unchanged.
  EXPECT_EQ(usb::hidrawRoot("/dev/bus/usb"), "/dev");
  EXPECT_EQ(usb::hidrawRoot("/dev/bus/usb/"), "/dev");
  EXPECT_EQ(usb::hidrawRoot("/dev//bus/./usb"), "/dev");
  EXPECT_EQ(usb::hidrawRoot("/dev/bus/usb/001"), "/dev/bus/usb/001");
  EXPECT_EQ(usb::hidrawRoot("/srv/pad-nodes"), "/srv/pad-nodes");
}

// Holds one fake pad on bus 1 at address 5, already discovered and selected. The dev pointer and
// the selected candidate belong to the current contents of sys, so a test that replaces sys must
// call SetUp again before using either.
class Nodes : public ::testing::Test {
 public:
  void SetUp() override {
    dev = &sys.addDevice("1-2", pad, 1, 5);
    auto found = usb::discover(sys, family, kRoot);
    ASSERT_TRUE(found) << found.error().Text();
    ASSERT_EQ(found->size(), 1u);
    selected = (*found)[0];
  }

  // Looks the directory up on each call because the name is given by the fake. Returns an empty
  // string once the HID directory has been removed, so callers that need the path afterwards must
  // save it first.
  std::string hidDir() {
    auto entries = sys.ReadDir(interfaceDir());
    for (const auto& e : entries.value()) {
      if (e.Name.starts_with("0003:")) return interfaceDir() + "/" + e.Name;
    }
    return "";
  }
  std::string interfaceDir() { return dev->SysfsDir + "/1-2:1.0"; }

  sim::K884xPad pad{0x8842, 12, 3, 0};
  sim::FakeUsbSystem sys;
  sim::FakeUsbDevice* dev = nullptr;
  usbtest::padFamily family;
  usb::DiscoveredCandidate selected;
};

TEST_F(Nodes, LocatesTheHidrawNodeOfTheFamilyInterface) {
  auto located = usb::locateCandidateHidraw(sys, family, selected);
  ASSERT_FALSE(located.err) << located.err->Text();
  EXPECT_EQ(located.value.Node, dev->Hidraw.at(0));
  EXPECT_EQ(located.value.ReportDescriptor, sim::ch57VendorReportDescriptor());
  EXPECT_EQ(located.value.Major, sim::kHidrawMajor);
  // The node name and the minor have to agree: minor 7 goes with hidraw7.
  EXPECT_EQ("hidraw" + std::to_string(located.value.Minor), located.value.Node);
}

// The result carries a value beside the error, so a refusal can still hand back what was read
// before it. The descriptor is kept when it was read in full and a later check failed, and is
// empty when the failure came earlier.
TEST_F(Nodes, LocationRefusals) {
  struct Case {
    const char* name;
    std::function<void(Nodes&)> bend;
    std::string want;
    bool keepsDescriptor;
  };
  const std::string one = "interface 0 requires exactly one HID device";
  const std::string node = "interface 0 requires exactly one hidraw node";
  // A linked entry counts as a second HID device although its target is never created, so entries
  // are counted by name. The 37 zero bytes are one more than the limit of 36, which makes the
  // length check fire before any comparison of content.
  const Case cases[] = {
      {"two HID devices", [](Nodes& t) { t.sys.makeDir(t.interfaceDir() + "/0003:514C:8842.0099"); }, one, false},
      {"a linked second HID device",
       [](Nodes& t) { t.sys.makeLink(t.interfaceDir() + "/0003:514C:8842.0099", "../x"); }, one, false},
      {"no HID device", [](Nodes& t) { t.sys.remove(t.hidDir()); }, one, false},
      {"report descriptor unreadable",
       [](Nodes& t) { t.sys.failOp(sim::Op::Open, t.hidDir() + "/report_descriptor", EACCES); },
       "read interface 0 report descriptor: open {hid}/report_descriptor: permission denied", false},
      {"report descriptor too long",
       [](Nodes& t) { t.sys.writeFile(t.hidDir() + "/report_descriptor", Bytes(37, 0)); },
       "read interface 0 report descriptor: sysfs attribute exceeds 36 bytes", false},
      {"report descriptor of another layout",
       [](Nodes& t) {
         Bytes d = sim::ch57VendorReportDescriptor();
         // One changed byte keeps the length right, so only the comparison of content can refuse
         // it. The read itself worked, hence the descriptor is still returned.
         d[8] = 0x02;
         t.sys.writeFile(t.hidDir() + "/report_descriptor", d);
       },
       "interface 0 report descriptor differs from expected layout", true},
      {"no hidraw directory", [](Nodes& t) { t.sys.remove(t.hidDir() + "/hidraw"); }, node, true},
      {"an empty hidraw directory",
       [](Nodes& t) {
         // Removed and made again to leave the directory present but without nodes, unlike the
         // case before, where it is absent.
         t.sys.remove(t.hidDir() + "/hidraw");
         t.sys.makeDir(t.hidDir() + "/hidraw");
       },
       node, true},
      {"two hidraw nodes", [](Nodes& t) { t.sys.writeFile(t.hidDir() + "/hidraw/hidraw99/dev", "243:99\n"); }, node,
       true},
      {"a zero major",
       [](Nodes& t) { t.sys.writeFile(t.hidDir() + "/hidraw/" + t.dev->Hidraw.at(0) + "/dev", "0:5\n"); },
       "invalid dev attribute", true},
      {"a dev attribute without a colon",
       [](Nodes& t) { t.sys.writeFile(t.hidDir() + "/hidraw/" + t.dev->Hidraw.at(0) + "/dev", "243\n"); },
       "invalid dev attribute", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bend leaves its damage in the system, so each case starts from a new one and discovers the
    // pad again.
    sys = sim::FakeUsbSystem();
    SetUp();
    // Saved before the bend, which may remove this very directory.
    const std::string hid = hidDir();
    c.bend(*this);
    auto located = usb::locateCandidateHidraw(sys, family, selected);
    ASSERT_TRUE(located.err);
    std::string want = c.want;
    // The path is known only at run time, so the table holds the five characters {hid} as a marker
    // to be replaced here.
    if (auto at = want.find("{hid}"); at != std::string::npos) want.replace(at, 5, hid);
    EXPECT_EQ(located.err->Text(), want);
    EXPECT_EQ(!located.value.ReportDescriptor.empty(), c.keepsDescriptor);
    // A refusal must not leave the descriptor of a sysfs file open.
    EXPECT_EQ(sys.openDescriptors(), 0);
  }
}

TEST_F(Nodes, OpensTheUSBNodeAndProvesItAfterOpening) {
  auto node = usb::openUSBNode(sys, sim::kDeviceRoot, selected);
  ASSERT_TRUE(node) << node.error().Text();
  EXPECT_EQ(node->Path, "/dev/bus/usb/001/005");
  EXPECT_TRUE(usb::validateOpen(sys, family, kRoot, *node, selected));
  // closeNode returns an optional error, so false means that the close worked and there was no
  // earlier error to pass on.
  EXPECT_FALSE(usb::closeNode(sys, node->fd, std::nullopt));
  EXPECT_EQ(sys.openDescriptors(), 0);
}

// Swaps the node at a chosen moment. A swap at Open falls between the lstat of the path and the
// open, and a swap at Fstat falls after the open. A link met by the open itself stops it with
// ELOOP; the other swaps let the open succeed, so validateOpen has to catch them.
TEST_F(Nodes, RefusesANodeReplacedAroundTheOpen) {
  const std::string path = dev->NodePath;
  struct Case {
    const char* name;
    sim::Op when;
    std::function<void(Nodes&)> swap;
    std::string openError;  // empty: open succeeds
    std::string checkError;
  };
  auto anotherInode = [](Nodes& t) { t.sys.renewInode(t.dev->NodePath); };
  // The link leads to a node with the same numbers, 189:4, which is what bus 1 device 5 expects.
  // Comparing device numbers alone would therefore accept it.
  auto aLink = [](Nodes& t) {
    t.sys.remove(t.dev->NodePath);
    t.sys.makeCharDevice("/dev/bus/usb/001/099", 189, 4);
    t.sys.makeLink(t.dev->NodePath, "099");
  };
  const Case cases[] = {
      {"another inode before the open", sim::Op::Open, anotherInode, "", "opened USB node identity changed"},
      {"a link before the open", sim::Op::Open, aLink,
       "open /dev/bus/usb/001/005: too many levels of symbolic links", ""},
      {"another inode after the open", sim::Op::Fstat, anotherInode, "", "opened USB node identity changed"},
      {"a link after the open", sim::Op::Fstat, aLink, "", "opened USB node identity changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys = sim::FakeUsbSystem();
    SetUp();
    // Limits the swap to the first matching call. It is set before the swap runs, so the swap
    // cannot start itself again through the hook.
    bool done = false;
    // Installed after SetUp, so the calls made by discovery cannot trigger it.
    sys.beforeCall = [&](sim::Op op, const std::string& p) {
      if (!done && op == c.when && p == path) {
        done = true;
        c.swap(*this);
      }
    };
    auto node = usb::openUSBNode(sys, sim::kDeviceRoot, selected);
    if (!c.openError.empty()) {
      ASSERT_FALSE(node);
      EXPECT_EQ(node.error().Text(), c.openError);
      // The errno must survive beside the text, so that callers can test for it.
      EXPECT_TRUE(base::ErrorIs(node.error(), ELOOP));
      // The open failed, so there is no node to validate or close.
      continue;
    }
    ASSERT_TRUE(node) << node.error().Text();
    auto r = usb::validateOpen(sys, family, kRoot, *node, selected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.checkError);
    EXPECT_FALSE(usb::closeNode(sys, node->fd, std::nullopt));
    EXPECT_EQ(sys.openDescriptors(), 0);
  }
}

TEST_F(Nodes, RefusesAReplugBetweenDiscoveryAndOpen) {
  // Another device at the same address: the node exists and is a USB node,
  // but the sysfs directory is not the one selected.
  sys.replug(*dev, 5);
  // This open succeeds because the same address gives the same path and device number. Only the
  // comparison with sysfs in validateOpen tells the two devices apart.
  auto node = usb::openUSBNode(sys, sim::kDeviceRoot, selected);
  ASSERT_TRUE(node) << node.error().Text();
  auto r = usb::validateOpen(sys, family, kRoot, *node, selected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "selected descriptors, physical path or sysfs identity changed");
  EXPECT_FALSE(usb::closeNode(sys, node->fd, std::nullopt));

  // At a new address the old node is gone before anything is opened.
  sys = sim::FakeUsbSystem();
  SetUp();
  // Address 6 moves the node to another path, so the lstat of 005 fails.
  sys.replug(*dev, 6);
  auto gone = usb::openUSBNode(sys, sim::kDeviceRoot, selected);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "lstat /dev/bus/usb/001/005: no such file or directory");

  // A regular file where the node should be.
  sys = sim::FakeUsbSystem();
  SetUp();
  sys.remove(dev->NodePath);
  sys.writeFile(dev->NodePath, "");
  // Counted before the attempt, since discovery has already opened files. An unchanged count
  // proves that the refusal came from the lstat, without opening the wrong file.
  const int opens = sys.calls(sim::Op::Open);
  auto file = usb::openUSBNode(sys, sim::kDeviceRoot, selected);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "selected node is not the expected USB character device");
  EXPECT_EQ(sys.calls(sim::Op::Open), opens);
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(Nodes, OpensTheHidrawNodeAndLocksItAfterTheChecks) {
  auto located = usb::locateCandidateHidraw(sys, family, selected);
  ASSERT_FALSE(located.err);
  std::vector<sim::Op> steps;
  sys.beforeCall = [&](sim::Op op, const std::string& path) {
    // Limited to /dev/ because reading sysfs attributes may call Fstat as well, which would blur
    // the order being checked.
    if ((op == sim::Op::Fstat || op == sim::Op::Flock) && path.starts_with("/dev/")) steps.push_back(op);
  };

  auto node = usb::openHidrawNode(sys, sim::kDeviceRoot, located.value);
  ASSERT_TRUE(node) << node.error().Text();
  EXPECT_EQ(node->Path, "/dev/" + located.value.Node);
  EXPECT_TRUE(usb::validateHidrawOpen(sys, family, kRoot, *node, located.value.Major, located.value.Minor,
                                      selected));
  // The identity is proved before the lock is taken, so a lock is never put on a node that is not
  // the selected one.
  EXPECT_EQ(steps, (std::vector<sim::Op>{sim::Op::Fstat, sim::Op::Flock}));

  // Swapped after the open: the identity check fails and the lock is never
  // asked for.
  steps.clear();
  // The descriptor stays open while the path gets a new inode, so the two no longer match.
  sys.renewInode(node->Path);
  auto swapped = usb::validateHidrawOpen(sys, family, kRoot, *node, located.value.Major,
                                         located.value.Minor, selected);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().Text(), "opened hidraw node identity changed");
  EXPECT_EQ(steps, std::vector<sim::Op>{sim::Op::Fstat});

  // A failing close is joined after the error that ended the operation.
  sys.failOp(sim::Op::Close, node->Path, EIO);
  // The earlier error goes in and comes out first, with the close error on its own line after it.
  auto joined = usb::closeNode(sys, node->fd, swapped.error());
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->Text(), "opened hidraw node identity changed\nclose: input/output error");
  // The descriptor counts as released even though the close reported an error.
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(Nodes, AHidrawNodeLockedElsewhereIsAPadInUse) {
  auto located = usb::locateCandidateHidraw(sys, family, selected);
  ASSERT_FALSE(located.err);
  const int other = sys.holdLock("/dev/" + located.value.Node);
  auto node = usb::openHidrawNode(sys, sim::kDeviceRoot, located.value);
  // The lock does not hinder the open; the refusal comes from validateHidrawOpen, which asks for
  // the lock last.
  ASSERT_TRUE(node) << node.error().Text();
  auto locked = usb::validateHidrawOpen(sys, family, kRoot, *node, located.value.Major, located.value.Minor,
                                        selected);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Text(),
            "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily "
            "unavailable); try again when it has finished");
  EXPECT_FALSE(usb::closeNode(sys, node->fd, std::nullopt));
  sys.closeHeld(other);
}

TEST_F(Nodes, HidrawNodesLiveInTheDeviceRootUnlessItIsTheSystemOne) {
  auto located = usb::locateCandidateHidraw(sys, family, selected);
  ASSERT_FALSE(located.err);
  sys.makeCharDevice("/srv/pad-nodes/" + located.value.Node, located.value.Major, located.value.Minor);
  // This root is not the system USB directory, so it is used as it stands and the node is looked
  // for directly inside it.
  auto node = usb::openHidrawNode(sys, "/srv/pad-nodes", located.value);
  ASSERT_TRUE(node) << node.error().Text();
  EXPECT_EQ(node->Path, "/srv/pad-nodes/" + located.value.Node);
  EXPECT_FALSE(usb::closeNode(sys, node->fd, std::nullopt));

  // A node with the right name but other numbers is refused before opening.
  sys.remove("/srv/pad-nodes/" + located.value.Node);
  // Same name, but the minor is one too high, so the check before the open refuses it.
  sys.makeCharDevice("/srv/pad-nodes/" + located.value.Node, located.value.Major, located.value.Minor + 1);
  const int opens = sys.calls(sim::Op::Open);
  auto wrong = usb::openHidrawNode(sys, "/srv/pad-nodes", located.value);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "selected node is not the expected hidraw character device");
  EXPECT_EQ(sys.calls(sim::Op::Open), opens);
}

}  // namespace

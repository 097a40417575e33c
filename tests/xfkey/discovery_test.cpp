/*
 * Runs the pad discovery on simulated sysfs and device trees, then the choice of one candidate
 * from a list. Discovery compares revision, descriptors and interfaces with pinned values and
 * turns each deviation into a reason on the candidate; only an unlistable root makes the whole
 * call fail. The tests therefore damage a good tree and compare the reasons, their order and the
 * fields left empty. Further tests check which changes to a node make two records differ, and
 * which rule or error selectCandidate applies to prepared lists.
 */
#include "xfkey/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/tree.h"

namespace {

using xfkey::Candidate;

class DiscoveryTest : public ::testing::Test {
 protected:
  std::vector<Candidate> discoverAll() {
    auto list = xfkey::discover(tree.system(), tree.sysfsRoot(), tree.devRoot());
    EXPECT_TRUE(list.has_value()) << list.error().Text();
    // A failed discovery has already been recorded by the EXPECT, so an empty list lets the caller
    // continue without reading a missing value.
    return list ? *list : std::vector<Candidate>{};
  }
  Candidate only() {
    std::vector<Candidate> list = discoverAll();
    EXPECT_EQ(list.size(), 1u);
    // The size check above does not stop the test, and front() on an empty list would be
    // undefined, hence the default candidate.
    return list.empty() ? Candidate{} : list.front();
  }

  sim::XfkeyTree tree;
  sim::XfkeyPad pad;
};

TEST_F(DiscoveryTest, GenuinePadAmongOtherDevicesIsCompatible) {
  tree.addDevice("usb1", "1d6b", "0002");
  tree.addDevice("1-1", "046d", "c52b");
  // The pad's vendor with a product number one higher than its 6688, so a match on the vendor
  // alone would wrongly add a second candidate.
  tree.addDevice("1-3", "af88", "6689");
  // An interface directory without any device attributes, which the scan has to pass over.
  tree.makeDirectory(tree.sysfsRoot() + "/1-1:1.0");
  tree.addPad("1-2", pad);

  Candidate c = only();
  EXPECT_EQ(c.PhysicalPath, "1-2");
  EXPECT_EQ(c.Product, "");
  EXPECT_EQ(c.SysfsPath, tree.sysfsRoot() + "/1-2");
  EXPECT_EQ(c.Revision, "0100");
  EXPECT_TRUE(c.Compatible);
  EXPECT_TRUE(c.Reasons.empty());
  EXPECT_EQ(c.USBDescriptor, xfkey::pinnedUSBDescriptor);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(c.Reports[static_cast<std::size_t>(n)], xfkey::pinnedReportDescriptors[n]);

  auto looked = tree.system().Stat(tree.nodePath("1-2"));
  ASSERT_TRUE(looked);
  const struct stat& st = *looked;
  EXPECT_EQ(c.VendorNode.Path, tree.devRoot() + "/hidraw3");
  // Device, inode and device number together identify the node. They are compared with a separate
  // Stat of the same path, not with fixed numbers.
  EXPECT_EQ(c.VendorNode.identity, (std::array<std::uint64_t, 3>{st.st_dev, st.st_ino, st.st_rdev}));
  EXPECT_FALSE(c.VendorNode.Mode.empty());
  EXPECT_EQ(c.VendorNode.UID, st.st_uid);
  EXPECT_EQ(c.VendorNode.GID, st.st_gid);
  EXPECT_EQ(c.VendorNode.Error, "");
}

TEST_F(DiscoveryTest, EntriesInNameOrderAndNoneWithoutPads) {
  EXPECT_TRUE(discoverAll().empty());
  tree.addPad("3-1.4", pad);
  tree.addPad("1-2", pad);
  tree.addPad("1-10", pad);
  std::vector<std::string> paths;
  for (const Candidate& c : discoverAll()) paths.push_back(c.PhysicalPath);
  // Plain string order, not numeric: "1-10" comes before "1-2" because '1' sorts before '2' at the
  // third character.
  EXPECT_EQ(paths, (std::vector<std::string>{"1-10", "1-2", "3-1.4"}));
}

TEST_F(DiscoveryTest, UnlistableRootIsTheOnlyError) {
  auto list = xfkey::discover(tree.system(), "/missing", tree.devRoot());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Text(), "open /missing: no such file or directory");
  // The system code survives beside the text, so a caller can tell a missing root from other
  // failures.
  EXPECT_EQ(list.error().SysCode(), ENOENT);
}

TEST_F(DiscoveryTest, EveryRejectionBecomesAReason) {
  const std::string pp = "1-2";
  struct Case {
    const char* name;
    std::function<void(sim::XfkeyTree&)> damage;
    // A function and not a plain list, because some messages contain paths that are known only
    // once the case's tree exists.
    std::function<std::vector<std::string>(const sim::XfkeyTree&)> reasons;
    std::function<void(const Candidate&, const sim::XfkeyTree&)> check;
  };
  // Wraps reasons that do not depend on the tree. The inner lambda holds its own copy, since the
  // parameter is gone by the time it is called.
  auto fixed = [](std::vector<std::string> r) { return [r](const sim::XfkeyTree&) { return r; }; };
  // Descriptors are kept as hex text, so one extra zero byte appears as two more characters.
  const std::string longer = std::string(xfkey::pinnedUSBDescriptor) + "00";
  const std::vector<Case> cases = {
      {"release 0101",
       [&](sim::XfkeyTree& t) { t.write(t.devicePath(pp) + "/bcdDevice", "0101\n"); },
       fixed({"revision must be 0100"}),
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.Revision, "0101"); }},
      {"release unreadable",
       [&](sim::XfkeyTree& t) { t.remove(t.devicePath(pp) + "/bcdDevice"); },
       fixed({"revision must be 0100"}),
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.Revision, ""); }},
      {"configuration one byte longer",
       [&](sim::XfkeyTree& t) {
         sim::Bytes d = sim::XfkeyPad().descriptors();
         d.push_back(0);
         t.write(t.devicePath(pp) + "/descriptors", std::string(d.begin(), d.end()));
       },
       fixed({"descriptor differs from pinned specimen"}),
       [&](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.USBDescriptor, longer); }},
      {"configuration unreadable",
       [&](sim::XfkeyTree& t) { t.remove(t.devicePath(pp) + "/descriptors"); },
       [&](const sim::XfkeyTree& t) {
         return std::vector<std::string>{"open " + t.devicePath(pp) + "/descriptors: no such file or directory"};
       },
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.USBDescriptor, ""); }},
      {"interface number without its leading zero",
       [&](sim::XfkeyTree& t) { t.write(t.interfacePath(pp, 2) + "/bInterfaceNumber", "2\n"); },
       fixed({"interface 2: missing or wrong number"}), nullptr},
      {"interface number missing",
       [&](sim::XfkeyTree& t) { t.remove(t.interfacePath(pp, 0) + "/bInterfaceNumber"); },
       fixed({"interface 0: missing or wrong number"}), nullptr},
      {"two HID directories on interface 1",
       [&](sim::XfkeyTree& t) {
         t.makeDirectory(t.interfacePath(pp, 1) + "/0003:AF88:6688.0099");
         t.write(t.interfacePath(pp, 1) + "/0003:AF88:6688.0099/report_descriptor", "x");
       },
       fixed({"interface 1: need exactly one cached report descriptor"}),
       [](const Candidate& c, const sim::XfkeyTree&) {
         // Of two HID directories neither is taken, so the report stays empty. The fault does not
         // end the inspection: interface 2 is still read.
         EXPECT_EQ(c.Reports[1], "");
         EXPECT_EQ(c.Reports[2], xfkey::pinnedReportDescriptors[2]);
       }},
      {"no HID directory on interface 3",
       [&](sim::XfkeyTree& t) { t.remove(t.hidPath(pp, 3)); },
       fixed({"interface 3: need exactly one cached report descriptor"}),
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.VendorNode, xfkey::NodeMetadata{}); }},
      {"report descriptor differs",
       [&](sim::XfkeyTree& t) { t.write(t.hidPath(pp, 0) + "/report_descriptor", "\x05\x01"); },
       fixed({"interface 0: descriptor differs from pinned specimen"}),
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.Reports[0], "0501"); }},
      {"report descriptor unreadable",
       [&](sim::XfkeyTree& t) {
         t.remove(t.hidPath(pp, 2) + "/report_descriptor");
         // A directory under the attribute's name exists but is not a regular file, which leads to
         // another message than a missing file would.
         t.makeDirectory(t.hidPath(pp, 2) + "/report_descriptor");
       },
       [&](const sim::XfkeyTree& t) {
         return std::vector<std::string>{"interface 2: read " + t.hidPath(pp, 2) +
                                         "/report_descriptor: sysfs attribute is not a regular file"};
       },
       nullptr},
      {"two hidraw mappings",
       [&](sim::XfkeyTree& t) { t.makeDirectory(t.hidPath(pp, 3) + "/hidraw/hidraw9"); },
       fixed({"interface 3: need exactly one hidraw mapping"}),
       [](const Candidate& c, const sim::XfkeyTree&) { EXPECT_EQ(c.VendorNode.Path, ""); }},
      {"no hidraw mapping",
       [&](sim::XfkeyTree& t) { t.remove(t.hidPath(pp, 3) + "/hidraw"); },
       fixed({"interface 3: need exactly one hidraw mapping"}), nullptr},
      {"node missing under the device root",
       [&](sim::XfkeyTree& t) { t.remove(t.nodePath(pp)); },
       fixed({}),
       [&](const Candidate& c, const sim::XfkeyTree& t) {
         // A missing node is no reason against the pad. The path is still derived from sysfs, the
         // failed stat is noted in the node's own Error, and the identity stays all zero.
         EXPECT_TRUE(c.Compatible);
         EXPECT_EQ(c.VendorNode.Path, t.nodePath(pp));
         EXPECT_EQ(c.VendorNode.Error, "stat " + t.nodePath(pp) + ": no such file or directory");
         EXPECT_EQ(c.VendorNode.identity, (std::array<std::uint64_t, 3>{}));
         EXPECT_EQ(c.VendorNode.Mode, "");
       }},
      {"every fault at once, in order",
       [&](sim::XfkeyTree& t) {
         // Shows the order of the reasons: revision, configuration, then the interfaces by number.
         // Interface 1 gives two, so a wrong number does not skip its descriptor check. Interface
         // 3 still has its good report descriptor and gives only the mapping.
         t.write(t.devicePath(pp) + "/bcdDevice", "0200\n");
         t.write(t.devicePath(pp) + "/descriptors", "\x12");
         t.write(t.interfacePath(pp, 1) + "/bInterfaceNumber", "03\n");
         t.write(t.hidPath(pp, 1) + "/report_descriptor", "");
         t.remove(t.hidPath(pp, 2));
         t.makeDirectory(t.hidPath(pp, 3) + "/hidraw/hidraw7");
       },
       fixed({"revision must be 0100", "descriptor differs from pinned specimen",
              "interface 1: missing or wrong number", "interface 1: descriptor differs from pinned specimen",
              "interface 2: need exactly one cached report descriptor",
              "interface 3: need exactly one hidraw mapping"}),
       nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case damages a tree of its own; only the pad model is shared.
    sim::XfkeyTree t;
    t.addPad(pp, pad);
    tc.damage(t);
    auto list = xfkey::discover(t.system(), t.sysfsRoot(), t.devRoot());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    const Candidate& c = list->front();
    EXPECT_EQ(c.Reasons, tc.reasons(t));
    // Compatible must be true exactly when there are no reasons, whatever the case.
    EXPECT_EQ(c.Compatible, c.Reasons.empty());
    // Rows without further checks pass nullptr, and calling an empty std::function would throw.
    if (tc.check) tc.check(c, t);
  }
}

// A FIFO where an attribute belongs would block a plain open for ever, and
// a huge file would be read whole; both are refused before any waiting or
// reading.
TEST_F(DiscoveryTest, AFifoOrAHugeFileInPlaceOfAnAttributeIsRefusedAtOnce) {
  tree.addPad("1-2", pad);
  const std::string descriptors = tree.devicePath("1-2") + "/descriptors";
  const std::string revision = tree.devicePath("1-2") + "/bcdDevice";
  const std::string report = tree.hidPath("1-2", 1) + "/report_descriptor";
  tree.remove(descriptors);
  tree.system().makeFifo(descriptors);
  tree.remove(revision);
  // An unreadable revision counts as a wrong one and gives the plain revision reason, whereas the
  // configuration and the report name the read error and the path.
  tree.system().makeFifo(revision);
  // 300 MB that take no room.
  tree.remove(report);
  // 300 << 20 is 314,572,800 bytes, far above the limit of 65553 named in the expected message.
  tree.system().writeSparseFile(report, 300 << 20);

  auto list = xfkey::discover(tree.system(), tree.sysfsRoot(), tree.devRoot());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  const Candidate& c = list->front();
  EXPECT_EQ(c.Reasons, (std::vector<std::string>{
                           "revision must be 0100",
                           "read " + descriptors + ": sysfs attribute is not a regular file",
                           "interface 1: read " + report + ": sysfs attribute exceeds 65553 bytes",
                       }));
  EXPECT_EQ(c.Revision, "");
  EXPECT_EQ(c.USBDescriptor, "");
  EXPECT_EQ(c.Reports[1], "");
  EXPECT_FALSE(c.Compatible);
}

TEST_F(DiscoveryTest, RecordsChangeExactlyWhenTheNodeDoes) {
  tree.addPad("1-2", pad);
  Candidate first = only();
  // Two discoveries of an untouched tree must agree, or each later difference would prove nothing.
  EXPECT_TRUE(xfkey::sameCandidate(first, only()));

  tree.recreateNode("1-2");
  Candidate recreated = only();
  EXPECT_FALSE(xfkey::sameCandidate(first, recreated));
  EXPECT_NE(first.VendorNode.identity, recreated.VendorNode.identity);

  // From here on each record is compared with the one just before it, so a single change separates
  // the two. Mode and owner leave the identity alone, yet sameCandidate must still notice them.
  tree.system().setMode(tree.nodePath("1-2"), 0666);
  Candidate chmodded = only();
  EXPECT_FALSE(xfkey::sameCandidate(recreated, chmodded));
  EXPECT_EQ(recreated.VendorNode.identity, chmodded.VendorNode.identity);

  tree.system().setOwner(tree.nodePath("1-2"), 4242, 4343);
  Candidate chowned = only();
  EXPECT_FALSE(xfkey::sameCandidate(chmodded, chowned));
  EXPECT_EQ(chowned.VendorNode.UID, 4242u);
  EXPECT_EQ(chowned.VendorNode.GID, 4343u);
}

// Makes a candidate with just the fields the selection tests use. An incompatible one also gets a
// reason, in keeping with what discovery produces.
Candidate listed(std::string path, bool compatible) {
  Candidate c;
  c.PhysicalPath = std::move(path);
  c.Compatible = compatible;
  if (!compatible) c.Reasons = {"revision must be 0100"};
  return c;
}

TEST(SelectCandidateTest, Rules) {
  const std::vector<Candidate> two = {listed("1-2", true), listed("1-3", true)};
  const std::vector<Candidate> mixed = {listed("1-1", false), listed("1-2", true)};
  struct Case {
    const char* name;
    std::vector<Candidate> list;
    std::string path;
    std::string selected;  // empty: the error below
    std::string error;
  };
  // Without a path only the compatible candidates count, and there must be exactly one. With a
  // path, a match that failed the guards gets its own message instead of "no compatible
  // candidate", and two matches for one path are refused as ambiguous. The quoted path is escaped,
  // so a quote or line break in it cannot break up the message.
  const std::vector<Case> cases = {
      {"the only compatible one", mixed, "", "1-2", ""},
      {"two compatible need a path", two, "", "", "multiple compatible devices require terminal selection"},
      {"a path picks one of two", two, "1-3", "1-3", ""},
      {"an incompatible path fails although another is fine", mixed, "1-1", "",
       "selected physical path failed descriptor/revision guards"},
      {"a path that matches nothing", two, "2-1", "", "no compatible candidate for physical path \"2-1\""},
      {"nothing compatible at all", {listed("1-1", false)}, "", "", "no compatible candidate for physical path \"\""},
      {"a path is quoted with escapes", {}, "1-\"2\n", "", "no compatible candidate for physical path \"1-\\\"2\\n\""},
      {"the same path twice", {listed("1-2", true), listed("1-2", true)}, "1-2", "",
       "multiple compatible devices require terminal selection"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = xfkey::selectCandidate(tc.list, tc.path);
    // An empty selection marks a row that expects an error; no row could expect an empty path to
    // be selected.
    if (tc.selected.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), tc.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->PhysicalPath, tc.selected);
    }
  }
}

}  // namespace

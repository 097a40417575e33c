/*
 * Checks the functions that turn raw system data into facts: access lists, the lock table,
 * logind's session records and udev rules files. They take bytes or text directly, so no host is
 * needed and malformed input is easy to write down. Much of the checking concerns what must be
 * ignored or refused, since a misread entry would make the diagnosis name the wrong cause.
 */
#include "doctor/facts.h"

#include <gtest/gtest.h>

#include "sim/doctor/fake_host.h"

namespace doctor {
namespace {

// Granted means both reading and writing for the given uid. The entries are written as tag,
// permissions and id, with 6 for read and write and 4 for read. Where a mask is present the rights
// are those in both: an entry of 6 under a mask of 4 leaves 4, so writing is refused, while
// without a mask the 6 stands.
TEST(AccessListGrants, OnlyANamedEntryThatTheMaskLetsThrough) {
  struct row {
    const char* what;
    base::Bytes list;
    bool granted;
  };
  const row rows[] = {
      {"logind's entry for the user", sim::SeatAccessList(1000, 0600), true},
      {"another user's entry", sim::SeatAccessList(1001, 0600), false},
      {"read only", sim::AccessListOf({{0x01, 6}, {0x02, 4, 1000}, {0x10, 6}}), false},
      {"a mask without write", sim::AccessListOf({{0x01, 6}, {0x02, 6, 1000}, {0x10, 4}}), false},
      {"no mask", sim::AccessListOf({{0x01, 6}, {0x02, 6, 1000}}), true},
      {"the owning group's entry is no user's", sim::AccessListOf({{0x04, 6, 1000}}), false},
      {"empty", {}, false},
      {"another version", [] {
         base::Bytes b = sim::SeatAccessList(1000, 0600);
         // Overwrites the start of the header, where the version is. A list of an unknown version
         // grants nothing, even though its entries are unchanged.
         b[0] = 1;
         return b;
       }(),
       false},
      {"cut short", [] {
         base::Bytes b = sim::SeatAccessList(1000, 0600);
         // One byte short, so the last entry is incomplete. The whole list is then refused instead
         // of being read as far as it goes.
         b.pop_back();
         return b;
       }(),
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(AccessListGrants(r.list, 1000), r.granted);
  }
}

// Seven lines go in and four locks come out. The line with the arrow is a process still waiting,
// "garbage" has no fields, and "zz" is not a hexadecimal number. The last line also lacks a
// newline.
TEST(ParseLocks, KeepsHoldersAndPassesOverWaitersAndNoise) {
  const std::string text =
      "1: FLOCK  ADVISORY  WRITE 812 00:05:617 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 813 00:05:617 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 77 fd:01:1234567 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 00:05:618 0 EOF\n"
      "4: LEASE  ACTIVE    READ  90 08:11:42 0 EOF\n"
      "garbage\n"
      "5: FLOCK  ADVISORY  WRITE 91 zz:01:5 0 EOF";
  std::vector<HeldLock> locks = ParseLocks(text);
  ASSERT_EQ(locks.size(), 4u);
  EXPECT_EQ(locks[0].PID, 812);
  EXPECT_EQ(locks[0].Major, 0u);
  EXPECT_EQ(locks[0].Minor, 5u);
  EXPECT_EQ(locks[0].Inode, 617u);
  EXPECT_EQ(locks[1].Major, 0xfdu);  // the device numbers are hexadecimal
  // Unlike the device numbers before it, the inode is decimal.
  EXPECT_EQ(locks[1].Inode, 1234567u);
  // An open file description lock belongs to no single process, so the kernel writes -1, and the
  // parser keeps the entry.
  EXPECT_EQ(locks[2].PID, -1);
  // "08:11:42" gives minor 0x11, which is 17; read as decimal it would be 11 and match another
  // device.
  EXPECT_EQ(locks[3].Minor, 0x11u);
}

TEST(ParseSession, ReadsLogindsRecord) {
  // The id comes from the caller and not from the record, and it is text, since ids such as "c2"
  // are not numbers.
  std::optional<Session> s = ParseSession("c2", "UID=1000\nUSER=alice\nACTIVE=1\nREMOTE=0\nSEAT=seat0\nTTY=tty2\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID, "c2");
  EXPECT_EQ(s->UID, 1000u);
  EXPECT_EQ(s->Seat, "seat0");
  EXPECT_TRUE(s->Active);
  EXPECT_FALSE(s->Remote);
  // A record without a uid, or with one that is not a number, cannot be tied to a user and yields
  // no session.
  EXPECT_FALSE(ParseSession("3", "USER=alice\n"));
  EXPECT_FALSE(ParseSession("3", "UID=alice\n"));
}

TEST(DescribeRules, TellsTheTagTheGroupAndAnEmptyFile) {
  // The comment line holds both a tag and a group as bait; neither may be picked up, so the group
  // stays empty.
  RulesFile uaccess = DescribeRules("/usr/lib/udev/rules.d/70-tessapad.rules",
                                    "# comment TAG+=\"uaccess\" GROUP=\"x\"\n"
                                    "SUBSYSTEM==\"hidraw\", ATTRS{modalias}==\"usb:v8089p000C*\", TAG+=\"uaccess\"\n");
  EXPECT_EQ(uaccess.Name, "70-tessapad.rules");
  EXPECT_TRUE(uaccess.Uaccess);
  EXPECT_EQ(uaccess.Group, "");
  EXPECT_FALSE(uaccess.Empty);
  EXPECT_FALSE(SortsAfterSeatRules(uaccess));

  RulesFile group = DescribeRules("/etc/udev/rules.d/99-tessapad.rules",
                                  "SUBSYSTEM==\"hidraw\", ATTRS{modalias}==\"usb:v8089p000C*\", GROUP=\"plugdev\", "
                                  "MODE=\"0660\"\n");
  EXPECT_FALSE(group.Uaccess);
  EXPECT_EQ(group.Group, "plugdev");
  EXPECT_TRUE(SortsAfterSeatRules(group));

  EXPECT_TRUE(DescribeRules("/etc/udev/rules.d/70-tessapad.rules", "").Empty);
  // Blank lines and comments do nothing in udev, so a file of just these masks another as well as
  // one of zero bytes.
  EXPECT_TRUE(DescribeRules("/etc/udev/rules.d/70-tessapad.rules", "  \n# only a comment\n").Empty);
  // udev compares names byte by byte: 73-seat-late.rules itself is not after.
  EXPECT_FALSE(SortsAfterSeatRules(DescribeRules("/x/73-seat-late.rules", "")));
  // After the common "73-", the "t" is greater than the "s" of "seat", so it sorts after. In the
  // next line "seat-e" comes before "seat-l", so it does not.
  EXPECT_TRUE(SortsAfterSeatRules(DescribeRules("/x/73-tessapad.rules", "")));
  EXPECT_FALSE(SortsAfterSeatRules(DescribeRules("/x/73-seat-early-tessapad.rules", "")));
}

// What an assignment in a rule's line counts as: only TAG+= adds the tag, and
// only an assignment to GROUP (not a comparison, not another key ending in
// GROUP) names a group.
TEST(DescribeRules, ReadsOnlyTheAssignmentsThatGrantAccess) {
  struct Case {
    std::string line;
    bool uaccess;
    std::string group;
  };
  // The accepted forms show that spaces around the operator do not matter, that := assigns like =,
  // and that a key may follow a comma directly. The last row has no closing quote, so its value is
  // dropped instead of being read to the end of the line.
  const Case cases[] = {
      {"KERNEL==\"hidraw*\", TAG  +=  \"uaccess\"", true, ""},
      {"KERNEL==\"hidraw*\", TAG=\"uaccess\"", false, ""},
      {"KERNEL==\"hidraw*\", TAG+=\"uaccessx\"", false, ""},
      {"KERNEL==\"hidraw*\", TAG+=\"seat\"", false, ""},
      {"GROUP := \"plugdev\", MODE=\"0660\"", false, "plugdev"},
      {"KERNEL==\"hidraw*\",GROUP=\"input\"", false, "input"},
      {"KERNEL==\"hidraw*\", GROUP==\"input\"", false, ""},
      {"KERNEL==\"hidraw*\", SUBGROUP=\"input\"", false, ""},
      {"KERNEL==\"hidraw*\", GROUP=\"input", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RulesFile rules = DescribeRules("/etc/udev/rules.d/70-tessapad.rules", c.line + "\n");
    EXPECT_EQ(rules.Uaccess, c.uaccess);
    EXPECT_EQ(rules.Group, c.group);
  }
}

}  // namespace
}  // namespace doctor

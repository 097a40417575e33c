/*
 * Runs Diagnose on a pretend machine and checks the findings it returns: their cause, level, exact
 * wording and order. Each test describes USB pads as Subject values and the machine as a
 * sim::FakeHost, holding nodes, rules, sessions, processes and locks, then changes one thing at a
 * time from a known start. The host must be fully set up before Diagnose runs, because the report
 * is worked out from what the host answers during that call. Most of the expected lines are
 * spelled out in full, so a change of wording in the diagnosis has to be made here too.
 */
#include "doctor/diagnose.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <set>

#include "sim/doctor/fake_host.h"

namespace doctor {
namespace {

// The node, the rules file and the two rule texts are shared by the whole file. The expected lines
// repeat these paths literally, so changing a constant means changing those strings as well.
constexpr const char* kNode = "/dev/hidraw4";
constexpr const char* kRules = "/usr/lib/udev/rules.d/70-tessapad.rules";
// Grants access through the uaccess tag, which works by way of a login session; kGroupRule grants
// it through group ownership and mode. Diagnose looks for different causes depending on which kind
// is installed.
constexpr const char* kUaccessRule =
    "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"usb\", ATTRS{modalias}==\"usb:v8089p000Cd*in01\", TAG+=\"uaccess\"\n";
constexpr const char* kGroupRule =
    "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"usb\", ATTRS{modalias}==\"usb:v8089p000Cd*in01\", GROUP=\"plugdev\", "
    "MODE=\"0660\"\n";

// Builds a pad that has passed examination and has nothing wrong on the USB side. The interface is
// derived from the path, so "1-3" gives "1-3:1.1", and the wanted and the bound driver are both
// usbhid, so the node check reports ready as long as the host has the node. Tests spoil single
// fields of this subject to reach the other causes.
Subject sayoPad(int number, const std::string& path, const std::string& node) {
  Subject s;
  s.Device = {path, 0x8089, 0x000c};
  s.Number = number;
  s.Family = "SayoDevice";
  s.Exam.verdict = pad::Examination::Verdict::pad;
  s.Exam.Product = "SayoDevice (8089:000c)";
  s.Exam.Node = node;
  s.Exam.Interface = path + ":1.1";
  s.Exam.KernelDriver = "usbhid";
  s.Exam.BoundDriver = "usbhid";
  s.UpdatesFirmware = true;
  return s;
}

// Takes the subject by value and moves it in, so a caller's copy stays as it was. Only is left
// unset, so the report covers the device.
Inputs one(Subject s) {
  Inputs in;
  in.Devices.push_back(std::move(s));
  in.Vendors = {0x1189, 0x514c, 0x8089, 0xaf88};
  return in;
}

// Returns the first finding of that check, or null when the check reported nothing, which several
// tests rely on to prove that a check was left out. The pointer leads into d.Findings, so it is
// good only while that report lives and is not assigned to.
const Finding* findingOf(const DeviceReport& d, Check check) {
  for (const Finding& f : d.Findings) {
    if (f.What == check) return &f;
  }
  return nullptr;
}

// A pad at 1-3 whose node is root's, as the kernel makes it.
struct Machine {
  // Public so that a test can go on changing the machine after the constructor has made the node,
  // and before it calls diagnose.
  sim::FakeHost host;
  Machine() { host.node(kNode, makedev(240, 4)); }
  // A value is returned, so gtest's ASSERT macros, which return nothing, cannot be used here. When
  // the count is wrong, the EXPECT records the failure and an empty report is handed back instead
  // of indexing past the end; findingOf then yields null and the caller's own ASSERT stops it.
  DeviceReport diagnose(Subject s = sayoPad(1, "1-3", kNode)) {
    Report r = Diagnose(host, one(std::move(s)));
    EXPECT_EQ(r.Devices.size(), 1u);
    return r.Devices.empty() ? DeviceReport{} : r.Devices[0];
  }
};

// Why the user cannot open the node: every cause, told apart by what the
// machine shows, and what the line says to do.
TEST(DoctorAccess, TellsEveryCauseApart) {
  // One way to be locked out: setUp turns the default machine, where alice has uid 1000 and no
  // session, into the case, and says is the part of the line that tells this cause from its
  // neighbours.
  struct row {
    const char* what;
    std::function<void(sim::FakeHost&)> setUp;
    Cause cause;
    std::string says;  // a part of the line
  };
  // The rows build on each other: no rules, then rules with ever more of a session, then rules
  // that are late, masked or of the group kind. Each adds just what is needed to rule out the
  // cause before it.
  const row rows[] = {
      {"no rules anywhere", [](sim::FakeHost&) {}, Cause::noRules,
       "no tessapad udev rules are installed where udev reads them (/etc/udev/rules.d, /run/udev/rules.d, "
       "/usr/local/lib/udev/rules.d, /usr/lib/udev/rules.d and /lib/udev/rules.d); install 70-tessapad.rules"},
      {"rules, but logind keeps no sessions",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // Takes away the whole directory, which is a different state from an empty one: the line
         // then says that the directory is missing instead of that loginctl would list no session.
         h.remove("/run/systemd/sessions");
       },
       Cause::noSession, "there is no /run/systemd/sessions"},
      {"rules, and no session of the user",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // The session is active on a seat but belongs to uid 1001, so it must not count for
         // alice, who is 1000.
         h.session("2", 1001, "seat0", true);
       },
       Cause::noSession, "and loginctl would list no session of alice; log in at the machine"},
      {"rules, and only an SSH session",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // The last two arguments are active and remote. This session is active, yet it has no
         // seat, and uaccess needs both, so the cause is still noSession.
         h.session("5", 1000, "", true, true);
       },
       Cause::noSession, "loginctl would list session 5 (no seat, remote) for alice, none of them active on a seat"},
      {"rules, and a local session that is not the active one",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // Two sessions share seat0 and the active one is another user's. The line must describe
         // alice's own session 2 and not take the seat's activity for hers.
         h.session("2", 1000, "seat0", false);
         h.session("3", 1001, "seat0", true);
       },
       Cause::noSession, "session 2 (seat0, tty2, not active)"},
      {"rules and an active local session, but the node was not tagged",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // Rules and session are both right here, and what is missing is the access entry on the
         // node. The first row of OpensWhereTheMachineLetsIt is this same machine with the entry
         // added.
         h.session("2", 1000, "seat0", true);
       },
       Cause::notTagged, "alice's session 2 is active on seat0, but the node has no access entry for alice"},
      {"rules that sort after the seat rules",
       [](sim::FakeHost& h) {
         // "99-" sorts after "73-seat-late.rules", so the tag is set too late to be acted on. The
         // active session in the next line matters: it keeps a lack of session from being a
         // possible cause.
         h.rules("/etc/udev/rules.d/99-tessapad.rules", kUaccessRule);
         h.session("2", 1000, "seat0", true);
       },
       Cause::rulesLate, "/etc/udev/rules.d/99-tessapad.rules sorts after 73-seat-late.rules"},
      {"rules masked by an empty file of the same name",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         // The file in /etc has the same name as the one in /usr/lib and comes from an earlier
         // directory, so udev reads the empty one. There is no session on this machine either, so
         // the row also shows that masking is reported ahead of noSession.
         h.rules("/etc/udev/rules.d/70-tessapad.rules", "");
       },
       Cause::rulesMasked, "/etc/udev/rules.d/70-tessapad.rules masks " + std::string(kRules)},
      {"group rules not applied to the node",
       [](sim::FakeHost& h) { h.rules("/etc/udev/rules.d/70-tessapad.rules", kGroupRule); }, Cause::fileModes,
       "it belongs to root:root with mode 0600; /etc/udev/rules.d/70-tessapad.rules gives it to group plugdev, so "
       "udev has not applied the rules to it yet"},
      {"group rules, but the user is not in the group",
       [](sim::FakeHost& h) {
         h.rules("/etc/udev/rules.d/70-tessapad.rules", kGroupRule);
         // Replaces the constructor's node with one of mode 0660, owner 0 and group 46, which the
         // fake host calls plugdev. The rule has thus been applied, and what remains is that
         // alice's groups lack 46. In the row before, the node is still root:root 0600, so the
         // advice there is about udev and not about the user.
         h.node(kNode, makedev(240, 4), 0660, 0, 46);
       },
       Cause::fileModes, "alice is not in group plugdev in this login: join it (sudo usermod -aG plugdev alice)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new machine for each row, so that rules and sessions of one row cannot leak into the next.
    Machine m;
    r.setUp(m.host);
    DeviceReport d = m.diagnose();
    const Finding* access = findingOf(d, Check::access);
    ASSERT_NE(access, nullptr);
    // Compares the words instead of the enum values, so a failure prints something like
    // "rules-after-seat" and not a bare number.
    EXPECT_EQ(CauseWord(access->Why), CauseWord(r.cause));
    EXPECT_EQ(access->Status, Level::problem);
    EXPECT_NE(access->Text.find(r.says), std::string::npos) << access->Text;
    // says is searched for anywhere in the line, so the opening, which is the same for all causes,
    // is checked separately here.
    EXPECT_TRUE(access->Text.starts_with("alice cannot open /dev/hidraw4 for reading and writing: "));
    EXPECT_FALSE(d.Usable);
  }
}

TEST(DoctorAccess, OpensWhereTheMachineLetsIt) {
  // A way in which the node can be opened. user is the name expected at the start of the line,
  // since the last row runs as root instead of alice.
  struct row {
    const char* what;
    std::function<void(sim::FakeHost&)> setUp;
    const char* user;
  };
  const row rows[] = {
      {"logind gave the active user an entry",
       [](sim::FakeHost& h) {
         h.rules(kRules, kUaccessRule);
         h.session("2", 1000, "seat0", true);
         // This entry is what logind would have put on the node. Without it the same rules and
         // session end as notTagged in the table above.
         h.accessList(kNode, sim::SeatAccessList(1000, 0600));
       },
       "alice"},
      {"the group rules and the group",
       [](sim::FakeHost& h) {
         h.rules("/etc/udev/rules.d/70-tessapad.rules", kGroupRule);
         h.node(kNode, makedev(240, 4), 0660, 0, 46);
         // Both halves are needed: the node belongs to group 46 with mode 0660, and the user has
         // 46 among the supplementary groups. Without this line the machine is the last row of the
         // table above.
         h.identity.Groups.push_back(46);
       },
       "alice"},
      {"a node anyone may open", [](sim::FakeHost& h) { h.node(kNode, makedev(240, 4), 0666); }, "alice"},
      {"root, without rules", [](sim::FakeHost& h) { h.identity = {0, 0, {0}}; }, "root"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    r.setUp(m.host);
    DeviceReport d = m.diagnose();
    const Finding* access = findingOf(d, Check::access);
    ASSERT_NE(access, nullptr);
    // Text and cause are checked together with Usable, because an access finding alone does not
    // make a device usable: a lock held by another process also prevents it.
    EXPECT_EQ(access->Why, Cause::canOpen);
    EXPECT_EQ(access->Text, std::string(r.user) + " can open /dev/hidraw4 for reading and writing.");
    EXPECT_TRUE(d.Usable);
  }
}

TEST(DoctorAccess, NoSessionLineSaysWhatToDo) {
  Machine m;
  m.host.rules(kRules, kUaccessRule);
  // The report is a temporary that lives until the end of the full expression, so the pointer from
  // findingOf still holds while the texts are compared. Keeping that pointer in a variable would
  // leave it dangling.
  EXPECT_EQ(findingOf(m.diagnose(), Check::access)->Text,
            "alice cannot open /dev/hidraw4 for reading and writing: /usr/lib/udev/rules.d/70-tessapad.rules tags "
            "it for uaccess, which gives access to the user of the active local session only, and loginctl would "
            "list no session of alice; log in at the machine, or run the command with sudo, or use the group rules "
            "(README, \"Access without root\").");
}

TEST(DoctorNode, TellsTheDriverAndTheNodeApart) {
  // setUp gets the subject as well as the host, since these causes lie partly in what the USB
  // examination found and partly in what exists in /dev.
  struct row {
    const char* what;
    std::function<void(Subject&, sim::FakeHost&)> setUp;
    Cause cause;
    const char* text;
  };
  const row rows[] = {
      {"ready", [](Subject&, sim::FakeHost&) {}, Cause::nodeReady,
       "/dev/hidraw4 exists, made by usbhid on interface 1-3:1.1."},
      {"no driver bound",
       [](Subject& s, sim::FakeHost&) {
         // An empty Node means the kernel made none, and the bound driver then decides the cause:
         // none bound gives noDriver, one other than KernelDriver gives otherDriver, and the right
         // one gives noNode.
         s.Exam.Node.clear();
         s.Exam.BoundDriver.clear();
       },
       Cause::noDriver,
       "Interface 1-3:1.1 has no kernel driver, so there is no hidraw node for tessapad to open; it needs usbhid "
       "there: replug the pad, or load the driver with: sudo modprobe usbhid."},
      {"another driver bound",
       [](Subject& s, sim::FakeHost&) {
         s.Exam.Node.clear();
         // The bound driver's name and the interface both go into the unbind command of the
         // expected line, so the advice follows the values and is not a fixed text.
         s.Exam.BoundDriver = "usbfs";
       },
       Cause::otherDriver,
       "Interface 1-3:1.1 is driven by usbfs, not usbhid, so there is no hidraw node for tessapad to open: unbind "
       "it (echo 1-3:1.1 | sudo tee /sys/bus/usb/drivers/usbfs/unbind) and replug the pad."},
      {"driver bound, but no hidraw node",
       [](Subject& s, sim::FakeHost&) {
         s.Exam.Node.clear();
         // usbhid stays bound in this row, so the driver cannot be blamed, and the reason from the
         // examination is quoted in the line.
         s.Exam.NodeProblem = "interface 1 requires exactly one hidraw node";
       },
       Cause::noNode,
       "usbhid drives interface 1-3:1.1, but the kernel made no node for tessapad to open: interface 1 requires "
       "exactly one hidraw node."},
      {"the kernel's node is not in /dev", [](Subject&, sim::FakeHost& h) { h.remove(kNode); }, Cause::nodeMissing,
       "The kernel made /dev/hidraw4, but there is no such file: check that udev (systemd-udevd) runs and replug "
       "the pad."},
      {"a usbfs node",
       [](Subject& s, sim::FakeHost& h) {
         // A pad reached through usbfs has no interface or kernel driver to name, so both are
         // cleared and the line is the short one. The node has mode 0664, which does not let alice
         // write, but this check asks only whether the node exists.
         s.Exam.NodeKind = pad::NodeRule::Kind::usbDevice;
         s.Exam.Node = "/dev/bus/usb/001/004";
         s.Exam.Interface.clear();
         s.Exam.KernelDriver.clear();
         h.node("/dev/bus/usb/001/004", makedev(189, 3), 0664);
       },
       Cause::nodeReady, "/dev/bus/usb/001/004 exists (usbfs)."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    // Made here and not left to the default argument of diagnose, because the row has to change it
    // first.
    Subject s = sayoPad(1, "1-3", kNode);
    r.setUp(s, m.host);
    DeviceReport d = m.diagnose(s);
    const Finding* node = findingOf(d, Check::node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Why, r.cause);
    EXPECT_EQ(node->Text, r.text);
    // Without a node there is nothing to open or to hold.
    EXPECT_EQ(findingOf(d, Check::access) != nullptr, r.cause == Cause::nodeReady);
    EXPECT_EQ(findingOf(d, Check::use) != nullptr, r.cause == Cause::nodeReady);
  }
}

TEST(DoctorUse, NamesTheProcessThatHoldsTheLockOrTheNode) {
  Machine m;
  // Root can open the node without rules or entries, so the lock is what makes the device unusable
  // at the end of this test.
  m.host.identity = {0, 0, {0}};
  // Process 812 has the node open and also holds its lock. It must give one line, the one about
  // the lock, and not a second one about the open descriptor.
  m.host.process(812, "tessapad", {kNode, "/dev/null"});
  m.host.lock(812, kNode);
  m.host.process(900, "hid-listener", {"/dev/pts/0", kNode});
  m.host.process(4242, "tessapad", {kNode});  // this run itself
  m.host.lock(77, "/proc/locks");             // another file's lock
  DeviceReport d = m.diagnose();
  std::vector<std::string> use;
  for (const Finding& f : d.Findings) {
    // Level, text and order are folded into one list of strings, so a single comparison also
    // catches an extra or a missing finding. The lock comes first as a problem, and a process that
    // merely has the node open is a warning.
    if (f.What == Check::use) use.push_back(std::string(LevelWord(f.Status)) + " " + f.Text);
  }
  EXPECT_EQ(use, (std::vector<std::string>{
                     "problem process 812 (tessapad) holds the lock on /dev/hidraw4, so tessapad is refused while it "
                     "runs: let it finish, or end it.",
                     "warning process 900 (hid-listener) has /dev/hidraw4 open: what it sends to the pad can mix with "
                     "what tessapad sends; close it if commands fail.",
                 }));
  EXPECT_FALSE(d.Usable);
}

TEST(DoctorUse, SeesLocksOfProcessesWhoseDescriptorsAreHidden) {
  Machine m;
  // Lets alice open the node, so that the lock is the thing standing in her way.
  m.host.accessList(kNode, sim::SeatAccessList(1000, 0600));
  // The last argument says that this user may not read the process's descriptors. The lock is
  // still found, since the lock table names its holder's process id by itself.
  m.host.process(812, "", {kNode}, false);  // root's, without a name this user may read
  // With no name to read, the line says "process 812" without the parentheses that otherwise
  // follow.
  m.host.remove("/proc/812/comm");
  m.host.lock(812, kNode);
  // This process has the node open but no lock, and its descriptors are hidden, so nothing reveals
  // it. The count at the end of the test proves that it is not reported.
  m.host.process(901, "evtest", {kNode}, false);
  DeviceReport d = m.diagnose();
  const Finding* use = findingOf(d, Check::use);
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->Text, "process 812 holds the lock on /dev/hidraw4, so tessapad is refused while it runs: let it "
                       "finish, or end it.");
  EXPECT_EQ(std::ranges::count_if(d.Findings, [](const Finding& f) { return f.What == Check::use; }), 1);
}

TEST(DoctorUse, FreeNodeSaysWhatWasLookedAt) {
  Machine m;
  m.host.accessList(kNode, sim::SeatAccessList(1000, 0600));
  DeviceReport d = m.diagnose();
  // The line limits its own claim: locks are seen for all processes, but open descriptors only for
  // those that alice may look into.
  EXPECT_EQ(findingOf(d, Check::use)->Text,
            "No process holds a lock on /dev/hidraw4, and none that alice may see has it open.");
  EXPECT_TRUE(d.Usable);
}

TEST(DoctorFirmware, TellsWhatADownloadWouldLack) {
  struct row {
    const char* what;
    std::function<void(Subject&, sim::FakeHost&)> setUp;
    Cause cause;
    const char* text;
  };
  const row rows[] = {
      {"ready", [](Subject&, sim::FakeHost&) {}, Cause::firmwareReady,
       "Firmware updates can work here: libcurl.so.4 loads and trusts the CA certificates in "
       "/etc/ssl/certs/ca-certificates.crt."},
      {"no libcurl",
       [](Subject&, sim::FakeHost& h) {
         // Stands for a library that fails to load. The error's text is carried into the expected
         // line unchanged, with the advice added after it.
         h.https = base::Error("load libcurl.so.4: libcurl.so.4: cannot open shared object file");
       },
       Cause::noHTTPSClient,
       "Firmware updates cannot work here: load libcurl.so.4: libcurl.so.4: cannot open shared object file; "
       "install libcurl4 (sudo apt install libcurl4)."},
      {"no certificates",
       [](Subject&, sim::FakeHost& h) {
         h.remove("/etc/ssl/certs/ca-certificates.crt");
         // The directory is not empty, but its one file is not a certificate, so merely finding
         // files in it must not count as having a CA store.
         h.file("/etc/ssl/certs/README", "no certificates here");
       },
       Cause::noCABundle,
       "Firmware updates cannot work here: libcurl.so.4 looks for CA certificates in "
       "/etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs, and there are none; install ca-certificates (sudo "
       "apt install ca-certificates)."},
      {"an empty bundle, but hashed certificates in the directory",
       [](Subject&, sim::FakeHost& h) {
         h.file("/etc/ssl/certs/ca-certificates.crt", "");
         // A name of eight hexadecimal digits, a dot and a number is how OpenSSL finds a
         // certificate in a directory. The bundle exists but is empty, so the ready line names the
         // directory alone.
         h.link("/etc/ssl/certs/5ad8a5d6.0", "ISRG_Root_X1.pem");
       },
       Cause::firmwareReady,
       "Firmware updates can work here: libcurl.so.4 loads and trusts the CA certificates in /etc/ssl/certs."},
      {"a libcurl that does not tell, on a machine without Debian's bundle",
       [](Subject&, sim::FakeHost& h) {
         // The library loads but gives neither a CA file nor a directory. With the Debian bundle
         // gone as well, nothing is left to fall back on.
         h.https = HTTPSClient{"libcurl.so.4", "", ""};
         h.remove("/etc/ssl/certs/ca-certificates.crt");
       },
       Cause::noCABundle, ""},
      {"a build without the firmware address",
       [](Subject& s, sim::FakeHost&) { s.Exam.FirmwareUnavailable = "this build has no firmware base URL"; },
       Cause::firmwareUnconfigured, "Firmware updates cannot work with this build: this build has no firmware base URL."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Machine m;
    // Gives alice access in each row, so that a false Usable could only come from the firmware
    // finding.
    m.host.accessList(kNode, sim::SeatAccessList(1000, 0600));
    Subject s = sayoPad(1, "1-3", kNode);
    r.setUp(s, m.host);
    DeviceReport d = m.diagnose(s);
    const Finding* firmware = findingOf(d, Check::firmware);
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->Why, r.cause);
    // A row with an empty text checks the cause alone.
    if (*r.text != '\0') {
      EXPECT_EQ(firmware->Text, r.text);
    }
    // A pad that cannot be updated can still be used.
    EXPECT_TRUE(d.Usable);
  }
  Machine m;
  Subject plain = sayoPad(1, "1-3", kNode);
  // A pad whose family has no firmware updates gets no firmware finding at all, instead of one
  // that says they cannot work.
  plain.UpdatesFirmware = false;
  EXPECT_EQ(findingOf(m.diagnose(plain), Check::firmware), nullptr);
}

TEST(DoctorSupport, NamesTheFamilyOrWhyNone) {
  Machine m;
  Inputs in;
  // Has no family and keeps the default verdict, so it comes out as unsupported. The second device
  // matches a family's ids but was refused, and the line then gives the reasons, joined by
  // semicolons.
  Subject other;
  other.Device = {"1-4", 0x1189, 0x1234};
  Subject refused;
  refused.Device = {"1-5", 0xaf88, 0x6688};
  refused.Family = "XFKEY";
  refused.Exam.verdict = pad::Examination::Verdict::refused;
  refused.Exam.Reasons = {"revision must be 0100", "descriptor differs from pinned specimen"};
  in.Devices = {other, refused};
  in.Vendors = {0x1189, 0x514c, 0x8089, 0xaf88};
  Report r = Diagnose(m.host, in);
  ASSERT_EQ(r.Devices.size(), 2u);
  // A device that is not a supported pad gets this one finding. Node, access and use are not
  // examined for it.
  ASSERT_EQ(r.Devices[0].Findings.size(), 1u);
  EXPECT_EQ(r.Devices[0].Findings[0].Text,
            "No family of tessapad supports 1189:1234; if it is a macropad, run \"tessapad --verbose\" and include "
            "its output when reporting it.");
  EXPECT_EQ(r.Devices[1].Findings[0].Text,
            "On XFKEY ids, but tessapad refuses it: revision must be 0100; descriptor differs from pinned specimen; "
            "if it is a macropad, run \"tessapad --verbose\" and include its output when reporting it.");
  EXPECT_FALSE(r.Usable);
  // The verdict on the pads is the last system finding. Devices were found here, so its text is
  // the short one; the vendors are listed when there are none, as NoPadNamesTheVendorsLookedFor
  // shows.
  EXPECT_EQ(r.System.back().Why, Cause::noPad);
  EXPECT_EQ(r.System.back().Text, "No supported pad is connected.");
}

TEST(DoctorTwins, TwoPadsOfAModelWithoutSerialNumbersArePointedToTheirPaths) {
  Machine m;
  // The second pad needs a node of its own, as Machine makes only the first.
  m.host.node("/dev/hidraw5", makedev(240, 5));
  Inputs in;
  in.Devices = {sayoPad(1, "1-3", kNode), sayoPad(2, "1-4", "/dev/hidraw5")};
  Report r = Diagnose(m.host, in);
  const Finding* first = findingOf(r.Devices[0], Check::twins);
  ASSERT_NE(first, nullptr);
  // The finding on pad 1 names pad 2 as the other one but advises the path of pad 1 itself, 1-3.
  // Pad 2 gets the mirror image.
  EXPECT_EQ(first->Text,
            "Pad 2 (USB path 1-4) is the same model and neither has a serial number, so only the port tells them "
            "apart: use --device 1-3, since a number can name the other pad after a replug.");
  ASSERT_NE(findingOf(r.Devices[1], Check::twins), nullptr);
  EXPECT_NE(findingOf(r.Devices[1], Check::twins)->Text.find("Pad 1 (USB path 1-3)"), std::string::npos);

  // One serial number among the two is enough to tell them apart, so the warning goes away for the
  // pad without one too.
  in.Devices[1].Exam.Serial = true;
  // Assigning to r replaces the findings that first points into, so first must not be read from
  // here on.
  r = Diagnose(m.host, in);
  EXPECT_EQ(findingOf(r.Devices[0], Check::twins), nullptr);
  // Taken back so that the product id, 000b against 000c, is the one difference left.
  in.Devices[1].Exam.Serial = false;
  in.Devices[1].Device.PID = 0x000b;
  r = Diagnose(m.host, in);
  EXPECT_EQ(findingOf(r.Devices[0], Check::twins), nullptr);
}

TEST(DoctorSystem, RulesAsUdevReadsThem) {
  Machine m;
  // The two files named 70-tessapad.rules compete and the one in /etc wins. It has content, so the
  // loser is called shadowed; an empty winner is what the access check calls masked.
  m.host.rules(kRules, kUaccessRule);
  m.host.rules("/etc/udev/rules.d/70-tessapad.rules", kGroupRule);
  m.host.rules("/etc/udev/rules.d/99-tessapad-extra.rules", kUaccessRule);
  // /lib is /usr/lib on a merged system: the same file twice hides nothing.
  m.host.link("/lib", "/usr/lib");
  Report r = Diagnose(m.host, one(sayoPad(1, "1-3", kNode)));
  std::vector<std::string> rules;
  for (const Finding& f : r.System) {
    if (f.What == Check::rules) rules.push_back(std::string(CauseWord(f.Why)) + " " + f.Text);
  }
  // The order is part of the check: the file in force, then the one it hides, then the one that
  // sorts too late.
  EXPECT_EQ(rules,
            (std::vector<std::string>{
                "rules-installed udev rules: /etc/udev/rules.d/70-tessapad.rules gives the pads' nodes to group "
                "plugdev.",
                "rules-shadowed udev reads /etc/udev/rules.d/70-tessapad.rules and not "
                "/usr/lib/udev/rules.d/70-tessapad.rules: of two files of one name, the one in the earlier directory "
                "wins.",
                "rules-after-seat /etc/udev/rules.d/99-tessapad-extra.rules sorts after 73-seat-late.rules, so its "
                "uaccess tag gives no one access: rename it to 70-tessapad.rules.",
            }));
}

TEST(DoctorSystem, SaysWhoTheUserIsToLogind) {
  Machine m;
  // A remote session and a local one of the same user, so the line has to join two descriptions
  // and word each by its seat and state.
  m.host.session("5", 1000, "", true, true);
  m.host.session("7", 1000, "seat0", true);
  Report r = Diagnose(m.host, one(sayoPad(1, "1-3", kNode)));
  const Finding& user = *std::ranges::find_if(r.System, [](const Finding& f) { return f.What == Check::user; });
  EXPECT_EQ(user.Text,
            "alice (uid 1000): loginctl would list session 5 (no seat, remote) and session 7 (seat0, tty2, active) "
            "for alice.");
  // Changes the identity but leaves alice's sessions in place: for root the cause is root,
  // whatever sessions others have.
  m.host.identity = {0, 0, {0}};
  r = Diagnose(m.host, one(sayoPad(1, "1-3", kNode)));
  EXPECT_EQ(std::ranges::find_if(r.System, [](const Finding& f) { return f.What == Check::user; })->Why, Cause::root);
}

TEST(DoctorSystem, NoPadNamesTheVendorsLookedFor) {
  // A bare host without even a pad's node, since no device is passed in.
  sim::FakeHost host;
  Inputs in;
  in.Vendors = {0x1189, 0x514c, 0x8089, 0xaf88};
  Report r = Diagnose(host, in);
  EXPECT_FALSE(r.Usable);
  EXPECT_EQ(r.System.back().Text,
            "No supported pad is connected; tessapad looks at USB devices of the vendors 1189, 514c, 8089 and af88.");
  // A list that failed says why on its own.
  in.ListFailed = base::Error("inspect candidate 1-2: invalid busnum");
  r = Diagnose(host, in);
  EXPECT_EQ(r.System.back().Text, "Listing the pads failed, so every command fails: inspect candidate 1-2: invalid "
                                  "busnum.");
  EXPECT_EQ(std::ranges::count_if(r.System, [](const Finding& f) { return f.What == Check::pads; }), 1);
}

TEST(DoctorReport, OnlyTheChosenDeviceAndNothingSentAnywhere) {
  Machine m;
  // Mode 0666 lets alice open pad 2, while pad 1 keeps the default root-only node. Usable can thus
  // be true only if pad 1 is left out of the verdict.
  m.host.node("/dev/hidraw5", makedev(240, 5), 0666);
  Inputs in;
  in.Devices = {sayoPad(1, "1-3", kNode), sayoPad(2, "1-4", "/dev/hidraw5")};
  in.Devices[1].Exam.Serial = true;
  // Selects by USB path. The pad keeps the number 2 that it has in the full list, although it is
  // the one device in the report.
  in.Only = "1-4";
  Report r = Diagnose(m.host, in);
  ASSERT_EQ(r.Devices.size(), 1u);
  EXPECT_EQ(r.Devices[0].Of.Number, 2);
  // Pad 1 cannot be opened, but only pad 2 was asked about.
  EXPECT_TRUE(r.Usable);
  // The diagnosis looks only at nodes, rules, records and /proc; it opens
  // no node (the fake host has no open at all) and reads no sysfs.
  for (const std::string& path : m.host.looked) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(path.starts_with("/sys/"));
  }
}

TEST(DoctorWords, EveryValueHasAWordOfItsOwn) {
  for (const std::vector<std::string_view>& words : {CauseWords(), CheckWords(), LevelWords()}) {
    // A set drops duplicates, so it is smaller than the list as soon as two values share a word.
    const std::set<std::string_view> distinct(words.begin(), words.end());
    EXPECT_EQ(distinct.size(), words.size());
  }
  // Pins three words whose spelling cannot be derived from the enumerator: rulesLate, for one, is
  // written "rules-after-seat".
  EXPECT_EQ(CauseWord(Cause::rulesLate), "rules-after-seat");
  EXPECT_EQ(CheckWord(Check::use), "in-use");
  EXPECT_EQ(LevelWord(Level::warning), "warning");
}

}  // namespace
}  // namespace doctor

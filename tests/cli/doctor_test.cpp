// tessapad doctor as a user runs it: the lines, the exit status, the JSON
// document and --device, over families that say what they make of each
// device and a simulated machine.
#include "cli/doctor.h"

#include <array>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <map>

#include <nlohmann/json.hpp>

#include "cli/entry.h"
#include "json_fields.h"
#include "sim/doctor/fake_host.h"
#include "sim/texts.h"
#include "sim/writers.h"

namespace cli {
namespace {

using nlohmann::json;

// Drives the doctor command through runPublic, the entry point for the whole command line, and
// compares its stdout, stderr and exit status with exact texts. Two fake families supply the pad
// list and a verdict per USB path, while a fake host supplies nodes, udev rules, a login session
// and access lists. Fixture wires these into one machine with a usable pad, a pad its user cannot
// open and an unsupported device. Tests change that state between runs, so a later run in the same
// test sees what earlier lines set. Each run also checks that neither family was asked to probe,
// prepare or write.
constexpr const char* kUaccessRules =
    "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"usb\", ATTRS{modalias}==\"usb:v8089p000Cd*in01\", TAG+=\"uaccess\"\n";

// Stands in for an updater that must stay idle. Latest, Download, Flash and QueryVersion fail with
// one recognisable message, so a call whose error is reported would break the exact texts the
// tests compare.
class noFirmware : public pad::Firmware {
 public:
  base::Result<pad::Release> Latest(const pad::Device&, const pad::FirmwareState&) override { return refused(); }
  base::Result<std::vector<std::uint8_t>> Download(const pad::Device&, const pad::Release&) override {
    return refused();
  }
  base::Partial<pad::FlashOutcome> Flash(const pad::Device&, const pad::FirmwareState&, const pad::Release&,
                                         const std::vector<std::uint8_t>&, const pad::Progress&) override {
    // A Partial carries a result and an error side by side, so the empty outcome has to be paired
    // with the refusal here.
    return {{}, refused()};
  }
  pad::Restart WaitForRestart(const pad::Device&) override { return {}; }
  base::Result<pad::VersionReport> QueryVersion(const pad::Device&) override { return refused(); }

 private:
  static base::Error refused() { return base::Error("doctor reached the firmware"); }
};

// A family that lists its pads and says what it makes of every device, and
// records any call that could reach a pad.
class examinedFamily : public pad::Driver {
 public:
  examinedFamily(std::string family, std::uint16_t vid, bool firmware)
      : vendors_{vid}, firmware_(firmware) {
    identity_.Family = std::move(family);
    // The vendor is stored in this single node rule as well as in vendors_; VendorOf reads it back
    // from here, so the family needs at least one rule holding one node.
    identity_.Rules = {{"", {{pad::NodeRule::Kind::hidraw, vid, 0, "", ""}}}};
  }
  // Keyed by USB path and separate from pads: Discover answers from one, Examine from the other. A
  // test that removes a device has to clear both, or the two answers disagree.
  std::map<std::string, pad::Examination> verdicts;
  std::vector<pad::Device> pads;
  // When set, it replaces the whole list: Discover returns this error and none of the pads.
  std::optional<base::Error> listFails;
  // Filled by Probe, Prepare and Apply, and never cleared, so an entry from one run would also
  // fail the check after the next.
  std::vector<std::string> reached;

  const pad::FamilyIdentity& Identity() const override { return identity_; }
  std::span<const std::uint16_t> Vendors() const override { return vendors_; }
  base::Result<std::vector<pad::Device>> Discover() override {
    if (listFails) return *listFails;
    return pads;
  }
  pad::Examination Examine(const pad::VendorDevice& device) override {
    auto it = verdicts.find(device.PhysicalPath);
    // A path without an entry gets a default Examination, which claims nothing. That is how 1-9
    // ends up supported by no family although it carries the CH57x family's vendor ID.
    return it == verdicts.end() ? pad::Examination{} : it->second;
  }
  pad::Limits LimitsOf(const pad::Device&) const override { return {}; }
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& d, std::optional<pad::Command>) override {
    reached.push_back("probe " + d.PhysicalPath);
    return {};
  }
  base::Partial<pad::Prepared> Prepare(const pad::Device& d, const std::vector<pad::Change>&, pad::Scope) override {
    reached.push_back("prepare " + d.PhysicalPath);
    return {};
  }
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& d, const pad::Plan&) override {
    reached.push_back("apply " + d.PhysicalPath);
    return {};
  }
  // Null means the family has no updates at all. In the expected report only the SayoDevice pad
  // therefore has a firmware line; the CH57x pad has none, not even a warning.
  pad::Firmware* Firmware() override { return firmware_ ? &updates_ : nullptr; }

  // A pad on a hidraw node, as its discovery lists it.
  void pad(const std::string& path, std::uint16_t pid, const std::string& product, const std::string& node,
           int interface) {
    pads.push_back({path, product, 0, {}, VendorOf(), pid});
    pad::Examination e;
    e.verdict = pad::Examination::Verdict::pad;
    e.Product = product;
    e.Node = node;
    // Builds the sysfs interface name for configuration 1: path 1-3 with interface 1 gives
    // "1-3:1.1", the text the report prints.
    e.Interface = path + ":1." + std::to_string(interface);
    // Needed and bound driver agree, so the node check comes out ok and the access check is what
    // separates the two pads.
    e.KernelDriver = "usbhid";
    e.BoundDriver = "usbhid";
    verdicts[path] = e;
  }
  std::uint16_t VendorOf() const { return identity_.Rules[0].Rules[0].VID; }

 private:
  pad::FamilyIdentity identity_;
  std::array<std::uint16_t, 1> vendors_;
  bool firmware_;
  noFirmware updates_;
};

// What one run left behind: the exit status a shell would see, and stdout and stderr kept apart
// because the tests check which text goes where.
struct Ran {
  int status = 0;
  std::string out, err;
};

struct Fixture {
  sim::FakeHost host;
  pad::Registry drivers;
  // Borrowed pointers into drivers, which owns both families; they stay valid as long as the
  // fixture does.
  examinedFamily* sayo = nullptr;
  examinedFamily* ch57 = nullptr;
  std::vector<pad::VendorDevice> bus;

  Fixture() {
    auto s = std::make_unique<examinedFamily>("SayoDevice", 0x8089, true);
    auto c = std::make_unique<examinedFamily>("CH57x", 0x1189, false);
    // Taken before the unique_ptr is moved into the registry. The move hands over ownership
    // without relocating the object, so the pointer still reaches it.
    sayo = s.get();
    ch57 = c.get();
    drivers.push_back(std::move(c));
    drivers.push_back(std::move(s));
    // Two pads and a look-alike of another product on the bus.
    sayo->pad("1-3", 0x000c, "SayoDevice (8089:000c)", "/dev/hidraw4", 1);
    ch57->pad("1-2", 0x8840, "CH57x Macropad (514c:8840)", "/dev/hidraw2", 0);
    // The third entry has no verdict in either family and is missing from both pad lists, so it is
    // reported without a pad number.
    bus = {{"1-2", 0x1189, 0x8840}, {"1-3", 0x8089, 0x000c}, {"1-9", 0x1189, 0x1234}};
    host.node("/dev/hidraw2", makedev(240, 2));
    host.node("/dev/hidraw4", makedev(240, 4));
    // The rule's modalias pattern matches interface 01 of 8089:000C, the SayoDevice pad's node.
    // With the active session below, this leaves the missing access entry as the one reason that
    // pad cannot be opened.
    host.rules("/usr/lib/udev/rules.d/70-tessapad.rules", kUaccessRules);
    host.session("2", 1000, "seat0", true);
    // logind gave the active user the CH57x pad's node only.
    host.accessList("/dev/hidraw2", sim::SeatAccessList(1000, 0600));
  }

  // Runs one command line against the current state of the fixture and can be called repeatedly.
  // The scan ignores the vendor set it is given and returns bus as it stands at that moment, so
  // changes to bus take effect on the next run.
  Ran run(const std::vector<std::string>& args) {
    sim::StringWriter out, err;
    const pad::VendorScan scan = [this](const std::set<std::uint16_t>&) {
      return base::Result<std::vector<pad::VendorDevice>>(bus);
    };
    base::Result<> r = runPublic(args, Streams{-1, &out, &err}, drivers, scan, nullptr, &host);
    // Checked after every run, whatever the arguments, so each test here also proves that doctor
    // leaves the pads alone.
    EXPECT_TRUE(sayo->reached.empty() && ch57->reached.empty()) << "a pad was probed or written";
    return {ExitCode(base::ErrorOf(r)), out.str(), err.str()};
  }
};

// Compares the entire report, so order, spacing and wording all count. One unusable pad is enough
// for status 1, even though the other pad is fine.
TEST(Doctor, OneFindingALineForEveryDeviceAndTheSystem) {
  Fixture f;
  const Ran ran = f.run({"doctor"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            std::string(sim::kHeader) +
                "[1] CH57x Macropad (514c:8840)\n"
                "  USB path   1-2\n"
                "  ok       tessapad supports this CH57x pad.\n"
                "  ok       /dev/hidraw2 exists, made by usbhid on interface 1-2:1.0.\n"
                "  ok       alice can open /dev/hidraw2 for reading and writing.\n"
                "  ok       No process holds a lock on /dev/hidraw2, and none that alice may see has it open.\n"
                "\n"
                "[2] SayoDevice (8089:000c)\n"
                "  USB path   1-3\n"
                "  ok       tessapad supports this SayoDevice pad.\n"
                "  ok       /dev/hidraw4 exists, made by usbhid on interface 1-3:1.1.\n"
                "  problem  alice cannot open /dev/hidraw4 for reading and writing: "
                "/usr/lib/udev/rules.d/70-tessapad.rules tags it for uaccess and alice's session 2 is active on "
                "seat0, but the node has no access entry for alice: udev has not applied the rules to it yet; run: "
                "sudo udevadm control --reload-rules && sudo udevadm trigger, then replug the pad.\n"
                "  ok       No process holds a lock on /dev/hidraw4, and none that alice may see has it open.\n"
                "  ok       Firmware updates can work here: libcurl.so.4 loads and trusts the CA certificates in "
                "/etc/ssl/certs/ca-certificates.crt.\n"
                "\n"
                "USB device 1189:1234\n"
                "  USB path   1-9\n"
                "  warning  No family of tessapad supports 1189:1234; if it is a macropad, run \"tessapad --verbose\" "
                "and include its output when reporting it.\n"
                "\n"
                "System\n"
                "  ok       udev rules: /usr/lib/udev/rules.d/70-tessapad.rules tags the pads' nodes for uaccess.\n"
                "  ok       alice (uid 1000): loginctl would list session 2 (seat0, tty2, active) for alice.\n");
  EXPECT_EQ(ran.err, "Error: pad 2 (USB path 1-3) cannot be used here.\n" + std::string(sim::kHint));
}

TEST(Doctor, ExitsZeroWhenEveryPadCanBeUsed) {
  Fixture f;
  // Supplies the one thing the SayoDevice pad lacked. The warning about 1-9 remains, and the
  // status is still 0.
  f.host.accessList("/dev/hidraw4", sim::SeatAccessList(1000, 0600));
  const Ran ran = f.run({"doctor"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_TRUE(ran.out.ends_with("Every supported pad can be used.\n")) << ran.out;
  EXPECT_EQ(ran.err, "");
  // Warnings leave the pads usable: a build that cannot update firmware.
  f.sayo->verdicts["1-3"].FirmwareUnavailable = "this build has no firmware base URL";
  EXPECT_EQ(f.run({"doctor"}).status, 0);
}

TEST(Doctor, DeviceNamesOnePadByNumberOrAnyDeviceByPath) {
  Fixture f;
  struct row {
    std::vector<std::string> args;
    int status;
    // Null when the choice matches no device; stdout then holds the header alone, without even the
    // system section.
    const char* heading;  // the one device reported
    std::string err;
  };
  const std::string hint(sim::kHint);
  // Numbers count supported pads only: 3 is not found although three devices are on the bus, and
  // 1-9 can be reached by path alone. Choosing pad 1 exits 0 despite pad 2's problem, because only
  // the chosen device decides the status.
  const row rows[] = {
      {{"doctor", "--device", "1"}, 0, "[1] CH57x Macropad (514c:8840)\n", ""},
      {{"--device=1-3", "doctor"}, 1, "[2] SayoDevice (8089:000c)\n",
       "Error: pad 2 (USB path 1-3) cannot be used here.\n" + hint},
      {{"doctor", "--device", "1-9"}, 1, "USB device 1189:1234\n",
       "Error: the device at USB path 1-9 is not a pad that tessapad supports.\n" + hint},
      {{"doctor", "--device", "3"}, 1, nullptr, "Error: device 3 not found (2 compatible device(s) connected).\n" + hint},
      {{"doctor", "--device", "1-7"}, 1, nullptr,
       "Error: no compatible device at USB path 1-7 (2 compatible device(s) connected).\n" + hint},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    const Ran ran = f.run(r.args);
    EXPECT_EQ(ran.status, r.status);
    EXPECT_EQ(ran.err, r.err);
    if (r.heading == nullptr) {
      EXPECT_EQ(ran.out, sim::kHeader);
      continue;
    }
    EXPECT_TRUE(ran.out.starts_with(std::string(sim::kHeader) + r.heading)) << ran.out;
    // The other devices are left out, the system is not.
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '['), r.heading[0] == '[' ? 1 : 0) << ran.out;
    EXPECT_NE(ran.out.find("\nSystem\n"), std::string::npos);
  }
  EXPECT_TRUE(f.run({"doctor", "--device", "1"}).out.ends_with("Pad 1 can be used.\n"));
}

TEST(Doctor, JsonGivesOneDocumentOfEveryDeviceAndFinding) {
  Fixture f;
  const Ran ran = f.run({"doctor", "--json"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: pad 2 (USB path 1-3) cannot be used here.\n" + std::string(sim::kHint));
  const json document = json::parse(ran.out);
  EXPECT_EQ(listed(undocumented(document)), "");
  // Asserted rather than expected, since the lookups by index below would throw on a shorter
  // array.
  ASSERT_EQ(document.at("examined").size(), 3u);
  const json& sayo = document.at("examined").at(1);
  EXPECT_EQ(sayo.at("usb_path"), "1-3");
  EXPECT_EQ(sayo.at("number"), 2);
  EXPECT_EQ(sayo.at("family"), "SayoDevice");
  EXPECT_EQ(sayo.at("product"), "SayoDevice (8089:000c)");
  EXPECT_EQ(sayo.at("usable"), false);
  std::vector<std::string> causes;
  for (const json& finding : sayo.at("findings")) causes.push_back(finding.at("cause"));
  // Order matters here: the access finding is third, which the index 2 below relies on.
  EXPECT_EQ(causes, (std::vector<std::string>{"supported", "node-ready", "rules-not-applied", "free", "firmware-ready"}));
  EXPECT_EQ(sayo.at("findings").at(2).at("check"), "access");
  EXPECT_EQ(sayo.at("findings").at(2).at("status"), "problem");
  const json& other = document.at("examined").at(2);
  // The key must be present with a null value; at() throws if it is left out.
  EXPECT_EQ(other.at("number"), nullptr);
  EXPECT_EQ(other.at("family"), nullptr);
  EXPECT_EQ(other.at("product"), nullptr);
  EXPECT_EQ(other.at("findings").at(0).at("cause"), "other-ids");
  EXPECT_EQ(document.at("system").at(0).at("check"), "udev-rules");
  EXPECT_EQ(document.at("usable"), false);
  // The same message as on stderr, but without the "Error: " prefix and the closing full stop.
  EXPECT_EQ(document.at("error"), "pad 2 (USB path 1-3) cannot be used here");

  f.host.accessList("/dev/hidraw4", sim::SeatAccessList(1000, 0600));
  const Ran usable = f.run({"--json", "doctor"});
  EXPECT_EQ(usable.status, 0);
  const json fine = json::parse(usable.out);
  EXPECT_EQ(fine.at("usable"), true);
  EXPECT_EQ(fine.at("error"), nullptr);
}

// Every field the manual page lists for doctor is written.
TEST(Doctor, JsonWritesEveryFieldTheManualPageLists) {
  Fixture f;
  std::set<std::string> seen = pathsOf(json::parse(f.run({"doctor", "--json"}).out));
  std::set<std::string> missing;
  std::set<std::string> doctor = documentedPaths("examined");
  doctor.merge(documentedPaths("system"));
  // Added by hand because it sits at the top level, outside the examined and system sections
  // collected above.
  doctor.insert("usable");
  for (const std::string& path : doctor) {
    if (!seen.contains(path)) missing.insert(path);
  }
  EXPECT_EQ(listed(missing), "");
}

TEST(Doctor, NoPadAtAllFails) {
  Fixture f;
  f.sayo->pads.clear();
  f.sayo->verdicts.clear();
  f.ch57->pads.clear();
  f.ch57->verdicts.clear();
  // With the bus empty too there is nothing to examine. The message still names 1189 and 8089,
  // which come from the families and not from connected devices.
  f.bus.clear();
  const Ran ran = f.run({"doctor"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("  problem  No supported pad is connected; tessapad looks at USB devices of the vendors "
                         "1189 and 8089.\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.err, "Error: no compatible device found.\n" + std::string(sim::kHint));
}

TEST(Doctor, AFailedListIsTheError) {
  Fixture f;
  // Only one family fails, yet the whole list counts as failed although the SayoDevice family
  // could still list its pad.
  f.ch57->listFails = base::Error("inspect candidate 1-2: invalid busnum");
  const Ran ran = f.run({"doctor"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("  problem  Listing the pads failed, so every command fails: inspect candidate 1-2: invalid "
                         "busnum.\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.err, "Error: inspect candidate 1-2: invalid busnum.\n" + std::string(sim::kHint));
  // Without the list there are no numbers to choose by.
  EXPECT_EQ(f.run({"doctor", "--device", "1"}).err, ran.err);
}

TEST(Doctor, TakesOnlyTheDeviceAndOutputOptions) {
  Fixture f;
  const std::string hint(sim::kHint);
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {{"doctor", "1-3"},
       "Error: doctor accepts no value; it looks at every device, or at the one --device names.\n"},
      {{"doctor", "--layer", "2"}, "Error: --layer is supported on key, macro, mouse and media only.\n"},
      {{"doctor", "--dry-run"}, "Error: --dry-run is supported on commands that change a pad only.\n"},
      {{"doctor", "--x", "1"}, "Error: unknown option \"--x\".\n"},
      {{"doctr"}, "Error: unknown command \"doctr\"; use key, trigger, macro, mouse, media, rgb, led, firmware, "
                  "export, apply or doctor.\nDid you mean \"doctor\"?\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    const Ran ran = f.run(r.args);
    // Misuse of the command line exits with 2, which keeps it distinct from the 1 that means a
    // problem was found.
    EXPECT_EQ(ran.status, 2);
    // For usage errors the header goes to stderr ahead of the message, whereas a report puts it on
    // stdout.
    EXPECT_EQ(ran.err, std::string(sim::kHeader) + r.err + hint);
  }
  const Ran help = f.run({"doctor", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(std::string(sim::kHeader) + "Usage: tessapad doctor [--device N|PATH]"));
}

}  // namespace
}  // namespace cli

/*
 * Plugs simulated pads into a fake USB system, runs command lines against them and compares the
 * output, the error text, the exit status and the driver calls made. A Fixture owns the system,
 * the pads and the output writers, and wraps each built-in driver in a Recording, so discovery and
 * limits are real while probes and writes are logged and answered by script. Plug pads in with
 * devices() before runCommand(), since discovery reads the system as it stands then. Tests that
 * call runCommand() see the bare error, while those that call runPublic() also see the printed
 * report. A second scripted driver, failingProbes, needs no USB system and serves the tests of how
 * probe errors are reported.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <deque>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/commands/command_rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

// Where a test plugs a pad in: an XFKEY pad (one of another release is not
// compatible), or an 8890 pad at its bus and address.
struct xfkeyPlace {
  std::string path;
  // When false, Fixture::devices() overwrites the pad's bcdDevice, so the real discovery leaves it
  // out of the numbered list.
  bool compatible = true;
};
xfkeyPlace xfkeyAt(std::string path, bool compatible = true) { return {std::move(path), compatible}; }

struct ch57Place {
  std::string path;
  int bus = 0;
  int dev = 0;
};
ch57Place ch57At(std::string path, int bus, int dev) { return {std::move(path), bus, dev}; }

// The card a recording driver reads: its heading and path alone.
std::string card(int n, const std::string& path) { return "[" + std::to_string(n) + "] card\n  USB path   " + path + "\n"; }

// Recording keeps a reference to the Fixture and the Fixture creates Recordings, so the methods
// that touch its members are defined after both types are complete.
struct Fixture;

// A real driver's discovery over the simulated system, names and limits,
// with every probe and prepare recorded and answered from the script
// instead.
class Recording : public pad::Driver {
 public:
  // Takes ownership of the real driver but only refers to the Fixture, which must therefore
  // outlive the registry that holds this object.
  Recording(std::unique_ptr<pad::Driver> inner, std::string name, Fixture& f)
      : inner_(std::move(inner)), name_(std::move(name)), f_(f) {}
  const pad::FamilyIdentity& Identity() const override { return inner_->Identity(); }
  std::span<const std::uint16_t> Vendors() const override { return inner_->Vendors(); }
  base::Result<std::vector<pad::Device>> Discover() override;
  // Not recorded: the limits are the real driver's, so a command the family cannot do is refused
  // here as it would be with the plain driver.
  pad::Limits LimitsOf(const pad::Device& device) const override { return inner_->LimitsOf(device); }
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command>) override;
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>&, pad::Scope) override;
  // Leaves no entry in the log, so a test that expects a write looks for the one made by Prepare.
  base::Partial<pad::WriteOutcome> Apply(const pad::Device&, const pad::Plan&) override { return {}; }

 private:
  std::unique_ptr<pad::Driver> inner_;
  std::string name_;
  Fixture& f_;
};

struct Fixture {
  sim::StringWriter out, err;
  // Holds the addresses of this object's own writers. A copied Fixture would still print into the
  // original's, so each run builds its own in place.
  Streams streams{-1, &out, &err};
  sim::FakeUsbSystem sys;
  // A deque rather than a vector: emplace_back leaves the existing elements where they are, so the
  // references already handed to the system stay valid as more pads are added.
  std::deque<sim::XfkeyPad> xfkeys;
  std::deque<sim::Ch578890Pad> ch57s;
  // Discoveries, probes and prepares in the order they happened, shared by the Recordings of this
  // Fixture. Tests compare the whole list, so an extra call fails them just as a missing one does.
  std::vector<std::string> calls;
  // USB path of the pad whose probe is to fail; it is compared with the full path, so at most the
  // pad at that path is affected.
  std::string failPath;
  int nextDevice = 20;

  void devices(const std::vector<xfkeyPlace>& xf, const std::vector<ch57Place>& ch) {
    for (const xfkeyPlace& place : xf) {
      // The bus number comes from the path itself: atoi stops at the dash, so "1-10" gives bus 1.
      // The device number just counts up from 20, which keeps the XFKEY pads apart.
      sim::FakeUsbDevice& d = sys.addDevice(place.path, xfkeys.emplace_back(), std::atoi(place.path.c_str()), nextDevice++);
      // Must follow addDevice, which supplies the sysfs directory that the file is written to.
      if (!place.compatible) sys.writeFile(d.SysfsDir + "/bcdDevice", "0101\n");
    }
    for (const ch57Place& place : ch) sys.addDevice(place.path, ch57s.emplace_back(), place.bus, place.dev);
  }

  // Builds a new set of wrapped drivers at each call, all of them writing to the same log.
  pad::Registry drivers() {
    pad::Registry registry;
    for (std::unique_ptr<pad::Driver>& driver : drivers::Builtin(sys)) {
      // The family is read before the driver is moved into its Recording; after the move the
      // pointer is empty.
      const std::string family = driver->Identity().Family;
      // Short names for the log. A family that is neither XFKEY nor CH57x is logged as "sayo", so
      // a new built-in family would need its own case here.
      const std::string name = family == "XFKEY" ? "xfkey" : family == "CH57x" ? "ch57" : "sayo";
      registry.push_back(std::make_unique<Recording>(std::move(driver), name, *this));
    }
    return registry;
  }

  // Parses the arguments and calls run() directly. The caller thus gets the error as a value, and
  // the output holds the cards without the header that runPublic() prints.
  base::Result<> runCommand(const std::vector<std::string>& args) {
    auto cmd = parsePublic(args);
    EXPECT_TRUE(cmd) << cmd.error().Text();
    return run(*cmd, streams, drivers());
  }
};

base::Result<std::vector<pad::Device>> Recording::Discover() {
  // One family's discovery is enough to show that the gathering took place and when. The others go
  // unlogged, which is why the expected lists start with this single entry.
  if (name_ == "ch57") f_.calls.push_back("discover ch57");
  return inner_->Discover();
}

base::Partial<std::optional<pad::Card>> Recording::Probe(const pad::Device& device, std::optional<pad::Command>) {
  // Logs the number the dispatcher gave the pad as well as its path, for example "xfkey 2 1-10",
  // so a test can check the numbering along with the order.
  f_.calls.push_back(name_ + " " + std::to_string(device.Number) + " " + device.PhysicalPath);
  pad::Card shown;
  shown.Product = "card";
  shown.PhysicalPath = device.PhysicalPath;
  // The card goes back together with the error, so the failing pad still has something to show in
  // the list.
  if (device.PhysicalPath == f_.failPath) return {shown, base::Error("query " + device.PhysicalPath + " failed")};
  return {shown, std::nullopt};
}

// The log entry stands for the write: an empty result without an error is returned, so no bytes
// reach the simulated pad and the command can end in success.
base::Partial<pad::Prepared> Recording::Prepare(const pad::Device& device, const std::vector<pad::Change>&, pad::Scope) {
  f_.calls.push_back(name_ + " write " + std::to_string(device.Number) + " " + device.PhysicalPath);
  return {};
}

TEST(ComparePhysicalPath, OrdersByBusThenPortsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // As text "1-10" sorts before "1-2", but as port numbers 2 comes before 10. The pair of very
  // long numbers exceeds 64 bits, so a comparison that converts them to an integer type would
  // overflow.
  const Case cases[] = {
      {"1-2", "1-10", -1}, {"1-2", "1-2.1", -1}, {"2-1", "1-10.3", 1}, {"1-2", "1-2", 0},
      {"1-02", "1-2", -1},  // equal numbers fall back to the bytes
      {"1-9", "1-x", -1},   // a number before a name
      {"usb1", "usb2", -1}, {"3-1.4", "3-1.10", -1},
      {"1-99999999999999999999", "1-100000000000000000000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(comparePhysicalPath(c.a, c.b), c.want);
    // Swapping the arguments must flip the sign; a sort built on a comparison without this
    // property has no defined order.
    EXPECT_EQ(comparePhysicalPath(c.b, c.a), -c.want);
  }
}

// A run reads only the vendors, the generators the rules they come from:
// both must name the same vendors, or the "Also found" scan and the udev
// rules would disagree about which devices the tool looks at.
TEST(Registry, EachDriversVendorsAreThoseOfItsRules) {
  sim::FakeUsbSystem none;
  for (const std::unique_ptr<pad::Driver>& driver : drivers::Builtin(none)) {
    SCOPED_TRACE(driver->Identity().Family);
    // Sets drop order and repeats, so the comparison is about which vendors are named and not how
    // they are listed.
    const std::set<std::uint16_t> vendors(driver->Vendors().begin(), driver->Vendors().end());
    // Without this, a driver that names no vendors in either place would pass, as two empty sets
    // are equal.
    EXPECT_FALSE(vendors.empty());
    EXPECT_EQ(vendors, pad::VendorsOf(driver->Identity()));
  }
}

TEST(Dispatch, InspectsEveryCompatibleDeviceInPhysicalOrder) {
  Fixture f;
  // Plugged in out of order on purpose. The incompatible pad at 1-3 takes no number, so 1-2 is 1,
  // 1-10 is 2 and the pad on bus 2 is 3.
  f.devices({xfkeyAt("1-10"), xfkeyAt("1-3", false), xfkeyAt("1-2")}, {ch57At("2-1", 2, 5)});
  ASSERT_TRUE(f.runCommand({}));
  EXPECT_EQ(f.out.str(), card(1, "1-2") + "\n" + card(2, "1-10") + "\n" + card(3, "2-1"));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"discover ch57", "xfkey 1 1-2", "xfkey 2 1-10",
                                                "ch57 3 2-1"}));
}

TEST(Dispatch, OneFailingDeviceDoesNotStopTheOthers) {
  Fixture f;
  f.devices({xfkeyAt("1-1"), xfkeyAt("1-2"), xfkeyAt("1-3")}, {});
  // The middle pad fails, so the test sees both that the earlier card stays and that the later pad
  // is still probed.
  f.failPath = "1-2";
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "query 1-2 failed");
  EXPECT_EQ(f.out.str(), card(1, "1-1") + "\n" + card(2, "1-2") + "\n" + card(3, "1-3"));
}

TEST(Dispatch, FailuresAndTheOutputErrorAreJoinedInOrder) {
  // Declared before the Fixture, whose streams will point to it, so that it is destroyed after it.
  sim::FailingWriter broken(base::Error("write /dev/stdout: broken pipe"));
  Fixture f;
  f.streams.out = &broken;
  f.devices({xfkeyAt("1-1"), xfkeyAt("1-2")}, {});
  f.failPath = "1-2";
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
  // The probe's error comes first and the writer's last, one to a line: a broken output must not
  // hide what went wrong with a pad.
  EXPECT_EQ(r.error().Text(), "query 1-2 failed\nwrite /dev/stdout: broken pipe");
}

TEST(Dispatch, SelectionRefusesBeforeAnyDeviceIsOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"key", "f13", "--device", "4"}, "device 4 not found (3 compatible device(s) connected)"},
      {{"key", "f13"},
       "multiple compatible devices connected; specify --device <N>:\n"
       "  --device 1  XFKEY One Key Max (0112) (USB path 1-2)\n"
       "  --device 2  XFKEY One Key Max (0112) (USB path 1-10)\n"
       "  --device 3  CH57x Macropad (1189:8890) (USB path 2-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    f.devices({xfkeyAt("1-10"), xfkeyAt("1-2")}, {ch57At("2-1", 2, 5)});
    base::Result<> r = f.runCommand(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Discovery is the sole entry: the choice of a pad is settled from the list, with no probe or
    // prepare before the refusal.
    EXPECT_EQ(f.calls, std::vector<std::string>{"discover ch57"});
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(Dispatch, AUSBPathPicksExactlyThePadAtThatPathOrNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;  // after the discovery
    std::string error;
  };
  // The four compatible pads sort as 1-2, 1-2.1, 1-10 and 2-1, which gives them the numbers 1 to 4
  // seen in the expected calls. The pad at 1-4 is plugged in but not counted.
  const Case cases[] = {
      // Numbered as in the list, so the run sees the number its card shows.
      {{"key", "f13", "--device", "1-10"}, {"xfkey write 3 1-10"}, ""},
      {{"led", "off", "--device=2-1"}, {"ch57 write 4 2-1"}, ""},
      // 1-2 is a pad of its own, not a prefix of 1-2.1.
      {{"key", "f13", "--device", "1-2"}, {"xfkey write 1 1-2"}, ""},
      {{"firmware", "--device", "1-3"}, {}, "no compatible device at USB path 1-3 (4 compatible device(s) connected)"},
      // An incompatible pad is not in the list, whatever its path.
      {{"key", "f13", "--device", "1-4"},
       {},
       "no compatible device at USB path 1-4 (4 compatible device(s) connected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    f.devices({xfkeyAt("1-10"), xfkeyAt("1-2.1"), xfkeyAt("1-2"), xfkeyAt("1-4", false)}, {ch57At("2-1", 2, 5)});
    base::Result<> r = f.runCommand(c.args);
    // A successful run is compared as an empty text, so one column of the table covers both
    // outcomes.
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    std::vector<std::string> want = {"discover ch57"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(f.calls, want);
  }
}

TEST(Dispatch, HandsTheCommandToTheSelectedDevicesFamily) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    std::string error;
  };
  // The first two rows send the same command to different families by number alone. In the third
  // the refusal comes without a prepare in the log.
  const Case cases[] = {
      {{"key", "f13", "--device", "1"}, {"xfkey write 1 1-2"}, ""},
      {{"key", "f13", "--device", "2"}, {"ch57 write 2 2-1"}, ""},
      {{"trigger", "press", "--device", "2"}, {},
       "CH57x Macropad (1189:8890) does not support trigger (key release triggers)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.devices({xfkeyAt("1-2")}, {ch57At("2-1", 2, 5)});
    base::Result<> r = f.runCommand(c.args);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    std::vector<std::string> want = {"discover ch57"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(f.calls, want);
  }
}

TEST(Dispatch, DiscoveryErrorsStopTheGathering) {
  Fixture f;
  f.devices({}, {ch57At("2-1", 2, 5)});
  f.sys.failOp(sim::Op::ReadDir, sim::kSysfsRoot, ENOENT);
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open /sys/bus/usb/devices: no such file or directory");
  // Even the CH57x discovery is missing from the log: the error arose in a driver asked earlier,
  // and the gathering ended there instead of going on to the next one.
  EXPECT_TRUE(f.calls.empty());
}

TEST(Dispatch, NothingCompatibleIsNoDevice) {
  // An inspection and a write must end alike when the one pad on the bus is incompatible.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"led", "off"}}) {
    Fixture f;
    f.devices({xfkeyAt("1-2", false)}, {});
    base::Result<> r = f.runCommand(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no compatible device found");
  }
}

TEST(RunPublic, MultiLineErrorsKeepTheirLayoutAndEscapeControls) {
  sim::StringWriter out, err;
  Streams streams{-1, &out, &err};
  sim::FakeUsbSystem sys;
  sim::XfkeyPad plain;
  sys.addDevice("1-2", plain, 1, 2);
  // A pad that chooses its own name.
  sim::SayoPad odd(sim::SayoPad::Mode::V2, 0x000C);
  // A real escape byte followed by a colour code. The report must print it as the four visible
  // characters \x1b, or the pad's name could control the terminal, while the line breaks of the
  // message itself stay.
  odd.productName = "Pad\x1b[31m";
  sys.addDevice("1-3", odd, 1, 3);
  base::Result<> r = runPublic({"key", "f13"}, streams, drivers::Builtin(sys));
  ASSERT_FALSE(r);
  EXPECT_EQ(ExitCode(r.error()), 1);
  // The header goes to standard output although the run fails; the error text goes to the other
  // stream.
  EXPECT_EQ(out.str(), sim::kHeader);
  EXPECT_EQ(err.str(),
            "Error: multiple compatible devices connected; specify --device <N>:\n"
            "  --device 1  XFKEY One Key Max (0112) (USB path 1-2)\n"
            "  --device 2  Pad\\x1b[31m (8089:000c) (USB path 1-3)\n"
            "Run \"tessapad --help\" for commands.\n");
}

// Pads at 1-1, 1-2 and on, each of whose probes fails with its error.
class failingProbes final : public pad::Driver {
 public:
  // The number of errors is also the number of pads that Discover() reports.
  explicit failingProbes(std::vector<base::Error> errors) : errors_(std::move(errors)) {}
  const pad::FamilyIdentity& Identity() const override {
    // Static because the method returns a reference, which has to stay valid after the call.
    static const pad::FamilyIdentity identity{"scripted", {}, {}, {}};
    return identity;
  }
  std::span<const std::uint16_t> Vendors() const override { return {}; }
  base::Result<std::vector<pad::Device>> Discover() override {
    std::vector<pad::Device> devices;
    for (std::size_t i = 0; i < errors_.size(); ++i) devices.push_back({"1-" + std::to_string(i + 1), "pad", 0, {}});
    return devices;
  }
  pad::Limits LimitsOf(const pad::Device&) const override { return {}; }
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command>) override {
    pad::Card shown;
    shown.Product = "pad";
    shown.PhysicalPath = device.PhysicalPath;
    // Finds the error by the last digit of the path: "1-3" gives '3' - '1' = 2, the third error.
    // This holds for up to nine pads; "1-10" ends in 0, and at() would throw on the resulting
    // index.
    return {shown, errors_.at(static_cast<std::size_t>(device.PhysicalPath.back() - '1'))};
  }
  base::Partial<pad::Prepared> Prepare(const pad::Device&, const std::vector<pad::Change>&, pad::Scope) override {
    return {};
  }
  base::Partial<pad::WriteOutcome> Apply(const pad::Device&, const pad::Plan&) override { return {}; }

 private:
  std::vector<base::Error> errors_;
};

TEST(RunPublic, ANodeThatRefusesToOpenEndsTheReportWithTheAccessLine) {
  // Number and path are those of the pad in the list, not words taken from its error.
  auto accessLine = [](int n, const std::string& path) {
    return "Your user lacks read and write access to the device node of pad " + std::to_string(n) + " (USB path " +
           path + "); the udev rules 70-tessapad.rules give it (README, \"Access without root\"); run \"tessapad "
           "doctor\" for the details.\n";
  };
  const std::string hint = "Run \"tessapad --help\" for commands.\n";
  struct Case {
    const char* name;
    std::vector<base::Error> errors;  // one per pad, from its query
    std::string report;
  };
  // The errno error of the open lies under a wrapping text, so the report has to look through the
  // wrapping to recognise a refused open. The text says 1-1 even where the error is given to
  // another pad.
  const base::Error denied = base::Wrap(base::Error::FromErrno("open", "/dev/hidraw3", EACCES), "query 1-1");
  // Both EACCES and EPERM on an open earn the access line, one for each refused pad. A missing
  // node, a refused ioctl and a message that already speaks of a udev rule do not. A single-line
  // error is closed with a full stop, while joined errors keep their lines as they are.
  const Case cases[] = {
      {"permission denied", {denied},
       "Error: query 1-1: open /dev/hidraw3: permission denied.\n" + accessLine(1, "1-1") + hint},
      {"operation not permitted",
       {base::Error::FromErrno("open", "/dev/bus/usb/001/007", EPERM)},
       "Error: open /dev/bus/usb/001/007: operation not permitted.\n" + accessLine(1, "1-1") + hint},
      {"one pad of two, while inspecting",
       {base::Error("query 1-1 failed"), denied},
       "Error: query 1-1 failed\nquery 1-1: open /dev/hidraw3: permission denied\n" + accessLine(2, "1-2") + hint},
      {"two pads of three, each named",
       {denied, base::Error("query 1-2 failed"), denied},
       "Error: query 1-1: open /dev/hidraw3: permission denied\nquery 1-2 failed\n"
       "query 1-1: open /dev/hidraw3: permission denied\n" +
           accessLine(1, "1-1") + accessLine(3, "1-3") + hint},
      {"a node that is not there", {base::Error::FromErrno("open", "/dev/hidraw3", ENOENT)},
       "Error: open /dev/hidraw3: no such file or directory.\n" + hint},
      {"denied, but not an open", {base::Error::FromErrno("ioctl HIDIOCGRAWINFO", "/dev/hidraw3", EACCES)},
       "Error: ioctl HIDIOCGRAWINFO /dev/hidraw3: permission denied.\n" + hint},
      {"the error names the rules itself",
       {base::WrapIn(base::Error::FromErrno("open", "/dev/hidraw4", EACCES),
                     "timed out (open /dev/hidraw4: permission denied). Check that a udev rule gives your user access")},
       "Error: timed out (open /dev/hidraw4: permission denied). Check that a udev rule gives your user access.\n" +
           hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::StringWriter out, err;
    Streams streams{-1, &out, &err};
    pad::Registry registry;
    registry.push_back(std::make_unique<failingProbes>(c.errors));
    base::Result<> r = runPublic({}, streams, registry);
    ASSERT_FALSE(r);
    EXPECT_EQ(ExitCode(r.error()), 1);
    EXPECT_EQ(err.str(), c.report);
  }
}

// What a failed export leaves in a pipe, or any file that holds no
// settings, is a refused command line: no pad is looked for, and nothing
// says the pads hold the layout already.
TEST(RunPublic, ALayoutWithoutSettingsIsRefusedBeforeAnyDeviceIsLookedFor) {
  const std::string comments = testing::TempDir() + "comments-only-layout";
  FILE* file = std::fopen(comments.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // A byte order mark, comments, an indented comment and an empty line: a file with content but
  // without a single setting.
  std::fputs("\xEF\xBB\xBF# tessapad layout: a pad\n\n  # nothing else\n", file);
  std::fclose(file);
  const std::string missing =
      "Error: apply requires a layout file, for example \"tessapad apply layout.txt\" or \"tessapad apply -\" for "
      "standard input; run \"tessapad apply --help\" for its format.\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string error;  // what the report or the document says
  };
  // /dev/zero never ends, so the reader has to stop at its size limit instead of waiting for the
  // end of the file. An empty file name gets the same message as a missing one.
  const std::vector<Case> cases{
      {{"apply", "-", "--device", "2"}, "", "Error: -: no settings lines to apply.\n"},
      {{"apply", "-"}, "\n# only a comment\n", "Error: -: no settings lines to apply.\n"},
      {{"apply", comments}, "", "Error: " + comments + ": no settings lines to apply.\n"},
      {{"apply", "/dev/zero"}, "", "Error: /dev/zero: larger than 1 MiB, which no layout is.\n"},
      {{"apply", ""}, "", missing},
      {{"apply", "", "--json"}, "", "\"error\": \"apply requires a layout file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.input);
    Fixture f;
    f.devices({xfkeyAt("1-3")}, {ch57At("1-2", 1, 3)});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The short input fits in the pipe's buffer, so it can be written before anyone reads. The
    // write end is then closed, since the run would otherwise wait forever for the end of its
    // input.
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    f.streams.in = fds[0];
    base::Result<> ran = runPublic(c.args, f.streams, f.drivers());
    ::close(fds[0]);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ExitCode(ran.error()), 2);
    EXPECT_TRUE(f.calls.empty());
    // Both streams are searched because with --json the error is part of the document on standard
    // output, while otherwise it is printed as a report.
    EXPECT_NE((f.out.str() + f.err.str()).find(c.error), std::string::npos) << f.out.str() << f.err.str();
  }
  std::remove(comments.c_str());
}

// A layout file the user may not read is no pad's node: the report says
// that the layout could not be read, and no word of the udev rules.
TEST(RunPublic, AnUnreadableLayoutIsReportedAsSuchWithoutTheAccessHint) {
  // mkdtemp writes the final name over the X's, so this must be a modifiable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/tessapad-layout-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/layout.txt";
  { std::ofstream(path) << "key key1 f13\n"; }
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Root reads any file: the run is a child's that gives its rights up.
  const pid_t child = fork();
  // The child leaves through _exit on each path, so it never returns into the test runner and does
  // not flush buffers it inherited from the parent.
  if (child == 0) {
    close(fds[0]);
    // The group is given up first, because after setuid the process no longer has the right to
    // change it. Status 3 sets a failed setup apart from the status 1 the test expects.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    sim::StringWriter out, err;
    sim::FakeUsbSystem nothingPlugged;
    const base::Result<> ran = runPublic({"apply", path}, Streams{-1, &out, &err}, nothingPlugged);
    const std::string report = err.str();
    (void)!write(fds[1], report.data(), report.size());
    _exit(ran ? 0 : ExitCode(ran.error()));
  }
  // The parent's own copy of the write end must go, or the read loop below would never see the end
  // of the data.
  close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads until the child has closed its end, and before waitpid, so a child with a long report
  // cannot block on a full pipe while the parent waits for it to exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Comes before the assertions, since a failed ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  // A layout that cannot be read is a failure of the run, status 1, unlike the refused command
  // lines of the test above, which end with 2.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(report, "Error: read layout file " + path + ": permission denied.\nRun \"tessapad --help\" for commands.\n");
}

TEST(RunPublic, ExitStatusFollowsTheFirstCLIErrorFromTheOutside) {
  EXPECT_EQ(ExitCode(std::nullopt), 0);
  EXPECT_EQ(ExitCode(base::Error("plain")), 1);
  EXPECT_EQ(ExitCode(base::Wrap(CLIError(base::Error("refused"), 2), "outer")), 2);
  // The outermost status wins: 1 is returned although an error with status 2 lies further in. The
  // line before shows that a plain wrapping has no status of its own and lets the inner 2 through.
  EXPECT_EQ(ExitCode(CLIError(base::Wrap(CLIError(base::Error("inner"), 2), "mid"), 1)), 1);
}

}  // namespace
}  // namespace cli

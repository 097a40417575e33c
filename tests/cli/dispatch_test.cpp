#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "cli/entry.h"
#include "sim/writers.h"

namespace cli {
namespace {

xfkey::Candidate xfkeyAt(std::string path, bool compatible = true) {
  xfkey::Candidate c;
  c.PhysicalPath = std::move(path);
  c.Compatible = compatible;
  return c;
}

ch57::DiscoveredCandidate ch57At(std::string path, int bus, int dev) {
  ch57::DiscoveredCandidate c;
  c.VID = 0x1189;
  c.PID = 0x8890;
  c.PhysicalPath = std::move(path);
  c.BusNumber = bus;
  c.DeviceNumber = dev;
  return c;
}

// Fake family code that prints one line per card and records every call.
struct Fixture {
  sim::StringWriter out, err;
  Streams streams{-1, &out, &err};
  deviceAccess access;
  familyCommands families;
  std::vector<std::string> calls;
  std::string failPath;

  // The real discovery bindings and product names; fake checks and runs.
  Fixture() : families(builtinFamilies()) {
    auto& xf = std::get<kFamilyXFKEY>(families);
    xf.checkCapabilities = [this](const publicCommand&, const xfkey::Candidate&) -> base::Result<> {
      calls.push_back("check xfkey");
      return {};
    };
    xf.runCard = xf.runWrite = [this](const publicCommand&, int n, const human& h, const xfkey::Candidate& c,
                                      deviceAccess&) -> base::Result<> {
      calls.push_back("xfkey " + std::to_string(n) + " " + c.PhysicalPath);
      h.write("card " + std::to_string(n) + " " + c.PhysicalPath + "\n");
      if (c.PhysicalPath == failPath) return base::Error("query " + c.PhysicalPath + " failed");
      return {};
    };
    auto& ch = std::get<kFamilyCH57>(families);
    ch.checkCapabilities = [this](const publicCommand& cmd, const ch57::DiscoveredCandidate&) -> base::Result<> {
      calls.push_back("check ch57");
      if (cmd.command == commandWord::trigger) return base::Error("ch57 refuses trigger");
      return {};
    };
    ch.runWrite = [this](const publicCommand&, int n, const human&, const ch57::DiscoveredCandidate& c,
                         deviceAccess&) -> base::Result<> {
      calls.push_back("ch57 write " + std::to_string(n) + " " + c.PhysicalPath);
      return {};
    };
    ch.runCard = [this](const publicCommand&, int n, const human& h, const ch57::DiscoveredCandidate& c,
                        deviceAccess&) -> base::Result<> {
      calls.push_back("ch57 " + std::to_string(n) + " " + c.PhysicalPath);
      h.write("card " + std::to_string(n) + " " + c.PhysicalPath + "\n");
      return {};
    };
  }

  void devices(std::vector<xfkey::Candidate> xf, std::vector<ch57::DiscoveredCandidate> ch) {
    access.discoverXFKEY = [xf] { return base::Result<std::vector<xfkey::Candidate>>(xf); };
    access.discoverCH57 = [this, ch](const std::string& root) {
      calls.push_back("discover ch57 " + root);
      return base::Result<std::vector<ch57::DiscoveredCandidate>>(ch);
    };
  }

  base::Result<> runCommand(const std::vector<std::string>& args) {
    auto cmd = parsePublic(args);
    EXPECT_TRUE(cmd) << cmd.error().Text();
    return run(*cmd, streams, access, families);
  }
};

TEST(ComparePhysicalPath, OrdersByBusThenPortsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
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
    EXPECT_EQ(comparePhysicalPath(c.b, c.a), -c.want);
  }
}

TEST(Dispatch, InspectsEveryCompatibleDeviceInPhysicalOrder) {
  Fixture f;
  f.devices({xfkeyAt("1-10"), xfkeyAt("1-3", false), xfkeyAt("1-2")}, {ch57At("2-1", 2, 5)});
  ASSERT_TRUE(f.runCommand({}));
  EXPECT_EQ(f.out.str(), "card 1 1-2\n\ncard 2 1-10\n\ncard 3 2-1\n");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"discover ch57 /sys/bus/usb/devices", "xfkey 1 1-2", "xfkey 2 1-10",
                                                "ch57 3 2-1"}));
}

TEST(Dispatch, OneFailingDeviceDoesNotStopTheOthers) {
  Fixture f;
  f.devices({xfkeyAt("1-1"), xfkeyAt("1-2"), xfkeyAt("1-3")}, {});
  f.failPath = "1-2";
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "query 1-2 failed");
  EXPECT_EQ(f.out.str(), "card 1 1-1\n\ncard 2 1-2\n\ncard 3 1-3\n");
}

TEST(Dispatch, FailuresAndTheOutputErrorAreJoinedInOrder) {
  sim::FailingWriter broken(base::Error("write /dev/stdout: broken pipe"));
  Fixture f;
  f.streams.out = &broken;
  f.devices({xfkeyAt("1-1"), xfkeyAt("1-2")}, {});
  f.failPath = "1-2";
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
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
    EXPECT_EQ(f.calls, std::vector<std::string>{"discover ch57 /sys/bus/usb/devices"});
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(Dispatch, HandsTheCommandToTheSelectedDevicesFamily) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    std::string error;
  };
  const Case cases[] = {
      {{"key", "f13", "--device", "1"}, {"check xfkey", "xfkey 1 1-2"}, ""},
      {{"key", "f13", "--device", "2"}, {"check ch57", "ch57 write 2 2-1"}, ""},
      {{"trigger", "press", "--device", "2"}, {"check ch57"}, "ch57 refuses trigger"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.devices({xfkeyAt("1-2")}, {ch57At("2-1", 2, 5)});
    base::Result<> r = f.runCommand(c.args);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    std::vector<std::string> want = {"discover ch57 /sys/bus/usb/devices"};
    want.insert(want.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(f.calls, want);
  }
}

TEST(Dispatch, AFamilyWithoutCommandCodeIsNamedByItsPath) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"led", "off"}}) {
    Fixture f;
    f.devices({}, {ch57At("2-1", 2, 5)});
    auto& ch = std::get<kFamilyCH57>(f.families);
    ch.runCard = nullptr;
    ch.runWrite = nullptr;
    base::Result<> r = f.runCommand(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no command code for the device at USB path 2-1");
  }
}

TEST(Dispatch, DiscoveryErrorsStopTheGathering) {
  Fixture f;
  f.devices({}, {ch57At("2-1", 2, 5)});
  f.access.discoverXFKEY = [] {
    return base::Result<std::vector<xfkey::Candidate>>(
        base::Error::FromErrno("open", "/sys/bus/usb/devices", ENOENT));
  };
  base::Result<> r = f.runCommand({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open /sys/bus/usb/devices: no such file or directory");
  EXPECT_TRUE(f.calls.empty());
}

TEST(Dispatch, NothingCompatibleIsNoDevice) {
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
  deviceAccess access;
  xfkey::Candidate odd = xfkeyAt("1-3");
  odd.Product = "Pad\x1b[31m";
  access.discoverXFKEY = [odd] {
    return base::Result<std::vector<xfkey::Candidate>>(std::vector<xfkey::Candidate>{xfkeyAt("1-2"), odd});
  };
  base::Result<> r = runPublic({"key", "f13"}, streams, access);
  ASSERT_FALSE(r);
  EXPECT_EQ(ExitCode(r.error()), 1);
  EXPECT_EQ(out.str(), "1\xef\xb8\x8f\xe2\x83\xa3 Tessapad\n\n");
  EXPECT_EQ(err.str(),
            "Error: multiple compatible devices connected; specify --device <N>:\n"
            "  --device 1  XFKEY One Key Max (0112) (USB path 1-2)\n"
            "  --device 2  Pad\\x1b[31m (USB path 1-3)\n"
            "Run \"tessapad --help\" for commands.\n");
}

TEST(RunPublic, ANodeThatRefusesToOpenEndsTheReportWithTheAccessLine) {
  const std::string accessLine =
      "Your user lacks read and write access to the pad's device node; the udev rules "
      "70-tessapad.rules give it (README, \"Access without root\").\n";
  const std::string hint = "Run \"tessapad --help\" for commands.\n";
  struct Case {
    const char* name;
    std::vector<base::Error> errors;  // one per pad, from its query
    std::string report;
  };
  const base::Error denied = base::Wrap(base::Error::FromErrno("open", "/dev/hidraw3", EACCES), "query 1-1");
  const Case cases[] = {
      {"permission denied", {denied}, "Error: query 1-1: open /dev/hidraw3: permission denied.\n" + accessLine + hint},
      {"operation not permitted",
       {base::Error::FromErrno("open", "/dev/bus/usb/001/007", EPERM)},
       "Error: open /dev/bus/usb/001/007: operation not permitted.\n" + accessLine + hint},
      {"one pad of two, while inspecting",
       {base::Error("query 1-1 failed"), denied},
       "Error: query 1-1 failed\nquery 1-1: open /dev/hidraw3: permission denied\n" + accessLine + hint},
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
    deviceAccess access;
    std::vector<xfkey::Candidate> pads;
    for (std::size_t i = 0; i < c.errors.size(); ++i) pads.push_back(xfkeyAt("1-" + std::to_string(i + 1)));
    access.discoverXFKEY = [pads] { return base::Result<std::vector<xfkey::Candidate>>(pads); };
    access.queryXFKEY = [&c](const xfkey::Candidate& pad) {
      return base::ValueAndError<xfkey::QueryReport>{{}, c.errors.at(static_cast<std::size_t>(pad.PhysicalPath.back() - '1'))};
    };
    base::Result<> r = runPublic({}, streams, access);
    ASSERT_FALSE(r);
    EXPECT_EQ(ExitCode(r.error()), 1);
    EXPECT_EQ(err.str(), c.report);
  }
}

TEST(RunPublic, ExitStatusFollowsTheFirstCLIErrorFromTheOutside) {
  EXPECT_EQ(ExitCode(std::nullopt), 0);
  EXPECT_EQ(ExitCode(base::Error("plain")), 1);
  EXPECT_EQ(ExitCode(base::Wrap(CLIError(base::Error("refused"), 2), "outer")), 2);
  EXPECT_EQ(ExitCode(CLIError(base::Wrap(CLIError(base::Error("inner"), 2), "mid"), 1)), 1);
}

}  // namespace
}  // namespace cli

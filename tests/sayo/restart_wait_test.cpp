// Watching a pad come back after its firmware was started, and the version
// query of the restarted pad.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "sayo/firmware_rig.h"
#include "sayo/restart.h"
#include "sim/usb/descriptor_model.h"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using sim::SayoPad;

// A pad flashed and restarted; the virtual clock stands right after
// EXECUTE_APP.
void flashed(FirmwareRig& rig) {
  rig.plug();
  auto done = rig.flash();
  // ASSERT_FALSE returns only from this helper, so a calling test carries on after a failed flash.
  ASSERT_FALSE(done.err) << done.err->Text();
}

restartObservation waitFor(FirmwareRig& rig) {
  return waitForApplication(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate);
}

TEST(WaitForApplication, TheNewFirmwareComesBackAndTellsItsVersion) {
  for (SayoPad::Mode mode : {SayoPad::Mode::V2, SayoPad::Mode::V1}) {
    SCOPED_TRACE(mode == SayoPad::Mode::V1 ? "first generation" : "second generation");
    FirmwareRig rig(mode);
    flashed(rig);
    // Taken after the flash, so the difference measured below covers the wait alone.
    const auto start = rig.sys.now();
    const restartObservation seen = waitFor(rig);
    EXPECT_TRUE(seen.restarted);
    // The device number counts enumerations: 7 when first plugged in, 8 as the bootloader, 9 as
    // the restarted application. The product ID tells the generations apart, 0003 for the first
    // and 000c for the second.
    EXPECT_EQ(seen.lastSeen, mode == SayoPad::Mode::V1 ? "application (8089:0003 \"SayoDevice\" devnum 9)"
                                                       : "application (8089:000c \"SayoDevice\" devnum 9)");
    EXPECT_EQ(seen.candidate.DeviceNumber, 9);
    // Back 300 ms after EXECUTE_APP, seen at the third poll; then a second
    // to settle, which elapsed leaves out.
    EXPECT_EQ(seen.elapsed, 300ms);
    // 300 ms until the pad is seen plus the 1 s settling time. The clock is virtual, so the sum is
    // exact.
    EXPECT_EQ(rig.sys.now() - start, 1300ms);
    // The query is given the candidate that the wait returned, which carries the new device
    // number.
    auto version = queryFirmwareVersion(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, seen.candidate);
    ASSERT_TRUE(version) << version.error().Text();
    EXPECT_EQ(version->ModelCode, 0x0103);
    // A pad that was not flashed answers version 3 in the query tests below, so 4 shows that the
    // new firmware is the one running.
    EXPECT_EQ(version->Version, 4);
    EXPECT_FALSE(version->Bootloader);
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(WaitForApplication, PadsThatDoNotComeBackAsAnApplication) {
  struct Case {
    const char* name;
    sim::AfterExecute after;
    std::string lastSeen;
  };
  const Case cases[] = {
      {"gone for good", sim::AfterExecute::Gone, "no device"},
      {"back in its bootloader", sim::AfterExecute::Bootloader, "bootloader mode (8089:0007 \"Bootloader\" devnum 9)"},
      {"never leaves its bootloader", sim::AfterExecute::Stay, "bootloader mode (8089:0007 \"Bootloader\" devnum 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareRig rig;
    // Must be set before flashed(), because the restart it governs happens during the flash.
    rig.pad.afterExecute = c.after;
    flashed(rig);
    const restartObservation seen = waitFor(rig);
    EXPECT_FALSE(seen.restarted);
    EXPECT_EQ(seen.lastSeen, c.lastSeen);
    // A bootloader on the port does not end the wait early: all three cases use up the full 60 s,
    // and lastSeen then tells what was there.
    EXPECT_EQ(seen.elapsed, 60s);
    // Without a restart the candidate keeps its default value, even when a bootloader was seen, so
    // callers must check restarted before using it.
    EXPECT_EQ(seen.candidate, DiscoveredCandidate{});
  }
}

TEST(WaitForApplication, ANodeNotYetOpenForTheUser) {
  FirmwareRig rig;
  flashed(rig);
  // The restarted pad's node is root's for its first two seconds.
  std::string node;
  const auto granted = rig.sys.now() + 2s;
  // The hook is installed after the flash but before the pad is back, so it catches the restarted
  // pad and learns the name of its second hidraw node. Access to that node is refused from the
  // moment it appears.
  rig.sim.onPlug = [&](sim::FakeUsbDevice& d) {
    node = "/dev/" + d.Hidraw.at(1);
    rig.sys.failOp(sim::Op::Access, node, EACCES);
  };
  // Runs ahead of the simulated calls and lifts the refusal by setting error 0 once the virtual
  // clock reaches granted. Until the pad is back node is empty, and nothing is changed.
  rig.sys.beforeCall = [&](sim::Op, const std::string&) {
    if (!node.empty() && rig.sys.now() >= granted) rig.sys.failOp(sim::Op::Access, node, 0);
  };
  // Moves the clock to the moment the pad returns, so the single look below finds it present but
  // not yet accessible.
  rig.ops.Sleep(300ms);
  const applicationAttempt early = tryApplication(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate);
  EXPECT_FALSE(early.usable);
  EXPECT_EQ(early.text, "8089:000c \"SayoDevice\" devnum 9, not ready (access /dev/hidraw4: permission denied)");
  const restartObservation seen = waitFor(rig);
  EXPECT_TRUE(seen.restarted);
  EXPECT_EQ(seen.lastSeen, "application (8089:000c \"SayoDevice\" devnum 9)");
  // Access opens 2 s after the flash and 300 ms of that had passed before the wait began, which
  // leaves 1700 ms. The settling second is again not counted.
  EXPECT_EQ(seen.elapsed, 1700ms);
}

TEST(TryApplication, WhatEachLookSees) {
  FirmwareRig rig;
  rig.plug();
  // A copy, so that every look compares the port with the pad as it was first found, under device
  // number 7.
  const DiscoveredCandidate before = rig.candidate;
  auto look = [&] { return tryApplication(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, before).text; };

  // Not re-enumerated yet.
  EXPECT_EQ(look(), "unchanged device (8089:000c \"SayoDevice\" devnum 7)");

  // Back with a report descriptor the tool does not know.
  rig.sys.removeDevice(*rig.sim.device());
  // Changed while the pad is unplugged, so the next enumeration presents the altered descriptor.
  rig.pad.application().interfaces[1].reportDescriptor[1] = 0x22;
  // Same port but device number 8: the pad no longer counts as unchanged, and its descriptors get
  // examined. The mismatch is reported as not ready instead of as a foreign device, because the
  // USB IDs and name still fit.
  sim::FakeUsbDevice& bent = rig.sys.addDevice("1-2", rig.pad, 1, 8);
  EXPECT_EQ(look(), "8089:000c \"SayoDevice\" devnum 8, not ready (interface 1 report descriptor differs from "
                    "expected SayoDevice layout)");

  // Something else on the port.
  rig.sys.removeDevice(bent);
  // A device with other IDs and another interface layout on the same port. It has no place among
  // the supported pads, so the text names no IDs or device number.
  sim::DescriptorModel other(sim::ch57Descriptors({0x1189, 0x8890, 0x0100}, {{0, 0, sim::ch57VendorReportDescriptor(),
                                                                              {{0x81, 3, 64, 1}, {0x02, 3, 64, 1}}}}));
  rig.sys.addDevice("1-2", other, 1, 9);
  EXPECT_EQ(look(), "no compatible device (USB descriptors do not match a supported SayoDevice candidate structure)");
}

TEST(DescribeObservedCandidate, IdsNameAndDeviceNumber) {
  auto candidate = [](std::uint16_t vid, std::uint16_t pid, std::string name, int devnum) {
    DiscoveredCandidate c;
    c.VID = vid;
    c.PID = pid;
    c.ProductName = std::move(name);
    c.DeviceNumber = devnum;
    return c;
  };
  EXPECT_EQ(describeObservedCandidate(candidate(0x8089, 0x000C, "SayoDevice", 7)),
            "8089:000c \"SayoDevice\" devnum 7");
  // Device number 0 is left out of the text, while an empty product name still shows as a pair of
  // quotes.
  EXPECT_EQ(describeObservedCandidate(candidate(0x8089, 0x0007, "", 0)), "8089:0007 \"\"");
  // The newline and the escape byte are written out as visible characters, so a product name
  // cannot break the line or send control sequences to a terminal.
  EXPECT_EQ(describeObservedCandidate(candidate(0x8089, 0x0003, "Pad\n\x1b[31m", 2)),
            "8089:0003 \"Pad\\n\\x1b[31m\" devnum 2");
  // With both IDs zero the result is empty, although a name and a device number are set.
  EXPECT_EQ(describeObservedCandidate(candidate(0, 0, "SayoDevice", 7)), "");
}

TEST(QueryFirmwareVersion, AnswersAndRefusals) {
  struct Case {
    const char* name;
    SayoPad::Mode mode;
    // Changes the pad or the system before plug(), so that the pad is already in that state when
    // it is enumerated.
    std::function<void(FirmwareRig&)> bend;
    std::string err;
    FirmwareVersion want;
  };
  // A full 64-byte reply with the report ID in byte 0 and the status in byte 1.
  sim::Bytes statusOne(64, 0);
  statusOne[0] = 0x02;
  statusOne[1] = 0x01;
  sim::Bytes statusTwo = statusOne;
  // Status 0x02 is not an error: the query then reports a bootloader with model code and version
  // left at zero. Status 0x01 is refused with an error.
  statusTwo[1] = 0x02;
  const Case cases[] = {
      {"second generation", SayoPad::Mode::V2, [](FirmwareRig&) {}, "", {0x0103, 3, false}},
      {"first generation", SayoPad::Mode::V1, [](FirmwareRig&) {}, "", {0x0103, 3, false}},
      {"first generation, info status 1", SayoPad::Mode::V1,
       [&](FirmwareRig& r) {
         r.pad.application().faults.push_back(
             sim::sayoFault(sim::SayoRequest::Info, -1, sim::SayoFaultKind::Reply, 0, statusOne));
       },
       "unexpected 0x00 info status 0x01", {}},
      {"first generation, info status 2", SayoPad::Mode::V1,
       [&](FirmwareRig& r) {
         r.pad.application().faults.push_back(
             sim::sayoFault(sim::SayoRequest::Info, -1, sim::SayoFaultKind::Reply, 0, statusTwo));
       },
       "", {0, 0, true}},
      // Unlike the probe, a silent info query is an error here.
      {"second generation, no info reply", SayoPad::Mode::V2,
       [](FirmwareRig& r) {
         r.pad.application().faults.push_back(sim::sayoFault(sim::SayoRequest::Info, -1, sim::SayoFaultKind::Silent));
       },
       "read 0x00 info reply: connection timed out", {}},
      {"a bootloader, without opening it", SayoPad::Mode::V2,
       [](FirmwareRig& r) {
         r.pad.startInBootloader();
         // Any attempt to open the node would fail with EIO, so a successful answer proves that
         // the bootloader was recognised without opening it.
         r.sys.failOp(sim::Op::Open, "/dev/hidraw0", EIO);
       },
       "", {0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareRig rig(c.mode);
    c.bend(rig);
    rig.plug();
    auto version = queryFirmwareVersion(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate);
    // An empty err marks a case that must succeed; want is compared only then.
    if (c.err.empty()) {
      ASSERT_TRUE(version) << version.error().Text();
      EXPECT_EQ(version->ModelCode, c.want.ModelCode);
      EXPECT_EQ(version->Version, c.want.Version);
      EXPECT_EQ(version->Bootloader, c.want.Bootloader);
    } else {
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().Text(), c.err);
    }
    // Holds for the failing cases too: the query must close its descriptor on every path tried
    // here.
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
  FirmwareRig rig;
  rig.plug();
  // The same plugged pad would answer under the absolute root, so the relative path alone causes
  // this error.
  auto relative = queryFirmwareVersion(rig.ops, sim::kSysfsRoot, "dev", rig.candidate);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Text(), "USB device root must be absolute");
}

}  // namespace
}  // namespace sayo

// Getting to the bootloader: the entry packets, the wait for the
// bootloader's node with its stages, and what is checked before anything is
// sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "sayo/firmware_rig.h"
#include "sayo/flash.h"
#include "sayo/identity.h"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using sim::SayoPad;

// Calls enterBootloader directly, without the wait that follows it in a flash. The three results
// are independent: changed is set once a write is attempted, packets counts writes that came back
// whole, and entryPacketsTaken is what the pad itself saw.
TEST(EnterBootloader, EntryWrites) {
  struct Case {
    const char* name;
    SayoPad::Mode mode;
    std::function<void(FirmwareRig&)> bend;
    std::string err;
    bool changed;
    // Can be lower than entryPacketsTaken: when the pad leaves during the write, it has taken the
    // packet but the write reports an error, giving 0 counted and 1 taken.
    int packets;
    int entryPacketsTaken;
  };
  // The refused second-generation write still expects changed to be true with 0 packets taken, so
  // a caller is told the pad may have changed as soon as a write was tried. The locked node fails
  // before that point and leaves it false.
  const Case cases[] = {
      {"a first-generation pad leaving at once: success after one write", SayoPad::Mode::V1,
       [](FirmwareRig& r) {
         // The pad leaves on the first packet, so the write that made it leave ends in ENODEV and
         // no second packet is due.
         r.pad.entryPacketsToRestart = 1;
         r.sim.leavingWriteError = ENODEV;
       },
       "", true, 0, 1},
      {"a short first write", SayoPad::Mode::V1,
       [](FirmwareRig& r) {
         // The whole report goes to the pad first and only the returned count is wrong, which is
         // why the pad has taken one packet while none is counted.
         r.ops.writeReport = [&r](int fd, const usb::ReportShape& shape,
                                  std::span<const std::uint8_t> report) -> base::Result<int> {
           // A real failure of the inner write is passed through, so it isn't hidden behind the
           // false count of 10.
           if (auto wrote = r.ops.inner().WriteReport(fd, shape, report); !wrote) return wrote;
           return 10;
         };
       },
       "write v1 bootloader entry packet 1 wrote 10 bytes, want 64", true, 0, 1},
      {"a refused second write", SayoPad::Mode::V1,
       [](FirmwareRig& r) { r.sys.failCall(sim::KernelCall::Write, 2, EACCES); },
       "write v1 bootloader entry packet 2: permission denied", true, 1, 1},
      {"a refused write", SayoPad::Mode::V2,
       [](FirmwareRig& r) { r.sys.failCall(sim::KernelCall::Write, 1, EACCES); },
       "write v2 bootloader entry packet: permission denied", true, 0, 0},
      {"a node another program holds locked", SayoPad::Mode::V2,
       [](FirmwareRig& r) { r.sys.holdLock("/dev/" + r.sim.device()->Hidraw.at(1)); },
       "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareRig rig(c.mode);
    // Plugged in before the bend, the reverse of the order in runWaitCases, because the lock case
    // needs the device to exist to find its hidraw node.
    rig.plug();
    c.bend(rig);
    flashProgress progress;
    auto entered = enterBootloader(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate,
                                   c.mode == SayoPad::Mode::V1 ? 1 : 2, progress);
    EXPECT_EQ(entered ? "" : entered.error().Text(), c.err);
    EXPECT_EQ(progress.changed, c.changed);
    EXPECT_EQ(progress.packets, c.packets);
    // Asks the pad, not the flasher, so a packet counted but not delivered would show up here.
    EXPECT_EQ(rig.pad.entryPackets(), c.entryPacketsTaken);
    EXPECT_TRUE(rig.pad.application().received().empty());
  }
}

// One way for the wait to end without a usable bootloader, with the full error and the exact
// virtual time it takes.
struct WaitCase {
  const char* name;
  SayoPad::Mode mode;
  // Runs before plug() and after PID2 has been cleared, so a case can put its own pid2 in place.
  std::function<void(FirmwareRig&)> bend;
  std::string err;
  std::chrono::nanoseconds took;  // of virtual time, from the first entry packet
};

// An application product id. The first generation's usual 0x0003 has a bootloader known to the
// tables, and with it a manifest without pid2 would be refused before any packet is sent.
constexpr std::uint16_t kV1UnknownBootPID = 0x0005;

// Runs each case through a whole flash on the virtual clock, so a 30 s wait costs no real time and
// the elapsed time can be compared exactly.
void runWaitCases(const std::vector<WaitCase>& cases) {
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Pads whose bootloader the tables do not know, so that a manifest
    // without pid2 lets the wait go on to its later stages.
    FirmwareRig rig(c.mode, c.mode == SayoPad::Mode::V1 ? kV1UnknownBootPID : 0);
    // Cleared before the bend; the case about another product id then sets 0x0006 and must not be
    // overwritten.
    rig.manifest.PID2 = 0;
    c.bend(rig);
    rig.plug();
    // Read after plug(), so time spent in discovery stays out of the measurement.
    const auto start = rig.sys.now();
    auto flashed = rig.flash();
    ASSERT_TRUE(flashed.err);
    EXPECT_EQ(flashed.err->Text(), c.err);
    // The entry packets went out in each case, so the pad counts as changed even when it stayed an
    // application throughout.
    EXPECT_TRUE(flashed.value.changed);
    EXPECT_EQ(rig.sys.now() - start, c.took);
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

// A state the wait can still hope to see change, such as a pad gone from the bus or a node that
// won't open, runs to the 30 s limit and reports what was last seen. A definite wrong answer ends
// it at 300 ms. The silent bootloader overruns to 31700 ms: 300 ms until it is there, then 15
// reads of 2000 ms with 14 pauses of 100 ms between them. The last read starts at 29700 ms, inside
// the limit, and is allowed to finish.
TEST(WaitForBootloader, PadsThatDoNotBecomeABootloader) {
  runWaitCases({
      {"a second-generation pad that ignores the entry packet", SayoPad::Mode::V2,
       [](FirmwareRig& r) { r.pad.afterEntry = sim::AfterEntry::StayApplication; },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: 8089:000c \"SayoDevice\" "
       "devnum 7, rejected at report descriptor: device has not left application mode: interface 1: vendor "
       "interface has the HID v2 application report descriptor)",
       30s},
      {"a first-generation pad that ignores the entry packets", SayoPad::Mode::V1,
       [](FirmwareRig& r) { r.pad.afterEntry = sim::AfterEntry::StayApplication; },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: 8089:0005 \"SayoDevice\" "
       "devnum 7, rejected at report descriptor: device has not left application mode: interface 1: vendor "
       "interface has the HID v1 application report descriptor)",
       30s},
      {"a second-generation pad back as an application", SayoPad::Mode::V2,
       [](FirmwareRig& r) { r.pad.afterEntry = sim::AfterEntry::ApplicationAgain; },
       "SayoDevice at USB path 1-2 (8089:000c \"SayoDevice\" devnum 8) returned to application mode instead of "
       "staying in the bootloader",
       300ms},
      // Its application takes GET_BOOT_VERSION for an info query.
      {"a first-generation pad back as an application", SayoPad::Mode::V1,
       [](FirmwareRig& r) { r.pad.afterEntry = sim::AfterEntry::ApplicationAgain; },
       "SayoDevice at USB path 1-2 (8089:0005 \"SayoDevice\" devnum 8) failed the bootloader handshake: device is "
       "not in bootloader mode (GET_BOOT_VERSION reply 02 00 04 00 03 01 03 0d)",
       300ms},
      {"a pad that never comes back", SayoPad::Mode::V2, [](FirmwareRig& r) { r.pad.afterEntry = sim::AfterEntry::Gone; },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: no compatible device, "
       "rejected at inspect: lstat /sys/bus/usb/devices/1-2: no such file or directory)",
       30s},
      {"a bootloader of another product id", SayoPad::Mode::V2, [](FirmwareRig& r) { r.manifest.PID2 = 0x0006; },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: 8089:0007 \"Bootloader\" "
       "devnum 8, rejected at PID check: PID 0x0007 differs from manifest pid2 0x0006)",
       30s},
      {"a bootloader node the user may not open", SayoPad::Mode::V2,
       [](FirmwareRig& r) {
         // The bootloader's node doesn't exist until the pad comes back, so the refusal has to be
         // armed at the moment it is plugged in.
         r.sim.onPlug = [&r](sim::FakeUsbDevice& d) {
           // The check on the bootloader spares the application's node, which must open for the
           // entry packet to be written.
           if (r.pad.inBootloader()) r.sys.failOp(sim::Op::Open, "/dev/" + d.Hidraw.at(0), EACCES);
         };
       },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: 8089:0007 \"Bootloader\" "
       "devnum 8, rejected at hidraw: open /dev/hidraw2: permission denied). Check that a udev rule gives your user "
       "read and write access to the bootloader hidraw node",
       30s},
      {"a bootloader that does not answer GET_BOOT_VERSION", SayoPad::Mode::V2,
       [](FirmwareRig& r) { r.pad.fault(sim::BootStep::GetBootVersion, sim::StepFault::Silent); },
       "timed out waiting for SayoDevice bootloader at USB path 1-2 after 30s (last seen: 8089:0007 \"Bootloader\" "
       "devnum 8, rejected at GET_BOOT_VERSION: read GET_BOOT_VERSION reply: connection timed out)",
       31700ms},
  });
}

// A pad that ignores the entry packets is polled for the full 30 s. Handshake packets sent
// meanwhile would reach a running application, so both the flasher's count and the pad's own must
// stop at the entry packets.
TEST(WaitForBootloader, NothingIsWrittenToThePadBeforeItLeaves) {
  for (SayoPad::Mode mode : {SayoPad::Mode::V2, SayoPad::Mode::V1}) {
    SCOPED_TRACE(mode == SayoPad::Mode::V1 ? "first generation" : "second generation");
    // As in runWaitCases, a pad with no known bootloader, so that the missing pid2 isn't refused
    // up front.
    FirmwareRig rig(mode, mode == SayoPad::Mode::V1 ? kV1UnknownBootPID : 0);
    rig.manifest.PID2 = 0;
    rig.pad.afterEntry = sim::AfterEntry::StayApplication;
    rig.plug();
    auto flashed = rig.flash();
    ASSERT_TRUE(flashed.err);
    // The entry packets and nothing more; they never reach the settings
    // protocol.
    EXPECT_EQ(flashed.value.packets, mode == SayoPad::Mode::V1 ? 2 : 1);
    EXPECT_EQ(rig.pad.entryPackets(), mode == SayoPad::Mode::V1 ? 2 : 1);
    EXPECT_TRUE(rig.pad.application().received().empty());
  }
}

// The limit comes from the request, not from the default constant. 1500 ms also checks that the
// error writes a fraction of a second as 1.5s.
TEST(WaitForBootloader, TimeoutFromTheRecordWrittenAsADuration) {
  FirmwareRig rig;
  rig.pad.afterEntry = sim::AfterEntry::Gone;
  rig.plug();
  // Takes effect because flash() builds its request when it is called; set after that it would
  // change nothing.
  rig.bootloaderTimeout = 1500ms;
  const auto start = rig.sys.now();
  auto flashed = rig.flash();
  ASSERT_TRUE(flashed.err);
  EXPECT_TRUE(flashed.err->Text().starts_with(
      "timed out waiting for SayoDevice bootloader at USB path 1-2 after 1.5s (last seen: no compatible device"));
  // 15 pauses of 100 ms make exactly 1500 ms, so no pause runs past the limit.
  EXPECT_EQ(rig.sys.now() - start, 1500ms);
  // Polled every 100 ms.
  EXPECT_EQ(rig.sys.sleeps(), std::vector<std::chrono::nanoseconds>(15, 100ms));
}

// With alreadyBootloader set, the entry packets and the wait for the pad to come back as a
// bootloader fall away, and the flash starts at the handshake.
TEST(FlashFirmware, PadAlreadyInItsBootloader) {
  FirmwareRig rig;
  rig.pad.startInBootloader();
  // Starts from 0 so that the 4 checked at the end can only come from the flash.
  rig.pad.application().firmwareVersion = 0;
  // The manifest a bootloader fetches: its application family's.
  rig.manifest.PID = ManifestPID(kBootPID);
  rig.plug();
  // Discovery itself must have recognised the bootloader; otherwise the flag passed below would
  // contradict the candidate.
  ASSERT_TRUE(rig.candidate.Bootloader);
  auto flashed = rig.flash(true);
  ASSERT_FALSE(flashed.err) << flashed.err->Text();
  EXPECT_TRUE(flashed.value.changed);
  // One fewer than from an application: GET_BOOT_VERSION, CHECK_FW, 50 pieces, VERIFY and
  // EXECUTE_APP.
  EXPECT_EQ(flashed.value.packets, 54);
  EXPECT_EQ(rig.pad.image(), rig.image);
  // The pad leaves the bus once, for the new application; a flash from an application makes it
  // leave twice.
  EXPECT_EQ(rig.pad.restarts(), 1);
  EXPECT_EQ(rig.pad.application().firmwareVersion, 4);
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// Covers the checks made ahead of the first write. Each case must leave the pad and the results as
// they were: nothing changed, no packets and no progress call, not even the one with 0 done.
TEST(FlashFirmware, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(FirmwareRig&)> bend;
    bool alreadyBootloader;
    std::string usbfsRoot;
    std::string err;
    // Two cases need 0x0003, whose bootloader 0x0007 is known to the tables, to show that the
    // manifest's pid2 is held against that knowledge.
    std::uint16_t pid = 0;  // the pad's, when not the usual one
  };
  const Case cases[] = {
      {"a relative device root", [](FirmwareRig&) {}, false, "dev/bus/usb", "USB device root must be absolute"},
      {"an image of the wrong length", [](FirmwareRig& r) { r.image.resize(100); }, false, sim::kDeviceRoot,
       "invalid SayoDevice firmware binary length 100"},
      {"manifest opcodes of another protocol", [](FirmwareRig& r) { r.manifest.Cmd.CheckFW = 2; }, false,
       sim::kDeviceRoot,
       "unsupported bootloader command opcodes in manifest: {GetBootVersion:0 CheckFW:2 WriteData:0 ExecuteApp:0 "
       "EraseFlash:0 Verify:0}"},
      {"a pad that was replugged since it was selected",
       [](FirmwareRig& r) { r.sys.replug(*r.sim.device(), 9); }, false, sim::kDeviceRoot,
       "selected descriptors, physical path or sysfs identity changed"},
      {"an application taken for a bootloader", [](FirmwareRig&) {}, true, sim::kDeviceRoot,
       "interface 1: vendor interface has the HID v2 application report descriptor"},
      // A manifest that does not fit the pad.
      {"a manifest of another product", [](FirmwareRig& r) { r.manifest.PID = 0x0009; }, false, sim::kDeviceRoot,
       "firmware manifest is for 8089:0009, not for 8089:000c"},
      {"a manifest that names no vendor", [](FirmwareRig& r) { r.manifest.VID = 0; }, false, sim::kDeviceRoot,
       "firmware manifest is for 0000:000c, not for 8089:000c"},
      {"no pid2 where the pad's bootloader is known", [](FirmwareRig& r) { r.manifest.PID2 = 0; }, false,
       sim::kDeviceRoot, "firmware manifest gives no pid2 for the bootloader 0x0007 of this pad", 0x0003},
      {"another pid2 where the pad's bootloader is known", [](FirmwareRig& r) { r.manifest.PID2 = 0x0006; }, false,
       sim::kDeviceRoot, "firmware manifest pid2 0x0006 is not the bootloader 0x0007 of this pad", 0x0003},
      // An image of any size up to the download limit would pass.
      {"an entry without its ROM size", [](FirmwareRig& r) { r.entry.ROMSize = 0; }, false, sim::kDeviceRoot,
       "firmware manifest entry for model code 0x0103 gives no rom_size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareRig rig(SayoPad::Mode::V2, c.pid);
    rig.plug();
    // Bent after discovery, so the candidate still describes the pad as it was selected; that is
    // what lets the replug case differ from it.
    c.bend(rig);
    // Bypasses flash() because the device root varies by case. The request is built here, after
    // the bend, so it carries the changed manifest and entry.
    auto flashed = flashFirmware(rig.ops, sim::kSysfsRoot, c.usbfsRoot, 2, c.alreadyBootloader, rig.image,
                                 rig.request());
    ASSERT_TRUE(flashed.err);
    EXPECT_EQ(flashed.err->Text(), c.err);
    EXPECT_FALSE(flashed.value.changed);
    EXPECT_EQ(flashed.value.packets, 0);
    // The pad's own record, so a packet sent but left out of the count would still be noticed.
    EXPECT_TRUE(rig.pad.application().received().empty());
    EXPECT_EQ(rig.pad.entryPackets(), 0);
    EXPECT_TRUE(rig.progress.empty());
  }
}

}  // namespace
}  // namespace sayo

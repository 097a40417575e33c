/*
 * Flashes a simulated pad through flashFirmware and checks what both sides saw: the packets the
 * bootloader received, the reply waits, the progress calls and the state the pad ends in. Each
 * test sets up a FirmwareRig, plugs it in so that discovery fills the candidate, and then calls
 * flash(), which hands that candidate on. The manifest tells the flasher how to frame its packets
 * while the pad holds its own framing, so a whole image in the pad shows that the two agree.
 * Failures are armed either as a fault in one bootloader step or as an error on a numbered kernel
 * write.
 */
#include "sayo/flash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "base/hex.h"
#include "sayo/boot_packets.h"
#include "sayo/firmware_rig.h"
#include "sayo/pad_rig.h"

namespace sayo {
namespace {

using sim::SayoPad;

// Packets of a whole flash from an application: the entry packets, the
// GET_BOOT_VERSION that proves the bootloader, CHECK_FW, the erase when
// asked for, the pieces, VERIFY and EXECUTE_APP.
int packetsOfFlash(SayoPad::Mode mode, std::size_t length, bool erase) {
  // A first-generation pad takes two entry packets, a second-generation pad one.
  const int entry = mode == SayoPad::Mode::V1 ? 2 : 1;
  // The piece count rounds up to whole 32-byte pieces: 1616 bytes make (1616 + 31) / 32 = 51, the
  // last one half full. With an erase on a second-generation pad that gives 1 + 2 + 1 + 51 + 2 =
  // 57 packets.
  return entry + 2 + (erase ? 1 : 0) + static_cast<int>((length + 31) / 32) + 2;
}

TEST(FlashFirmware, EveryFramingDeliversTheImageWhole) {
  struct Case {
    const char* name;
    sim::SayoBootFraming framing;
    std::size_t length;
  };
  // The lengths matter as much as the flags. 0xFFF0 is 65520 bytes, so its last address, 65519,
  // still fits in 16 bits, and it makes 2048 pieces. 65520, 4112 and 1616 all leave a last piece
  // of 16 bytes, while 1600 divides evenly into 50.
  const Case cases[] = {
      {"32-bit little-endian", {}, 1600},
      {"32-bit big-endian", {.bigEndian = true}, 1600},
      {"16-bit little-endian", {.addr16 = true}, 1600},
      {"16-bit big-endian, encrypted", {.addr16 = true, .bigEndian = true, .encrypt = true}, 0xFFF0},
      {"32-bit encrypted, no WRITE_DATA checksum", {.encrypt = true, .checksum = false}, 4096 + 16},
      {"16-bit, no checksum, status in byte 2", {.addr16 = true, .checksum = false, .statusInByte2 = true}, 1600},
      {"erase first, VERIFY opcode 6", {.eraseFirst = true, .verifyOpcode = 6}, 1600},
      {"last piece of 16 bytes, big-endian, erase", {.bigEndian = true, .eraseFirst = true}, 1616},
  };
  for (SayoPad::Mode mode : {SayoPad::Mode::V2, SayoPad::Mode::V1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == SayoPad::Mode::V1 ? ", first generation" : ", second generation"));
      FirmwareRig rig(mode);
      // Sets the pad and the manifest alike; if only one of them changed, the flasher and the pad
      // would disagree on how a packet is laid out.
      rig.frame(c.framing);
      rig.image = patternImage(c.length);
      rig.plug();
      auto flashed = rig.flash();
      ASSERT_FALSE(flashed.err) << flashed.err->Text();
      EXPECT_TRUE(flashed.value.changed);
      EXPECT_EQ(flashed.value.packets, packetsOfFlash(mode, c.length, c.framing.eraseFirst));
      EXPECT_EQ(rig.pad.image(), rig.image);
      EXPECT_TRUE(rig.pad.verified());
      // It left the bus twice and is the application again, with the new
      // version; the node was closed on the way out.
      EXPECT_EQ(rig.pad.restarts(), 2);
      EXPECT_FALSE(rig.pad.inBootloader());
      EXPECT_EQ(rig.pad.application().firmwareVersion, 4);
      EXPECT_EQ(rig.sys.openDescriptors(), 0);
      ASSERT_FALSE(rig.progress.empty());
      EXPECT_EQ(rig.progress.front(), std::make_pair(0LL, static_cast<long long>(c.length)));
      EXPECT_EQ(rig.progress.back(), std::make_pair(static_cast<long long>(c.length), static_cast<long long>(c.length)));
      // One call comes before the first piece, with 0 done, and one after each piece: 1600 bytes
      // give 50 + 1 = 51 calls.
      EXPECT_EQ(rig.progress.size(), (c.length + 31) / 32 + 1);
    }
  }
}

TEST(FlashFirmware, StepsProgressAndWaitsOfOneFlash) {
  FirmwareRig rig;
  std::vector<int> waits;
  rig.plug();
  // Hooked in after plug(), so waits holds the reads of the flash alone. The hook notes the
  // timeout and passes the read on unchanged.
  rig.ops.readReport = [&](int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer, int timeout) {
    waits.push_back(timeout);
    return rig.ops.inner().ReadReport(fd, shape, buffer, timeout);
  };
  // Only the manifest asks for the erase here; the pad's framing stays at its default, and the
  // flash still has to send the opcode.
  rig.manifest.EraseFlash = 1;
  auto flashed = rig.flash();
  ASSERT_FALSE(flashed.err) << flashed.err->Text();
  // GET_BOOT_VERSION, CHECK_FW, ERASE_FLASH, 50 pieces, VERIFY, EXECUTE_APP.
  std::vector<int> opcodes = {0x00, 0x01, 0x04};
  // 1600 / 32 = 50 pieces, so with the three reports before them VERIFY lands at index 53 of
  // bootReports().
  opcodes.insert(opcodes.end(), 50, 0x02);
  opcodes.insert(opcodes.end(), {0x05, 0x03});
  EXPECT_EQ(rig.bootOpcodes(), opcodes);
  // Only EXECUTE_APP goes without a reply; the erase may take 5 seconds.
  std::vector<int> want = {2000, 2000, 5000};
  // The 50 pieces and VERIFY: 54 reads in all for 55 reports sent.
  want.insert(want.end(), 51, 2000);
  EXPECT_EQ(waits, want);
  // VERIFY carries the length less 16: 1584.
  EXPECT_EQ(base::SpacedHex(std::span(rig.pad.bootReports().at(53)).first(8)), "02 05 04 30 06 00 00 41");
  std::vector<std::pair<long long, long long>> progress;
  for (long long done = 0; done <= 1600; done += 32) progress.emplace_back(done, 1600);
  EXPECT_EQ(rig.progress, progress);
}

// One way for a flash to fail after the pad has entered its bootloader, with the exact error and
// traffic expected. A case holds nothing that depends on the generation, so one table serves both
// modes.
struct StepCase {
  const char* name;
  // Runs before the pad is plugged in, so it may change the pad and the manifest but can't rely on
  // a device node.
  std::function<void(FirmwareRig&)> bend;
  std::string err;
  // Opcodes the bootloader received, packets written whole.
  std::vector<int> opcodes;
  // Leaves out the entry packets, whose number differs by mode; runStepCases adds them back.
  int packetsAfterEntry;
};

// Runs each case on a fresh rig, since a fault and the half-written image would otherwise carry
// over to the next case.
void runStepCases(SayoPad::Mode mode, const std::vector<StepCase>& cases) {
  const int entry = mode == SayoPad::Mode::V1 ? 2 : 1;
  for (const StepCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (mode == SayoPad::Mode::V1 ? ", first generation" : ", second generation"));
    FirmwareRig rig(mode);
    c.bend(rig);
    rig.plug();
    auto flashed = rig.flash();
    ASSERT_TRUE(flashed.err);
    EXPECT_EQ(flashed.err->Text(), c.err);
    // True even for a failure at the first bootloader step: the entry packet has already taken the
    // pad out of its application.
    EXPECT_TRUE(flashed.value.changed);
    EXPECT_EQ(flashed.value.packets, entry + c.packetsAfterEntry);
    // The list ends with the failing step's own opcode, which shows that nothing was sent after
    // it.
    EXPECT_EQ(rig.bootOpcodes(), c.opcodes);
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
    EXPECT_FALSE(rig.pad.verified());
  }
}

// Each step of the bootloader failing; the pad is left in its bootloader
// and nothing after the failing step is sent.
TEST(FlashFirmware, EachBootloaderStepFailing) {
  using sim::BootStep;
  using sim::StepFault;
  // Offset 0x40 is 64, the start of the third 32-byte piece. Those cases therefore expect three
  // WRITE_DATA opcodes, and 2 + 3 = 5 packets after entry; the failing packet counts because it
  // was written whole and only its reply was bad.
  const std::vector<StepCase> cases = {
      {"GET_BOOT_VERSION not a bootloader's",
       [](FirmwareRig& r) { r.pad.fault(BootStep::GetBootVersion, StepFault::Status); },
       "SayoDevice at USB path 1-2 (8089:0007 \"Bootloader\" devnum 8) failed the bootloader handshake: device is "
       "not in bootloader mode (GET_BOOT_VERSION reply 02 00 01 00 00 00 00 00)",
       {0x00},
       1},
      {"CHECK_FW of another model", [](FirmwareRig& r) { r.pad.bootModelCode = 0x0999; },
       "bootloader model_code 0x0999 does not match expected 0x0103 (reply 02 00 00 00 03 09 99 00)",
       {0x00, 0x01},
       2},
      {"CHECK_FW status", [](FirmwareRig& r) { r.pad.fault(BootStep::CheckFW, StepFault::Status); },
       "invalid bootloader CHECK_FW reply (reply 02 05 00 00 03 01 03 00)",
       {0x00, 0x01},
       2},
      {"ERASE_FLASH status",
       [](FirmwareRig& r) {
         // Without this the flasher would skip the erase and the fault would not be reached.
         r.manifest.EraseFlash = 1;
         r.pad.fault(BootStep::EraseFlash, StepFault::Status);
       },
       "bootloader ERASE_FLASH failed (reply 02 02 00 00 00 00 00 00)",
       {0x00, 0x01, 0x04},
       3},
      {"WRITE_DATA status at 0x40", [](FirmwareRig& r) { r.pad.fault(BootStep::WriteData, StepFault::Status, 0x40); },
       "bootloader WRITE_DATA failed at offset 0x40 (reply 02 02 00 00 00 00 00 00)",
       {0x00, 0x01, 0x02, 0x02, 0x02},
       5},
      {"WRITE_DATA unanswered", [](FirmwareRig& r) { r.pad.fault(BootStep::WriteData, StepFault::Silent, 0x40); },
       "read WRITE_DATA at 0x40 reply: connection timed out",
       {0x00, 0x01, 0x02, 0x02, 0x02},
       5},
      {"WRITE_DATA reply cut", [](FirmwareRig& r) { r.pad.fault(BootStep::WriteData, StepFault::Short, 0x40); },
       "invalid WRITE_DATA at 0x40 reply (10 bytes, reply 02 00 00 00 00 00 00 00)",
       {0x00, 0x01, 0x02, 0x02, 0x02},
       5},
      {"WRITE_DATA reply of another report",
       [](FirmwareRig& r) { r.pad.fault(BootStep::WriteData, StepFault::ReportID, 0x40); },
       "invalid WRITE_DATA at 0x40 reply (64 bytes, reply 21 00 00 00 00 00 00 00)",
       {0x00, 0x01, 0x02, 0x02, 0x02},
       5},
  };
  // VERIFY is reached only after the whole image: 2 + 50 + 1 = 53 opcodes, the same 53 as the
  // packet count of the case below.
  std::vector<int> verifyOpcodes = {0x00, 0x01};
  verifyOpcodes.insert(verifyOpcodes.end(), 50, 0x02);
  verifyOpcodes.push_back(0x05);
  std::vector<StepCase> all = cases;
  all.push_back({"VERIFY status", [](FirmwareRig& r) { r.pad.fault(BootStep::Verify, StepFault::Status); },
                 "bootloader VERIFY failed (reply 02 05 00 00 00 00 00 00)", verifyOpcodes, 53});
  runStepCases(SayoPad::Mode::V2, all);
  runStepCases(SayoPad::Mode::V1, all);
}

// Progress counts pieces the bootloader has accepted, not pieces sent. The piece at 0x40 goes out
// but is refused, so the last call stays at 64 and the pad holds just the first two pieces.
TEST(FlashFirmware, WriteDataFailureStopsTheProgress) {
  FirmwareRig rig;
  rig.pad.fault(sim::BootStep::WriteData, sim::StepFault::Status, 0x40);
  rig.plug();
  auto flashed = rig.flash();
  ASSERT_TRUE(flashed.err);
  const std::vector<std::pair<long long, long long>> progress = {{0, 1600}, {32, 1600}, {64, 1600}};
  EXPECT_EQ(rig.progress, progress);
  EXPECT_EQ(rig.pad.image().size(), 64u);
}

// Both cases report 54 packets, one fewer than a full flash, because a write that returns an error
// isn't counted, even where that error is taken as the pad restarting.
TEST(FlashFirmware, ExecuteAppWrite) {
  struct Case {
    const char* name;
    int code;
    std::string err;
    int packets;
  };
  const Case cases[] = {
      // The pad drops off the bus as it starts: that is success.
      {"a reboot error", EPIPE, "", 54},
      {"another error", EACCES, "write EXECUTE_APP: permission denied", 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareRig rig;
    rig.plug();
    // Entry, GET_BOOT_VERSION, CHECK_FW, 50 pieces, VERIFY: EXECUTE_APP is
    // the 55th write.
    rig.sys.failCall(sim::KernelCall::Write, 55, c.code);
    auto flashed = rig.flash();
    // Folds success into an empty text so that one comparison covers both outcomes.
    EXPECT_EQ(flashed.err ? flashed.err->Text() : "", c.err);
    EXPECT_TRUE(flashed.value.changed);
    EXPECT_EQ(flashed.value.packets, c.packets);
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

}  // namespace
}  // namespace sayo

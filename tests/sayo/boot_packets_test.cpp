/*
 * Checks the bootloader packet builders byte by byte, and the functions that judge replies and
 * write errors, without a device. The command packets begin with 02, a command byte and a count,
 * then carry their arguments and, where one is written, a one-byte sum of everything before it;
 * the rest of the 64 bytes is zero. A FirmwareManifest picks the variant: address width and byte
 * order, the encrypt byte, the sum, the verify opcode and which reply byte holds the status.
 * Expected heads are written as spaced hex, and their length tells the tests where the next part
 * starts.
 */
#include "sayo/boot_packets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <string>
#include <vector>

#include "base/hex.h"

namespace sayo {
namespace {

std::string hexOf(const Packet& p, std::size_t count = 64) {
  return base::SpacedHex(std::span<const std::uint8_t>(p.data(), count));
}

bool allZeroFrom(const Packet& p, std::size_t from) {
  return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(from), p.end(), [](std::uint8_t b) { return b == 0; });
}

// Adds in unsigned int and keeps the low byte: the first five bytes of the first-generation entry
// packet add up to 0x20B, which gives 0x0B.
std::uint8_t sumOf(const Packet& p, std::size_t count) {
  return static_cast<std::uint8_t>(std::accumulate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(count), 0u));
}

TEST(BootPackets, FixedPacketsAndEntryPackets) {
  struct Case {
    const char* name;
    Packet packet;
    std::string head;
  };
  // le keeps the manifest's defaults, so the little-endian cases also pin those.
  FirmwareManifest le;
  FirmwareManifest be;
  be.AddrByteOrderBE = 1;
  FirmwareManifest verify6;
  verify6.Cmd.Verify = 6;
  // The heads include the sum where the packet has one. Byte order moves the address bytes but not
  // the sum: both ERASE_FLASH cases end in 6e. VERIFY carries 1600 - 16 = 1584, or 0x0630, sent as
  // 30 06 00 00.
  const Case cases[] = {
      {"GET_BOOT_VERSION", BootGetVersionPacket(), "02 00 00 02"},
      {"CHECK_FW", BootCheckFWPacket(), "02 01 00 03"},
      {"EXECUTE_APP", BootExecuteAppPacket(), "02 03 00 05"},
      {"ERASE_FLASH little-endian", BootEraseFlashPacket(le, 0x00012340), "02 04 04 40 23 01 00 6e"},
      {"ERASE_FLASH big-endian", BootEraseFlashPacket(be, 0x00012340), "02 04 04 00 01 23 40 6e"},
      {"VERIFY of 1600 bytes", BootVerifyPacket(le, 1600 - 16), "02 05 04 30 06 00 00 41"},
      {"VERIFY with the manifest's opcode 6", BootVerifyPacket(verify6, 1584), "02 06 04 30 06 00 00 42"},
      {"first-generation entry", BootloaderEntryPacketV1(), "02 ff 02 72 96 0b"},
      {"second-generation entry", BootloaderEntryPacketV2(), "21 12 cc 85 08 00 0e 00 96 72 ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each byte takes two digits and a space, except that the last has no space: 11 characters are
    // (11 + 1) / 3 = 4 bytes.
    const std::size_t n = (c.head.size() + 1) / 3;
    EXPECT_EQ(hexOf(c.packet, n), c.head);
    EXPECT_TRUE(allZeroFrom(c.packet, n));
  }
}

TEST(BootPackets, WriteDataFramingVariants) {
  std::vector<std::uint8_t> data(32);
  // 0xA0 to 0xBF, all different, so data shifted by even one byte fails the comparison.
  std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
  struct Case {
    const char* name;
    int addrLen;
    int bigEndian;
    int encrypt;
    std::optional<int> hidChecksum;
    std::uint32_t offset;
    std::string head;  // bytes 0 up to the data
    bool signedPacket;
  };
  // Address length 2 gives two address bytes; both 4 and 0 give four. An unset checksum option
  // behaves like 1, and only 0 drops the sum.
  const Case cases[] = {
      {"16-bit little-endian encrypted", 2, 0, 1, std::nullopt, 0x0120, "02 02 23 20 01 01", true},
      {"16-bit big-endian", 2, 1, 0, 1, 0x0120, "02 02 22 01 20", true},
      {"16-bit big-endian encrypted without checksum", 2, 1, 1, 0, 0xFFE0, "02 02 23 ff e0 01", false},
      {"32-bit little-endian", 4, 0, 0, std::nullopt, 0x00012340, "02 02 24 40 23 01 00", true},
      {"32-bit big-endian encrypted", 0, 1, 1, 1, 0x00012340, "02 02 25 00 01 23 40 01", true},
      // Only exactly 1 asks for the encrypt byte.
      {"32-bit little-endian, encrypt flag 2", 4, 0, 2, 0, 0x40, "02 02 24 40 00 00 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareManifest m;
    m.AddrLen = c.addrLen;
    m.AddrByteOrderBE = c.bigEndian;
    m.EncryptFlag = c.encrypt;
    m.HIDChecksum = c.hidChecksum;
    const Packet p = BootWriteDataPacket(m, c.offset, data);
    const std::size_t header = (c.head.size() + 1) / 3;
    EXPECT_EQ(hexOf(p, header), c.head);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + static_cast<std::ptrdiff_t>(header)));
    const std::size_t end = header + data.size();
    // The count covers address, encrypt byte and data, but neither the first three bytes nor the
    // sum: 6 + 32 - 3 = 35, or 0x23, in the first case.
    EXPECT_EQ(p[2], end - 3);
    if (c.signedPacket) {
      EXPECT_EQ(p[end], sumOf(p, end));
      EXPECT_TRUE(allZeroFrom(p, end + 1));
    } else {
      EXPECT_TRUE(allZeroFrom(p, end));
    }
  }
}

TEST(BootPackets, WriteDataLastPieceAndFullPacket) {
  FirmwareManifest m;
  m.AddrLen = 2;
  const std::vector<std::uint8_t> tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Packet last = BootWriteDataPacket(m, 0x0630, tail);
  // Five header bytes and 16 data bytes end at 21, so the count is 18, or 0x12, and the sum lands
  // at index 21.
  EXPECT_EQ(hexOf(last, 5), "02 02 12 30 06");
  EXPECT_EQ(last[21], sumOf(last, 21));
  EXPECT_TRUE(allZeroFrom(last, 22));

  // 8 header bytes and 56 data bytes fill the packet: n is 61 and no sum is
  // written, whatever hid_checksum says.
  m.AddrLen = 4;
  m.EncryptFlag = 1;
  const std::vector<std::uint8_t> wide(56, 0x11);
  const Packet full = BootWriteDataPacket(m, 0, wide);
  EXPECT_EQ(full[2], 61);
  // The last byte is still data, so no sum has overwritten it.
  EXPECT_EQ(full[63], 0x11);
}

TEST(BootReplies, StatusByteAndChecks) {
  FirmwareManifest plain;
  FirmwareManifest errForSize;
  errForSize.HIDErrForSize = 1;
  Packet reply{};
  reply[0] = 0x02;
  reply[1] = 0x00;
  reply[2] = 0x04;
  EXPECT_TRUE(validBootReply(reply));
  // The same reply, 02 00 04, reads as 0 or 4: the status is byte 1 by default and byte 2 when
  // HIDErrForSize is 1.
  EXPECT_EQ(bootStatus(plain, reply), 0);
  EXPECT_EQ(bootStatus(errForSize, reply), 4);
  EXPECT_TRUE(bootStatusOK(plain, reply, false));
  EXPECT_FALSE(bootStatusOK(errForSize, reply, true));
  // CHECK_FW's exception: byte 1 0 with byte 2 4.
  EXPECT_TRUE(checkFWReplyAccepted(reply, 2));
  reply[1] = 1;
  reply[2] = 1;
  // Status 1 passes only when the last argument is true; status 4 above failed even so.
  EXPECT_TRUE(bootStatusOK(errForSize, reply, true));
  EXPECT_FALSE(bootStatusOK(errForSize, reply, false));
  reply[1] = 5;
  reply[2] = 0;
  // With 5 in byte 1 and 0 in byte 2, the second argument decides: 2 accepts the reply, 1 refuses
  // it.
  EXPECT_TRUE(checkFWReplyAccepted(reply, 2));
  EXPECT_FALSE(checkFWReplyAccepted(reply, 1));

  reply[0] = 0x21;
  EXPECT_FALSE(validBootReply(reply));
  // The right first byte is not enough; a reply of three bytes is refused for its length.
  const std::vector<std::uint8_t> cut = {0x02, 0x00, 0x00};
  EXPECT_FALSE(validBootReply(cut));
}

TEST(BootReplies, RebootErrors) {
  // Errors a write can end with when the device drops off the bus under it, as happens when it
  // reboots.
  for (int code : {EPROTO, EIO, ENODEV, ESHUTDOWN, EPIPE, ETIMEDOUT, ECONNRESET, ENOENT, EILSEQ, ECOMM, EREMOTEIO}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(isUSBRebootWriteErr(base::Error::FromErrno("write", "/dev/hidraw3", code)));
  }
  // Refusals, a busy node, bad arguments and an error without an errno must stay real failures.
  for (int code : {0, EACCES, EPERM, EBUSY, EINVAL, EAGAIN}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(isUSBRebootWriteErr(base::Error("write /dev/hidraw3 failed", code)));
  }
  // The errno counts anywhere in the chain.
  EXPECT_TRUE(isUSBRebootWriteErr(base::Wrap(base::Error("no such device", ENODEV), "write EXECUTE_APP")));
}

}  // namespace
}  // namespace sayo

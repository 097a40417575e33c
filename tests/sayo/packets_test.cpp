/*
 * Pins the request packets of both protocol generations byte for byte, along with their checksums.
 * The builders hand back signed packets, so the tests compare finished bytes and then call the two
 * signers directly for their edge cases. The second generation keeps a 16-bit sum of little-endian
 * words in bytes 2..3, while the first keeps an 8-bit sum right behind the bytes it covers.
 */
#include "sayo/packets.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace sayo {
namespace {

// A packet as spaced hex without its trailing zero bytes.
std::string shown(const Packet& packet) {
  std::size_t used = packet.size();
  while (used > 0 && packet[used - 1] == 0) --used;
  return base::SpacedHex(std::span(packet.data(), used));
}

std::string zeros(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " 00";
  return out;
}

TEST(Packets, EveryRequestOfBothGenerations) {
  // Key 3 of the second generation sums 0x1221 + 0x0004 + 0x0310 = 0x1535, stored low byte first
  // as 35 15. Key 3 of the first has byte 2 = 0x2e = 46, so its sum 0x49 lands at byte 46 + 3 =
  // 49.
  struct Case {
    const char* name;
    Packet packet;
    std::string want;
  } cases[] = {
      {"v2 info", QueryInfoPacketV2(), "21 12 25 12 04"},
      {"v2 key 3", QueryKeyPacketV2(3), "21 12 35 15 04 00 10 03"},
      {"v2 key 0", QueryKeyPacketV2(0), "21 12 35 12 04 00 10"},
      {"v2 light 0", QueryLightPacketV2(0), "21 12 36 12 04 00 11"},
      {"v2 save", SavePacketV2(), "21 12 32 12 04 00 0d"},
      {"v2 read key 5", ReadRecordPacketV2(kCmdKeyV2, 5), "21 12 35 17 04 00 10 05"},
      {"v2 read light 23", ReadRecordPacketV2(kCmdLightV2, 23), "21 12 36 29 04 00 11 17"},
      {"v1 info", QueryInfoPacketV1(), "02 00 00 02"},
      {"v1 key 3", QueryKeyPacketV1(3), "02 16 2e 00 03" + zeros(44) + " 49"},
      {"v1 light 0", QueryLightPacketV1(0), "02 10 35" + zeros(53) + " 47"},
      {"v1 save", SavePacketV1(), "02 04 02 72 96 10"},
      {"v1 read key 3", ReadRecordPacketV1(kCmdKeyV1, 3), "02 16 2e 00 03" + zeros(44) + " 49"},
      {"v1 read light 2", ReadRecordPacketV1(kCmdLightV1, 2), "02 10 35 00 02" + zeros(51) + " 49"},
      {"check fw", BootCheckFWPacket(), "02 01 00 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.packet), c.want);
  }
}

TEST(Packets, SignV2DropsCarriesAndIgnoresOldChecksum) {
  Packet packet{};
  packet.fill(0xFF);
  // 31 words of 0xFFFF and the checksum word counted as zero: 31 * 0xFFFF
  // kept to 16 bits is 0xFFE1.
  SignPacketV2(packet);
  EXPECT_EQ(packet[2], 0xE1);
  EXPECT_EQ(packet[3], 0xFF);
  // Signing twice must change nothing, as the old sum is left out of the new one.
  Packet again = packet;
  SignPacketV2(again);
  EXPECT_EQ(again, packet);
}

TEST(Packets, SignV1LeavesLongPacketsUnsigned) {
  Packet packet{};
  packet.fill(0x11);
  // 61 + 3 = 64 is one past the last byte, so the packet must come back untouched.
  packet[2] = 61;
  Packet before = packet;
  SignPacketV1(packet);
  EXPECT_EQ(packet, before);

  packet[2] = 60;  // the checksum goes into the last byte
  SignPacketV1(packet);
  // 1054 + 60 = 1114, of which the low byte 0x5A stays.
  EXPECT_EQ(packet[63], static_cast<std::uint8_t>(0x11 * 62 + 60));
  EXPECT_EQ(packet[62], 0x11);
}

TEST(Packets, ReplyPrefixHexShowsAtMostEightBytes) {
  Packet reply = BootCheckFWPacket();
  reply[5] = 0xAB;
  reply[8] = 0xCD;
  EXPECT_EQ(ReplyPrefixHex(reply), "02 01 00 03 00 ab 00 00");
  const std::uint8_t shortReply[] = {0x02, 0x0A};
  EXPECT_EQ(ReplyPrefixHex(shortReply), "02 0a");
  EXPECT_EQ(ReplyPrefixHex({}), "");
}

}  // namespace
}  // namespace sayo

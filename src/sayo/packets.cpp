/*
 * Builds the request packets of both framings and their checksums. A builder lists its leading
 * bytes, leaves the rest zero and signs last, since a byte changed after signing makes the
 * checksum stale. The second generation sums words over the whole packet, the first sums bytes
 * over the length given in byte 2.
 */
#include "sayo/packets.h"

#include <algorithm>
#include <initializer_list>

#include "base/hex.h"

namespace sayo {

namespace {

// The list must fit in the packet, as std::copy does not check the destination.
Packet withHead(std::initializer_list<std::uint8_t> head) {
  Packet packet{};
  std::copy(head.begin(), head.end(), packet.begin());
  return packet;
}

Packet queryV2(std::uint8_t command, std::uint8_t index) {
  Packet packet = withHead({kReportIDV2, 0x12, 0, 0, kLengthQueryV2, 0, command, index});
  SignPacketV2(packet);
  return packet;
}

Packet signedV1(std::initializer_list<std::uint8_t> head) {
  Packet packet = withHead(head);
  SignPacketV1(packet);
  return packet;
}

}  // namespace

void SignPacketV2(Packet& packet) {
  packet[2] = 0;
  packet[3] = 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < packet.size(); i += 2) {
    // The sum wraps at 16 bits. For the info query the words are 0x1221, 0, 0x0004 and zeros, so
    // 0x1225 is stored as 0x25, 0x12.
    sum = static_cast<std::uint16_t>(sum + (packet[i] | (packet[i + 1] << 8)));
  }
  packet[2] = static_cast<std::uint8_t>(sum & 0xFF);
  packet[3] = static_cast<std::uint8_t>(sum >> 8);
}

void SignPacketV1(Packet& packet) {
  const std::size_t n = packet[2];
  // The checksum needs byte n + 3 to exist: n = 60 puts it in byte 63, the last one.
  if (n >= 61) return;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i <= n + 2; ++i) sum = static_cast<std::uint8_t>(sum + packet[i]);
  packet[n + 3] = sum;
}

Packet QueryInfoPacketV2() { return queryV2(kCmdInfo, 0); }
Packet QueryKeyPacketV2(std::uint8_t index) { return queryV2(kCmdKeyV2, index); }
Packet QueryLightPacketV2(std::uint8_t index) { return queryV2(kCmdLightV2, index); }
Packet SavePacketV2() { return queryV2(kCmdSaveV2, 0); }
Packet ReadRecordPacketV2(std::uint8_t command, std::uint8_t index) { return queryV2(command, index); }

Packet QueryInfoPacketV1() { return signedV1({kReportIDV1, kCmdInfo, 0}); }
Packet QueryKeyPacketV1(std::uint8_t index) { return signedV1({kReportIDV1, kCmdKeyV1, kLengthKeyV1, 0, index}); }
Packet QueryLightPacketV1(std::uint8_t index) {
  return signedV1({kReportIDV1, kCmdLightV1, kLengthLightV1, 0, index});
}
// Here n is 2, so bytes 0..4 are summed: 0x02 + 0x04 + 0x02 + 0x72 + 0x96 = 0x110, and byte 5
// becomes 0x10.
Packet SavePacketV1() { return signedV1({kReportIDV1, kCmdSaveV1, 0x02, 0x72, 0x96}); }
Packet ReadRecordPacketV1(std::uint8_t command, std::uint8_t index) {
  return command == kCmdKeyV1 ? QueryKeyPacketV1(index) : QueryLightPacketV1(index);
}

Packet BootCheckFWPacket() { return signedV1({kReportIDV1, kBootCmdCheckFW, 0}); }

std::string ReplyPrefixHex(std::span<const std::uint8_t> reply) {
  // Taking more than the span holds would be undefined, hence the smaller of the two lengths.
  return base::SpacedHex(reply.first(std::min<std::size_t>(reply.size(), 8)));
}

}  // namespace sayo

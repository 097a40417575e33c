// The 64-byte requests a SayoDevice pad is sent, in both settings
// generations and the bootloader's, and their checksums. Pure: bytes in,
// bytes out; nothing here touches a device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sayo/types.h"

namespace sayo {

// Report IDs of the two framings; a bootloader speaks the first one.
inline constexpr std::uint8_t kReportIDV2 = 0x21;
inline constexpr std::uint8_t kReportIDV1 = 0x02;

// Second-generation commands (byte 6).
inline constexpr std::uint8_t kCmdInfo = 0x00;
inline constexpr std::uint8_t kCmdKeyV2 = 0x10;
inline constexpr std::uint8_t kCmdLightV2 = 0x11;
inline constexpr std::uint8_t kCmdSaveV2 = 0x0D;
// First-generation commands (byte 1).
inline constexpr std::uint8_t kCmdKeyV1 = 0x16;
inline constexpr std::uint8_t kCmdLightV1 = 0x10;
inline constexpr std::uint8_t kCmdSaveV1 = 0x04;
// The bootloader's firmware check.
inline constexpr std::uint8_t kBootCmdCheckFW = 0x01;

// Byte 4 of a second-generation query, and of a record.
inline constexpr std::uint8_t kLengthQueryV2 = 0x04;
inline constexpr std::uint8_t kLengthRecordV2 = 0x3C;
// Byte 5 of a second-generation reply: the end of the key list, refused
// everywhere else.
inline constexpr std::uint8_t kFlagEndV2 = 0x40;
// Byte 2 of a first-generation key and lighting record.
inline constexpr std::uint8_t kLengthKeyV1 = 0x2E;
inline constexpr std::uint8_t kLengthLightV1 = 0x35;

// Bytes 2..3 = the 16-bit sum of the 32 little-endian words of the packet,
// taken with bytes 2..3 zero, stored little-endian.
void SignPacketV2(Packet& packet);
// Byte n + 3 = the 8-bit sum of bytes 0..n + 2, with n = byte 2; a packet
// whose n is 61 or more has no room for it and stays unsigned.
void SignPacketV1(Packet& packet);

// Second generation, signed.
Packet QueryInfoPacketV2();
Packet QueryKeyPacketV2(std::uint8_t index);
Packet QueryLightPacketV2(std::uint8_t index);
Packet SavePacketV2();
// The read-before-write query of one record.
Packet ReadRecordPacketV2(std::uint8_t command, std::uint8_t index);

// First generation, signed.
Packet QueryInfoPacketV1();
Packet QueryKeyPacketV1(std::uint8_t index);
Packet QueryLightPacketV1(std::uint8_t index);
Packet SavePacketV1();
// The read-before-write query of one record: the key query for a key
// record, the lighting query for any other.
Packet ReadRecordPacketV1(std::uint8_t command, std::uint8_t index);

// The bootloader's CHECK_FW query (first-generation framing).
Packet BootCheckFWPacket();

// The first 8 bytes of a reply (fewer when shorter) as spaced lower-case
// hexadecimal, for messages about bootloader replies.
std::string ReplyPrefixHex(std::span<const std::uint8_t> reply);

}  // namespace sayo

// The packets of the SayoDevice bootloader and the requests that send a
// running pad into it. Every bootloader packet is 64 bytes: report ID 0x02,
// the opcode, the payload length n, the payload and, when n is below 61, an
// 8-bit sum of everything before it. How addresses, sizes and the data of
// WRITE_DATA are laid out depends on the vendor's manifest for the product.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "sayo/packets.h"
#include "sayo/types.h"

namespace sayo {

// The fixed bootloader opcodes (CHECK_FW's is kBootCmdCheckFW); the
// manifest's cmd record is only compared with them, except VERIFY, whose
// opcode it may choose.
inline constexpr std::uint8_t kBootGetVersion = 0x00;
inline constexpr std::uint8_t kBootWriteData = 0x02;
inline constexpr std::uint8_t kBootExecuteApp = 0x03;
inline constexpr std::uint8_t kBootEraseFlash = 0x04;
inline constexpr std::uint8_t kBootVerify = 0x05;

// Image bytes carried by one WRITE_DATA packet; they fit every framing.
inline constexpr std::size_t kBootDataPiece = 32;

// A 32-bit field at out[0..3] in the manifest's byte order.
void putBootUint32(std::span<std::uint8_t, 4> out, std::uint32_t value, const FirmwareManifest& manifest);

// BootCheckFWPacket is in packets.h: the settings probe asks it too.
Packet BootGetVersionPacket();
Packet BootEraseFlashPacket(const FirmwareManifest& manifest, std::uint32_t imageLength);
// One piece of the image at its byte offset. data holds at most
// 64 - header bytes (kBootDataPiece in every flow).
Packet BootWriteDataPacket(const FirmwareManifest& manifest, std::uint32_t address,
                           std::span<const std::uint8_t> data);
// verifyLength is the image length minus 16.
Packet BootVerifyPacket(const FirmwareManifest& manifest, std::uint32_t verifyLength);
Packet BootExecuteAppPacket();

// Ask a running pad of either generation to restart into its bootloader;
// the first generation's packet is sent twice.
Packet BootloaderEntryPacketV1();
Packet BootloaderEntryPacketV2();

// 64 bytes with report ID 0x02.
bool validBootReply(std::span<const std::uint8_t> reply);
// The status byte of a reply: byte 2 when the manifest says hid_err_for_size,
// else byte 1. The reply is valid (validBootReply).
std::uint8_t bootStatus(const FirmwareManifest& manifest, const Packet& reply);
// The status is 0, or 0 or 1 when allowOne.
bool bootStatusOK(const FirmwareManifest& manifest, const Packet& reply, bool allowOne);
// CHECK_FW's own rule: the status byte at statusIndex is 0 or 1, or byte 1
// is 0 and byte 2 is 4.
bool checkFWReplyAccepted(std::span<const std::uint8_t> reply, std::size_t statusIndex);

// The pad has dropped off the bus to restart: a write or close failing so
// after an entry packet or EXECUTE_APP is success.
bool isUSBRebootWriteErr(const base::Error& error);

}  // namespace sayo

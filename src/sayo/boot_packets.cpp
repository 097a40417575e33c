/*
 * Builds the bootloader's packets and judges its replies. A packet starts as zeros, gets its
 * header and payload, and is signed last, since the sum covers the bytes before it. The manifest
 * decides the byte order, the address width, an extra payload byte and whether WRITE_DATA is
 * signed at all. For replies, validBootReply comes before bootStatus and bootStatusOK, which read
 * fixed bytes of a full packet.
 */
#include "sayo/boot_packets.h"

#include "base/error_chain.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>


namespace sayo {

namespace {

// Report ID, opcode, payload length: the bytes before every payload.
constexpr std::size_t kBootHeader = 3;

Packet bootPacket(std::uint8_t opcode, std::initializer_list<std::uint8_t> payload) {
  Packet p{};
  p[0] = kReportIDV1;
  p[1] = opcode;
  p[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + kBootHeader);
  SignPacketV1(p);
  return p;
}

Packet bootLengthPacket(std::uint8_t opcode, const FirmwareManifest& manifest, std::uint32_t length) {
  Packet p{};
  p[0] = kReportIDV1;
  p[1] = opcode;
  p[2] = 4;
  putBootUint32(std::span<std::uint8_t, 4>(p.data() + kBootHeader, 4), length, manifest);
  SignPacketV1(p);
  return p;
}

}  // namespace

void putBootUint32(std::span<std::uint8_t, 4> out, std::uint32_t value, const FirmwareManifest& manifest) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Big-endian puts the top byte first: 0x12345678 is stored as 12 34 56 78, with shifts 24, 16,
    // 8 and 0. Otherwise the shifts run 0, 8, 16, 24 and give 78 56 34 12.
    const std::size_t shift = manifest.AddrByteOrderBE != 0 ? 8 * (3 - i) : 8 * i;
    out[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

Packet BootGetVersionPacket() { return bootPacket(kBootGetVersion, {}); }
Packet BootExecuteAppPacket() { return bootPacket(kBootExecuteApp, {}); }

Packet BootEraseFlashPacket(const FirmwareManifest& manifest, std::uint32_t imageLength) {
  return bootLengthPacket(kBootEraseFlash, manifest, imageLength);
}

Packet BootVerifyPacket(const FirmwareManifest& manifest, std::uint32_t verifyLength) {
  return bootLengthPacket(manifest.VerifyCmd(), manifest, verifyLength);
}

Packet BootWriteDataPacket(const FirmwareManifest& manifest, std::uint32_t address,
                           std::span<const std::uint8_t> data) {
  Packet p{};
  p[0] = kReportIDV1;
  p[1] = kBootWriteData;
  std::size_t at = kBootHeader;
  // Only an AddrLen of exactly 2 gives the short form; every other value gives four bytes. Address
  // 0x1234 becomes 12 34 in big-endian order and 34 12 in the other.
  if (manifest.AddrLen == 2) {
    std::uint8_t wide[4];
    putBootUint32(wide, address, manifest);
    // The low 16 bits: the last two bytes big-endian, the first two little.
    const std::size_t low = manifest.AddrByteOrderBE != 0 ? 2 : 0;
    p[at++] = wide[low];
    p[at++] = wide[low + 1];
  } else {
    putBootUint32(std::span<std::uint8_t, 4>(p.data() + at, 4), address, manifest);
    at += 4;
  }
  if (manifest.EncryptFlag == 1) p[at++] = 0x01;
  // Data beyond the end of the packet is cut, and the length byte counts what was really copied,
  // address included. With a four-byte address, no extra byte and 32 data bytes, at is 7 and the
  // length is 7 + 32 - 3 = 36.
  const std::size_t n = std::min(data.size(), p.size() - at);
  std::copy_n(data.begin(), n, p.begin() + static_cast<std::ptrdiff_t>(at));
  p[2] = static_cast<std::uint8_t>(at + n - kBootHeader);
  // hid_checksum 0 drops the sum of WRITE_DATA only; the signing itself
  // leaves a packet of 61 payload bytes or more unsigned.
  if (manifest.UseChecksum()) SignPacketV1(p);
  return p;
}

Packet BootloaderEntryPacketV1() { return bootPacket(0xFF, {0x72, 0x96}); }

Packet BootloaderEntryPacketV2() {
  Packet p{};
  const std::uint8_t head[] = {0x21, 0x12, 0x00, 0x00, 0x08, 0x00, 0x0E, 0x00, 0x96, 0x72, 0xFF};
  std::copy(std::begin(head), std::end(head), p.begin());
  SignPacketV2(p);
  return p;
}

bool validBootReply(std::span<const std::uint8_t> reply) { return reply.size() == 64 && reply[0] == kReportIDV1; }

std::uint8_t bootStatus(const FirmwareManifest& manifest, const Packet& reply) {
  return manifest.HIDErrForSize != 0 ? reply[2] : reply[1];
}

bool bootStatusOK(const FirmwareManifest& manifest, const Packet& reply, bool allowOne) {
  const std::uint8_t status = bootStatus(manifest, reply);
  return status == 0 || (allowOne && status == 1);
}

bool checkFWReplyAccepted(std::span<const std::uint8_t> reply, std::size_t statusIndex) {
  // Three bytes are needed whatever statusIndex is, because the last test reads bytes 1 and 2.
  if (reply.size() < 3 || statusIndex >= reply.size()) return false;
  return reply[statusIndex] == 0 || reply[statusIndex] == 1 || (reply[1] == 0 && reply[2] == 4);
}

// An error that matches none of these codes still counts as a failure, even right after a restart
// request.
bool isUSBRebootWriteErr(const base::Error& error) {
  for (int code : {EPROTO, EIO, ENODEV, ESHUTDOWN, EPIPE, ETIMEDOUT, ECONNRESET, ENOENT, EILSEQ, ECOMM, EREMOTEIO}) {
    if (base::ErrorIs(error, code)) return true;
  }
  return false;
}

}  // namespace sayo

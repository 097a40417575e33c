// The bootloader's packets and reply checks over any manifest settings and
// any reply: every packet is report 2 with its opcode, a payload length
// that fits, the data it was given at the end of its header and a sum
// that checks; the address of WRITE_DATA and the lengths of ERASE_FLASH and
// VERIFY read back, in the manifest's width and byte order, as the values
// given; a reply is taken only in the shape the protocol gives it.
#include <cerrno>

#include "fuzz.h"
#include "sayo/boot_packets.h"
#include "sayo/packets.h"

namespace {

// The packet's 8-bit sum holds when it has room for one.
bool signedWell(const sayo::Packet& p) {
  const std::size_t n = p[2];
  if (n >= 61) return true;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i <= n + 2; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  return p[n + 3] == sum;
}

void checkPacket(const sayo::Packet& p, std::uint8_t opcode, bool signedPacket, const char* what) {
  fuzz::require(p[0] == sayo::kReportIDV1 && p[1] == opcode, what);
  fuzz::require(p[2] <= 61, what);
  if (signedPacket) fuzz::require(signedWell(p), what);
  const std::size_t end = std::size_t{p[2]} + 3 + (signedPacket && p[2] < 61 ? 1 : 0);
  for (std::size_t i = end; i < p.size(); ++i) fuzz::require(p[i] == 0, what);
}

// A field of width bytes at p[3..], big-endian when the manifest says so.
std::uint32_t fieldAt(const sayo::Packet& p, std::size_t width, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint32_t b = p[3 + i];
    value |= bigEndian ? b << (8 * (width - 1 - i)) : b << (8 * i);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  sayo::FirmwareManifest manifest;
  manifest.AddrLen = in.byte() % 5;
  manifest.AddrByteOrderBE = in.byte() % 3;
  manifest.EncryptFlag = in.byte() % 3;
  manifest.HIDErrForSize = in.byte() % 2;
  const std::uint8_t checksum = in.byte();
  if (checksum < 3) manifest.HIDChecksum = checksum;
  manifest.Cmd.Verify = in.byte() % 8;
  const std::uint32_t value = static_cast<std::uint32_t>(in.byte()) << 24 | in.byte() << 16 | in.byte() << 8 | in.byte();
  const auto piece = in.take(in.byte() % 70);

  const sayo::Packet write = sayo::BootWriteDataPacket(manifest, value, piece);
  checkPacket(write, sayo::kBootWriteData, manifest.UseChecksum(), "WRITE_DATA packet");
  const std::size_t header = 3 + (manifest.AddrLen == 2 ? 2 : 4) + (manifest.EncryptFlag == 1 ? 1 : 0);
  const std::size_t carried = std::min(piece.size(), write.size() - header);
  fuzz::require(write[2] == header - 3 + carried, "WRITE_DATA length");
  fuzz::require(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(carried), write.begin() + header),
                "WRITE_DATA carries other data");
  const bool bigEndian = manifest.AddrByteOrderBE != 0;
  if (manifest.AddrLen == 2) {
    fuzz::require(fieldAt(write, 2, bigEndian) == (value & 0xFFFF), "WRITE_DATA reads back another 16-bit address");
  } else {
    fuzz::require(fieldAt(write, 4, bigEndian) == value, "WRITE_DATA reads back another address");
  }
  if (manifest.EncryptFlag == 1) fuzz::require(write[header - 1] == 0x01, "WRITE_DATA without its encrypt byte");

  const sayo::Packet erase = sayo::BootEraseFlashPacket(manifest, value);
  checkPacket(erase, sayo::kBootEraseFlash, true, "ERASE_FLASH packet");
  fuzz::require(erase[2] == 4 && fieldAt(erase, 4, bigEndian) == value, "ERASE_FLASH reads back another length");
  const sayo::Packet verify = sayo::BootVerifyPacket(manifest, value);
  checkPacket(verify, manifest.VerifyCmd(), true, "VERIFY packet");
  fuzz::require(verify[2] == 4 && fieldAt(verify, 4, bigEndian) == value, "VERIFY reads back another length");

  const auto reply = in.rest();
  const bool valid = sayo::validBootReply(reply);
  fuzz::require(valid == (reply.size() == 64 && reply[0] == sayo::kReportIDV1), "reply shape");
  if (valid) {
    sayo::Packet r{};
    std::copy(reply.begin(), reply.end(), r.begin());
    const std::uint8_t status = sayo::bootStatus(manifest, r);
    fuzz::require(sayo::bootStatusOK(manifest, r, false) == (status == 0), "status verdict");
    fuzz::require(sayo::bootStatusOK(manifest, r, true) == (status <= 1), "status verdict with one");
  }
  for (std::size_t index = 0; index < 4; ++index) {
    if (sayo::checkFWReplyAccepted(reply, index)) {
      fuzz::require(reply.size() >= 3 && index < reply.size(), "CHECK_FW of a short reply");
    }
  }
  (void)sayo::ReplyPrefixHex(reply);
  return 0;
}

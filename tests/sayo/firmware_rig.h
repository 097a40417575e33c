// A SayoDevice pad whose firmware can be replaced, plugged into the fake USB
// system with its virtual clock, selected by discovery, with a manifest and
// an image that fit it; every call goes through ops, which a test may bend.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sayo/flash.h"
#include "sayo/probe.h"
#include "sayo/restart.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/usb/bent_system.h"
#include "sim/usb/fake_usb_system.h"
#include "sayo/transport.h"

namespace sayo {

inline constexpr std::uint16_t kV2AppPID = 0x000C;
inline constexpr std::uint16_t kV1AppPID = 0x0003;
inline constexpr std::uint16_t kBootPID = 0x0007;

// Bytes that tell every position apart, so that a piece in the wrong place
// shows.
inline std::vector<std::uint8_t> patternImage(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return image;
}

struct FirmwareRig {
  // appPID 0: the mode's usual one.
  explicit FirmwareRig(sim::SayoPad::Mode mode = sim::SayoPad::Mode::V2, std::uint16_t appPID = 0)
      : pad(mode, appPID ? appPID : mode == sim::SayoPad::Mode::V1 ? kV1AppPID : kV2AppPID, kBootPID) {
    pad.application().modelCode = 0x0103;
    pad.application().firmwareVersion = 3;
    pad.newVersion = 4;
    manifest.VID = 0x8089;
    manifest.PID = appPID ? appPID : mode == sim::SayoPad::Mode::V1 ? kV1AppPID : kV2AppPID;
    manifest.PID2 = kBootPID;
    manifest.AddrLen = 4;
    entry = {"Pad 2x3", 0x0103, 65536, 4, "fw/pad.bin"};
    image = patternImage(1600);
  }

  // Plugs the pad in and selects it; call after bending the pad.
  void plug() {
    sim.plug();
    auto found = discover(ops, sim::kSysfsRoot);
    ASSERT_TRUE(found) << found.error().Text();
    ASSERT_EQ(found->size(), 1u);
    candidate = found->front();
  }

  // The manifest's framing given to the pad as well.
  void frame(const sim::SayoBootFraming& f) {
    pad.framing = f;
    manifest.AddrLen = f.addr16 ? 2 : 4;
    manifest.AddrByteOrderBE = f.bigEndian ? 1 : 0;
    manifest.EncryptFlag = f.encrypt ? 1 : 0;
    manifest.HIDChecksum = f.checksum ? std::optional<int>() : std::optional<int>(0);
    manifest.HIDErrForSize = f.statusInByte2 ? 1 : 0;
    manifest.EraseFlash = f.eraseFirst ? 1 : 0;
    manifest.Cmd.Verify = f.verifyOpcode == 5 ? 0 : f.verifyOpcode;
  }

  FlashRequest request() {
    FlashRequest r{candidate, manifest, entry, {}, bootloaderTimeout};
    r.Progress = [this](long long done, long long total) { progress.emplace_back(done, total); };
    return r;
  }

  base::Partial<flashProgress> flash(bool alreadyBootloader = false) {
    const int protocol = pad.application().mode == sim::SayoPad::Mode::V1 ? 1 : 2;
    return flashFirmware(ops, sim::kSysfsRoot, sim::kDeviceRoot, protocol, alreadyBootloader, image, request());
  }

  // The opcodes the bootloader was sent, in order.
  std::vector<int> bootOpcodes() const {
    std::vector<int> out;
    for (const auto& r : pad.bootReports()) out.push_back(r.size() > 1 ? r[1] : -1);
    return out;
  }

  sim::FakeUsbSystem sys;
  sim::SayoFirmwarePad pad;
  sim::FirmwareSim sim{sys, pad};
  sim::BentSystem ops{sim};
  std::chrono::nanoseconds bootloaderTimeout = kBootloaderTimeout;
  DiscoveredCandidate candidate;
  FirmwareManifest manifest;
  FirmwareManifestEntry entry;
  std::vector<std::uint8_t> image;
  std::vector<std::pair<long long, long long>> progress;
};

}  // namespace sayo

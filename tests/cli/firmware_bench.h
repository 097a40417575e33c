// A simulated SayoDevice pad whose firmware the whole firmware command can
// update: it really restarts into its bootloader and back, and the manifest
// and the image come from memory.
#pragma once

#include <cstddef>
#include <string>

#include "drivers/registry.h"
#include "pad/driver.h"
#include "sayo/downloads.h"
#include "sayo/manifest.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/state_files.h"
#include "sim/usb/fake_usb_system.h"

namespace cli {

struct firmwareBench final : sayo::Downloads {
  sim::FakeUsbSystem sys;
  sim::SayoFirmwarePad pad{sim::SayoPad::Mode::V2, 0x000C, 0x0007};
  sim::FirmwareSim firmware{sys, pad};
  sayo::FirmwareManifest manifest;
  base::Bytes image;
  // Where the update saves the pad's layout.
  sim::StateFiles files;

  explicit firmwareBench(std::size_t imageSize = 256) {
    pad.application().modelCode = 0x0103;
    pad.application().firmwareVersion = 0x0207;
    pad.newVersion = 0x0208;
    firmware.plug();
    manifest.VID = 0x8089;
    manifest.PID = 0x000C;
    manifest.PID2 = 0x0007;
    manifest.AddrLen = 4;
    manifest.Data = {{"SayoDevice 2x3P", 0x0103, 65536, 0x0208, "fw/2x3p.bin"}};
    image.resize(imageSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }

  base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t) override { return manifest; }
  base::Result<base::Bytes> Image(std::uint16_t, const std::string&) override { return image; }

  // Every family over the given system (the pad's own unless a test puts a
  // layer between), with the downloads from memory; valid while the bench
  // lives.
  pad::Registry drivers(usb::System& over, sayo::Downloads& downloads) { return drivers::Builtin(over, downloads); }
  pad::Registry drivers(usb::System& over) { return drivers(over, *this); }
  pad::Registry drivers() { return drivers(firmware); }
};

}  // namespace cli

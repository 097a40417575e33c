// A simulated SayoDevice pad whose firmware the whole firmware command can
// update: it really restarts into its bootloader and back, and the manifest
// and the image come from memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sayo/apply.h"
#include "sayo/driver.h"
#include "sayo/flash.h"
#include "sayo/probe.h"
#include "sayo/restart.h"
#include "sim/commands/command_rig.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/state_files.h"
#include "sim/usb/fake_usb_system.h"

namespace cli {

struct firmwareBench {
  sim::FakeUsbSystem sys;
  sim::SayoFirmwarePad pad{sim::SayoPad::Mode::V2, 0x000C, 0x0007};
  sim::FirmwareSim firmware{sys, pad};
  sayo::FirmwareManifest manifest;
  base::Bytes image;
  usb::probeOps ops;
  // Where the update saves the pad's layout.
  sim::StateFiles files;
  // What the flash, and everything else, goes through: the pad itself
  // unless a test puts a layer between, given the record it would use.
  std::function<usb::probeOps(const usb::probeOps&)> flashLayer = [](const usb::probeOps& o) { return o; };
  std::function<usb::probeOps(const usb::probeOps&)> lookLayer = [](const usb::probeOps& o) { return o; };

  explicit firmwareBench(std::size_t imageSize = 256) {
    pad.application().modelCode = 0x0103;
    pad.application().firmwareVersion = 0x0207;
    pad.newVersion = 0x0208;
    firmware.plug();
    ops = firmware.ops();
    manifest.VID = 0x8089;
    manifest.PID = 0x000C;
    manifest.PID2 = 0x0007;
    manifest.AddrLen = 4;
    manifest.Data = {{"SayoDevice 2x3P", 0x0103, 65536, 0x0208, "fw/2x3p.bin"}};
    image.resize(imageSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }

  // The operations of a firmware run; valid while the bench lives.
  sayo::Operations access() {
    sayo::Operations a = sim::UnsimulatedSayo();
    a.FetchManifest = [this](std::uint16_t) { return base::Result<sayo::FirmwareManifest>(manifest); };
    a.FetchBinary = [this](std::uint16_t, const std::string&) { return base::Result<base::Bytes>(image); };
    a.Discover = [this](const std::string& root) { return sayo::discover(lookLayer(ops), root); };
    a.Probe = [this](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
      return sayo::probe(lookLayer(ops), root, dev, c);
    };
    // The write-back after the restart.
    a.Hold = [this](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
      return sayo::probeHeld(lookLayer(ops), root, dev, c);
    };
    a.Apply = [this](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c,
                     sayo::heldPad& held, const std::vector<sayo::WriteRequest>& requests) {
      return sayo::apply(lookLayer(ops), root, dev, c, held, requests);
    };
    a.Flash = [this](const std::string& root, const std::string& dev, int protocol, bool bootloader,
                     const std::vector<std::uint8_t>& bytes, const sayo::FlashRequest& request) {
      return sayo::flashFirmware(flashLayer(ops), root, dev, protocol, bootloader, bytes, request);
    };
    a.WaitForApplication = [this](const std::string& root, const std::string& dev,
                                  const sayo::DiscoveredCandidate& before) {
      return sayo::waitForApplication(lookLayer(ops), root, dev, before);
    };
    a.QueryVersion = [this](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
      return sayo::queryFirmwareVersion(lookLayer(ops), root, dev, c);
    };
    return a;
  }
};

}  // namespace cli

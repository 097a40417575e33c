// The SayoDevice driver behind the pad interface: discovery, the card a
// probe reads (keys, knobs, layer-1 bindings and lighting, or the bytes of
// a pad in its bootloader), the one record change a command becomes, its
// write, and the firmware part (the vendor's manifest, the download, the
// flash and the restart). It reaches the system only through the
// usb::System it is given, and the vendor's firmware through its Downloads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pad/driver.h"
#include "sayo/downloads.h"
#include "sayo/types.h"
#include "usb/system.h"
#include "usb/vendors.h"

namespace sayo {

// The pad's own product name, escaped (the pad chooses it), or the name of
// its kind.
std::string BaseProductName(const DiscoveredCandidate& candidate);
// "SayoDevice 2x3P (8089:000c)"; a candidate without an identity counts as
// a 2x3P pad.
std::string ProductName(const DiscoveredCandidate& candidate);

pad::Binding NeutralBinding(const SlotBinding& binding);

// The lighting change of a pad with recordCount key records; layout may be
// null: nothing is known of the pad's lighting then.
base::Result<pad::Plan> LightingPlan(const pad::Change& change, int recordCount, const DeviceLayout* layout);
// The record change of a plan LightingPlan made.
const WriteRequest& RequestOf(const pad::Plan& plan);

class Driver : public pad::Driver, private pad::Firmware {
 public:
  // Both must outlive the driver. seen, when given, holds the vendor ids
  // that the other families' discoveries of the run read.
  Driver(usb::System& system, std::string sysfsRoot, std::string usbfsRoot, Downloads& downloads,
         std::shared_ptr<usb::VendorIDs> seen = nullptr);
  const pad::FamilyIdentity& Identity() const override;
  std::span<const std::uint16_t> Vendors() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
  // From sysfs alone: the hidraw node of the pad's vendor interface and the
  // driver it needs, and whether its downloads can be made at all.
  pad::Examination Examine(const pad::VendorDevice& device) override;
  pad::Limits LimitsOf(const pad::Device& device) const override;
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override;
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override;
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override;
  pad::Firmware* Firmware() override { return this; }

 private:
  base::Result<pad::Release> Latest(const pad::Device& device, const pad::FirmwareState& state) override;
  base::Result<std::vector<std::uint8_t>> Download(const pad::Device& device, const pad::Release& release) override;
  base::Partial<pad::FlashOutcome> Flash(const pad::Device& device, const pad::FirmwareState& state,
                                         const pad::Release& release, const std::vector<std::uint8_t>& image,
                                         const pad::Progress& progress) override;
  pad::Restart WaitForRestart(const pad::Device& device) override;
  base::Result<pad::VersionReport> QueryVersion(const pad::Device& restarted) override;

  usb::System& system_;
  Downloads& downloads_;
  std::string sysfsRoot_;
  std::string usbfsRoot_;
  std::shared_ptr<usb::VendorIDs> seen_;
};

}  // namespace sayo

// The SayoDevice driver behind the pad interface: discovery, the card a
// probe reads (keys, knobs, layer-1 bindings and lighting, or the bytes of
// a pad in its bootloader), the one record change a command becomes, its
// write, and the firmware part (the vendor's manifest, the download, the
// flash and the restart). It reaches the system and the network only
// through its operations record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pad/driver.h"
#include "sayo/types.h"

namespace sayo {

struct Operations {
  std::function<base::Result<std::vector<DiscoveredCandidate>>(const std::string& sysfsRoot)> Discover;
  std::function<base::Partial<ProbeResult>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                 const DiscoveredCandidate& candidate)>
      Probe;
  // A write's probe, which keeps the node open and locked for the write.
  std::function<base::Partial<heldProbe>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                         const DiscoveredCandidate& candidate)>
      Hold;
  // The write, its save and its read-back through the node Hold keeps,
  // which it closes.
  std::function<base::Partial<ApplyAck>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                        const DiscoveredCandidate& candidate, heldPad& pad,
                                        const std::vector<WriteRequest>& requests)>
      Apply;
  std::function<base::Result<FirmwareManifest>(std::uint16_t productID)> FetchManifest;
  std::function<base::Result<std::vector<std::uint8_t>>(std::uint16_t productID, const std::string& manifestPath)>
      FetchBinary;
  std::function<base::Partial<flashProgress>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                   int protocolVersion, bool alreadyBootloader,
                                                   const std::vector<std::uint8_t>& image,
                                                   const FlashRequest& request)>
      Flash;
  std::function<restartObservation(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                   const DiscoveredCandidate& before)>
      WaitForApplication;
  std::function<base::Result<FirmwareVersion>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                              const DiscoveredCandidate& candidate)>
      QueryVersion;
};

// The operations that call the kernel and the network.
Operations RealOperations();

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
  explicit Driver(Operations ops, std::string sysfsRoot, std::string usbfsRoot);
  const pad::FamilyIdentity& Identity() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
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

  Operations ops_;
  std::string sysfsRoot_;
  std::string usbfsRoot_;
};

}  // namespace sayo

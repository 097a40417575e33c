// The CH57x driver behind the pad interface: discovery, the card a probe
// reads (the K884x layout and bindings, or the raw bytes of an 8890), the
// reports a change becomes with the right profile, and their write. It
// reaches the system only through the usb::System it is given.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/probe.h"
#include "ch57/types.h"
#include "pad/driver.h"
#include "usb/system.h"
#include "usb/vendors.h"

namespace ch57 {

// "CH57x Macropad (1189:8890)"; a candidate without an identity counts as
// an 8890 pad.
std::string ProductName(const DiscoveredCandidate& candidate);

// The pad's layer-1 binding as the neutral model holds it.
pad::Binding NeutralBinding(const SlotBinding& binding);

class Driver : public pad::Driver {
 public:
  // system must outlive the driver. seen, when given, holds the vendor ids
  // that the other families' discoveries of the run read.
  Driver(usb::System& system, std::string sysfsRoot, std::string usbfsRoot,
         std::shared_ptr<usb::VendorIDs> seen = nullptr);
  const pad::FamilyIdentity& Identity() const override;
  std::span<const std::uint16_t> Vendors() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
  // From sysfs alone: an 8890 pad's usbfs node, a K884x pad's hidraw node
  // and the driver its interface needs.
  pad::Examination Examine(const pad::VendorDevice& device) override;
  pad::Limits LimitsOf(const pad::Device& device) const override;
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override;
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override;
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override;

 private:
  usb::System& system_;
  std::string sysfsRoot_;
  std::string usbfsRoot_;
  std::shared_ptr<usb::VendorIDs> seen_;
};

}  // namespace ch57

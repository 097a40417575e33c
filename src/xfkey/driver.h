// The XFKEY One Key Max driver behind the pad interface: discovery of the
// compatible pads, a query that proves the selected pad is the one listed,
// the card of its stored image, the change of that image a command asks
// for, and its apply onto that very image, through the node the query kept
// open and locked. It reaches the pads only through the usb::System it is
// given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "pad/driver.h"
#include "usb/system.h"
#include "usb/vendors.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/records.h"

namespace xfkey {

// The name of the one product, in its cards and refusals.
inline constexpr std::string_view kProductName = "XFKEY One Key Max (0112)";

// The pad's image after proving that the queried pad is the one listed:
// its identifier and version well formed and its own, its path the
// candidate's, its settings whole; target gets the identity an apply goes
// to.
base::Result<base::Bytes> ProvenImage(const Candidate& candidate, const QueryReport& report, ApplyTarget& target);

class Driver : public pad::Driver {
 public:
  // system must outlive the driver and every write task it starts.
  // seen, when given, holds the vendor ids that the other families'
  // discoveries of the run read.
  explicit Driver(usb::System& system, Roots roots = {}, std::shared_ptr<usb::VendorIDs> seen = nullptr);
  const pad::FamilyIdentity& Identity() const override;
  std::span<const std::uint16_t> Vendors() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
  // From sysfs alone: a pad that matches the specimen, one whose interface
  // lacks the driver that would show its report descriptors, or why the
  // device is refused.
  pad::Examination Examine(const pad::VendorDevice& device) override;
  pad::Limits LimitsOf(const pad::Device& device) const override;
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override;
  // A single-key pad's plan is one settings image whatever the scope: its
  // rows are the settings that differ, and an image the pad holds already
  // is not written.
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override;
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override;

 private:
  usb::System& system_;
  Roots roots_;
  std::shared_ptr<usb::VendorIDs> seen_;
};

}  // namespace xfkey

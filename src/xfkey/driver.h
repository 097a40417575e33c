// The XFKEY One Key Max driver behind the pad interface: discovery of the
// compatible pads, a query that proves the selected pad is the one listed,
// the card of its stored image, the change of that image a command asks
// for, and its apply with full confirmation. It reaches the pads only
// through its operations record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pad/driver.h"
#include "xfkey/candidate.h"
#include "xfkey/records.h"

namespace xfkey {

struct Operations {
  std::function<base::Result<std::vector<Candidate>>()> Discover;
  std::function<base::Partial<QueryReport>(const Candidate& candidate)> Query;
  std::function<base::Partial<ApplyResult>(const std::string& expectIdentifier, const std::string& expectVersion,
                                                 const configurationChanges& changes, const confirmApply& confirm,
                                                 const Candidate& candidate)>
      Apply;
};

// The operations of the driver's discovery and open slots.
Operations RealOperations();

// The name of the one product, in its cards and refusals.
inline constexpr std::string_view kProductName = "XFKEY One Key Max (0112)";

class Driver : public pad::Driver {
 public:
  explicit Driver(Operations ops);
  const pad::FamilyIdentity& Identity() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
  pad::Limits LimitsOf(const pad::Device& device) const override;
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override;
  // A single-key pad's plan is one settings image whatever the scope: its
  // rows are the settings that differ, and an image the pad holds already
  // is not written.
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override;
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override;

 private:
  Operations ops_;
};

}  // namespace xfkey

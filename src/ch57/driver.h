// The CH57x driver behind the pad interface: discovery, the card a probe
// reads (the K884x layout and bindings, or the raw bytes of an 8890), the
// reports a change becomes with the right profile, and their write. It
// reaches the system only through its operations record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ch57/probe.h"
#include "ch57/types.h"
#include "pad/driver.h"

namespace ch57 {

struct Operations {
  std::function<base::Result<std::vector<DiscoveredCandidate>>(const std::string& sysfsRoot)> Discover;
  // The outcome is written into the caller's ProbeResult, also on failure.
  std::function<base::Result<>(const std::string& sysfsRoot, const std::string& usbfsRoot, ProbeResult& result)>
      Probe;
  // A write's probe, which keeps the node open and locked for the write.
  std::function<base::Result<std::shared_ptr<heldPad>>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                                       ProbeResult& result)>
      Hold;
  // The sessions of a write through the node Hold keeps, then, with a
  // layout kind, the K884x settings query; it closes the node.
  std::function<base::Partial<ApplyCount>(const std::string& sysfsRoot, const std::string& usbfsRoot,
                                          const std::vector<Reports>& sessions, const DiscoveredCandidate& candidate,
                                          heldPad& pad, std::optional<int> readBackKind)>
      Apply;
};

// The operations that call the kernel.
Operations RealOperations();

// "CH57x Macropad (1189:8890)"; a candidate without an identity counts as
// an 8890 pad.
std::string ProductName(const DiscoveredCandidate& candidate);

// The pad's layer-1 binding as the neutral model holds it.
pad::Binding NeutralBinding(const SlotBinding& binding);

class Driver : public pad::Driver {
 public:
  explicit Driver(Operations ops, std::string sysfsRoot, std::string usbfsRoot);
  const pad::FamilyIdentity& Identity() const override;
  base::Result<std::vector<pad::Device>> Discover() override;
  pad::Limits LimitsOf(const pad::Device& device) const override;
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override;
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override;
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override;

 private:
  Operations ops_;
  std::string sysfsRoot_;
  std::string usbfsRoot_;
};

}  // namespace ch57

// Simulated XFKEY pads served through the driver's seams: a fake sysfs tree
// that discovery reads for real, and transports that carry each exchange to
// the pad's USB-level model. Command tests use it through the discovery and
// open slots:
//
//   sim::XfkeyRig rig;
//   sim::XfkeyPad& pad = rig.addPad("1-2");
//   auto restore = rig.install();   // discoverDevices and openQueryTarget
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/slot_override.h"
#include "sim/xfkey/tree.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/query.h"
#include "xfkey/transport.h"

namespace sim {

// One opened pad. Writes go to the model at once; a reply becomes readable
// after the model's reply delay, and waits sleep for real up to their
// deadline, so timeouts behave as on a node.
class XfkeyPadTransport : public xfkey::queryTransport {
 public:
  XfkeyPadTransport(XfkeyPad& pad, std::string nodePath, std::function<base::Result<>()> validate);

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::shared_ptr<xfkey::writeQueue>> StartWrite(std::span<const std::uint8_t> buffer,
                                                              xfkey::Deadline deadline) override;
  base::Result<> Validate() override;
  base::Result<> Wait(bool forWrite, xfkey::Deadline deadline) override;
  base::Result<> Close();
  bool closed() const { return closed_; }

 private:
  XfkeyPad& pad_;
  std::string nodePath_;
  std::function<base::Result<>()> validate_;
  xfkey::Deadline replyReady_{};
  bool closed_ = false;
};

class XfkeyRig {
 public:
  XfkeyRig() = default;
  XfkeyRig(const XfkeyRig&) = delete;
  XfkeyRig& operator=(const XfkeyRig&) = delete;

  // A pad in the tree at physicalPath; the rig keeps it.
  XfkeyPad& addPad(const std::string& physicalPath, XfkeyPad pad = XfkeyPad(), const XfkeyTreeOptions& options = {});
  XfkeyPad& pad(const std::string& physicalPath) { return *pads_.at(physicalPath); }
  XfkeyTree& tree() { return tree_; }

  // Discovery over the tree, and the discovered record of one pad.
  base::Result<std::vector<xfkey::Candidate>> discover() const;
  xfkey::Candidate candidate(const std::string& physicalPath) const;

  // What the real open does: re-discovery, open, validation.
  base::Result<xfkey::queryTarget> open(const xfkey::Candidate& candidate);

  // Every validation (the one at open time included) first asks this hook,
  // with the count of validations so far; an error fails it. Then the record
  // is re-discovered in the tree, so a node re-created or a file changed
  // there fails it too.
  std::function<std::optional<base::Error>(int validation)> validateHook;
  // Every close of an opened pad asks this hook, with the count of closes
  // so far; an error is what the close gives, after the node is closed.
  std::function<std::optional<base::Error>(int close)> closeHook;

  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int validations() const { return validations_; }

  // Puts the rig into discoverDevices and openQueryTarget until destroyed.
  struct installation {
    sim::slotOverride<xfkey::discoverFn> discovery;
    sim::slotOverride<xfkey::openQueryTargetFn> opening;
  };
  [[nodiscard]] installation install();

 private:
  base::Result<> validate(const xfkey::Candidate& target);

  XfkeyTree tree_;
  std::map<std::string, std::unique_ptr<XfkeyPad>> pads_;
  int opens_ = 0;
  int closes_ = 0;
  int validations_ = 0;
};

}  // namespace sim

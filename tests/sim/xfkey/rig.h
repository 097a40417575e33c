// Simulated XFKEY pads behind the real discovery and transport: pads in an
// XfkeyTree, reached through the fake USB system, with counts of what the
// transport did to their nodes and hooks to bend it.
//
//   sim::XfkeyRig rig;
//   sim::XfkeyPad& pad = rig.addPad("1-2");
//   runPublic(args, streams, rig.system());
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/tree.h"
#include "xfkey/candidate.h"
#include "xfkey/hidraw.h"

namespace sim {

class XfkeyRig {
 public:
  XfkeyRig();
  XfkeyRig(const XfkeyRig&) = delete;
  XfkeyRig& operator=(const XfkeyRig&) = delete;

  // A pad in the tree at physicalPath; the rig keeps it.
  XfkeyPad& addPad(const std::string& physicalPath, XfkeyPad pad = XfkeyPad());
  XfkeyPad& pad(const std::string& physicalPath) { return *pads_.at(physicalPath); }
  XfkeyTree& tree() { return tree_; }
  FakeUsbSystem& system() { return tree_.system(); }

  // Discovery over the tree, and the discovered record of one pad.
  base::Result<std::vector<xfkey::Candidate>> discover();
  xfkey::Candidate candidate(const std::string& physicalPath);

  // What the real open does: re-discovery, open, validation and the lock.
  base::Result<std::unique_ptr<xfkey::hidrawTransport>> open(const xfkey::Candidate& candidate);

  // Every validation, and every re-discovery besides (an open's, an
  // apply's), first asks this hook with the count of them so far.
  std::function<void(int validation)> validateHook;
  // Every close of a pad's node asks this hook, with the count of closes
  // so far; an error is what the close gives, after the node is closed.
  std::function<std::optional<base::Error>(int close)> closeHook;

  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int validations() const { return validations_; }

 private:
  XfkeyTree tree_;
  std::map<std::string, std::unique_ptr<XfkeyPad>> pads_;
  int opens_ = 0;
  int closes_ = 0;
  int validations_ = 0;
};

}  // namespace sim

// The system calls of the real XFKEY hidraw transport, served by simulated
// pads whose nodes live in an XfkeyTree: path calls (lstat, realpath, the
// re-discovery) go to the tree's real files, descriptor calls (open, fstat,
// the hidraw ioctls, the duplicate, write, select, read, flock, close) to the pad
// behind the node. Every call passes through a FaultLog, so that a fault
// matrix can fail each one:
//
//   sim::XfkeyRig rig;
//   sim::XfkeyPad& pad = rig.addPad("1-2", sim::XfkeyPad(), sim::kernelNodeOptions());
//   sim::XfkeyNodeKernel kernel(rig.tree(), log);
//   kernel.addNode(rig.tree().nodePath("1-2"), pad);
//   xfkey::openTargetAt(candidate, kernel.roots());
#pragma once

#include <memory>
#include <string>

#include "sim/faults/faults.h"
#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/tree.h"
#include "xfkey/hidraw.h"

namespace sim {

// A pad node that is a character device, as the transport's checks want;
// each pad gets its own number.
XfkeyTreeOptions kernelNodeOptions(int n = 0);

class XfkeyNodeKernel {
 public:
  XfkeyNodeKernel(const XfkeyTree& tree, FaultLog& log);

  void addNode(const std::string& nodePath, XfkeyPad& pad);
  // Another program holds the node's lock from now on.
  void holdLock(const std::string& nodePath);
  // The tree's roots with the simulated calls. The calls keep the
  // simulation alive, so that a write task outliving a test stays safe.
  xfkey::systemRoots roots() const;
  // Waits until every write task has closed its duplicate, so that the log
  // is complete and in order.
  void settle() const;
  int openDescriptors() const;

 private:
  struct state;
  std::shared_ptr<state> state_;
  xfkey::systemRoots roots_;
};

}  // namespace sim

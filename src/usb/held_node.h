// A device node one command keeps open, and locked, from the probe that
// read the pad to the end of its write, so that no other run can take the
// pad in between and what the probe read is still what the write changes.
#pragma once

#include "base/error.h"
#include "usb/discovery.h"
#include "usb/probe_ops.h"

namespace usb {

class heldNode {
 public:
  heldNode() = default;
  // Closes through ops when the node is dropped unclosed.
  heldNode(const probeOps& ops, openedNode node);
  heldNode(heldNode&& other) noexcept;
  heldNode& operator=(heldNode&& other) noexcept;
  heldNode(const heldNode&) = delete;
  heldNode& operator=(const heldNode&) = delete;
  ~heldNode();

  bool isOpen() const { return node_.fd >= 0; }
  const openedNode& node() const { return node_; }
  // The record that opened the node, so that what follows on it goes
  // through the same one (a trace names the node by the open it saw).
  const probeOps& ops() const { return ops_; }
  // Closes the node once; a later call gives nothing.
  base::Result<> close();
  // Closes the node through ops instead, joining its error after err: the
  // write's own record, so that its close is one of the write's calls.
  std::optional<base::Error> closeWith(const probeOps& ops, std::optional<base::Error> err);

 private:
  probeOps ops_;
  openedNode node_;
};

}  // namespace usb

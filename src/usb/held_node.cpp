/*
 * Gives an open descriptor a single owner. Moving hands the node over and leaves fd at -1 behind,
 * and every close path tests that value first, so a default or moved-from object never touches
 * system_.
 */
#include "usb/held_node.h"

#include <utility>

#include "usb/messages.h"

namespace usb {

heldNode::heldNode(System& system, openedNode node) : system_(&system), node_(std::move(node)) {}

heldNode::heldNode(heldNode&& other) noexcept
    : system_(other.system_), node_(std::exchange(other.node_, openedNode{})) {}

heldNode& heldNode::operator=(heldNode&& other) noexcept {
  if (this != &other) {
    (void)close();
    // Replaced only after close(), which needs the old system for the old descriptor.
    system_ = other.system_;
    node_ = std::exchange(other.node_, openedNode{});
  }
  return *this;
}

heldNode::~heldNode() { (void)close(); }

base::Result<> heldNode::close() {
  if (!isOpen()) return {};
  // Cleared before the call, so a failed close is not tried again on a number that may since have
  // been reused.
  const int fd = std::exchange(node_.fd, -1);
  return system_->Close(fd);
}

std::optional<base::Error> heldNode::closeAfter(std::optional<base::Error> err) {
  if (!isOpen()) return err;
  return base::Error::Join(std::move(err), base::ErrorOf(close()));
}

base::Result<> checkBeforeHold(System& system, const Family& family, const std::string& sysfsRoot,
                               const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  if (!absoluteRoot(deviceRoot)) return base::Error(msg::kDeviceRootAbsolute);
  return revalidate(system, family, sysfsRoot, selected);
}

}  // namespace usb

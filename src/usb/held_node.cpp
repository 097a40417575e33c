#include "usb/held_node.h"

#include <utility>

#include "usb/messages.h"

namespace usb {

heldNode::heldNode(const probeOps& ops, openedNode node) : ops_(ops), node_(std::move(node)) {}

heldNode::heldNode(heldNode&& other) noexcept
    : ops_(std::move(other.ops_)), node_(std::exchange(other.node_, openedNode{})) {}

heldNode& heldNode::operator=(heldNode&& other) noexcept {
  if (this != &other) {
    (void)close();
    ops_ = std::move(other.ops_);
    node_ = std::exchange(other.node_, openedNode{});
  }
  return *this;
}

heldNode::~heldNode() { (void)close(); }

base::Result<> heldNode::close() {
  if (!isOpen()) return {};
  const int fd = std::exchange(node_.fd, -1);
  if (!ops_.close) return {};
  return ops_.close(fd);
}

std::optional<base::Error> heldNode::closeWith(const probeOps& ops, std::optional<base::Error> err) {
  if (!isOpen()) return err;
  const int fd = std::exchange(node_.fd, -1);
  return closeNode(ops, fd, std::move(err));
}

base::Result<> checkBeforeHold(const probeOps& ops, const Family& family, const std::string& sysfsRoot,
                               const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  if (!absoluteRoot(deviceRoot)) return base::Error(msg::kDeviceRootAbsolute);
  return revalidate(ops, family, sysfsRoot, selected);
}

}  // namespace usb

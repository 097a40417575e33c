#include "sayo/hidraw.h"

#include "sayo/match.h"
#include "usb/messages.h"

namespace sayo {

base::Partial<hidrawLocation> locateSayoHidraw(const usb::probeOps& ops, const DiscoveredCandidate& selected) {
  auto found = usb::locateCandidateHidraw(ops, USBFamily(), selected);
  base::Partial<hidrawLocation> out;
  static_cast<usb::hidrawLocation&>(out.value) = std::move(found.value);
  out.err = std::move(found.err);
  if (!out.err) out.value.Version = DetectProtocolVersion(out.value.ReportDescriptor).value_or(0);
  return out;
}

base::Result<> validateHidrawOpen(const usb::probeOps& ops, const std::string& sysfsRoot, const usb::openedNode& node,
                                  std::uint32_t major, std::uint32_t minor, const DiscoveredCandidate& selected) {
  return usb::validateHidrawOpen(ops, USBFamily(), sysfsRoot, node, major, minor, selected);
}

base::Result<usb::openedNode> openSayoHidraw(const usb::probeOps& ops, const std::string& sysfsRoot,
                                             const std::string& deviceRoot, const hidrawLocation& located,
                                             const DiscoveredCandidate& selected) {
  auto node = usb::openHidrawNode(ops, deviceRoot, located);
  if (!node) return node.error();
  if (auto valid = validateHidrawOpen(ops, sysfsRoot, *node, located.Major, located.Minor, selected); !valid) {
    return *usb::closeNode(ops, node->fd, valid.error());
  }
  return node;
}

base::Partial<heldOpen> holdPad(const usb::probeOps& ops, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  return usb::hold<heldPad>(ops, USBFamily(), sysfsRoot, deviceRoot, selected, [&](heldOpen& held) -> base::Result<> {
    auto located = locateSayoHidraw(ops, selected);
    held.Descriptor = located.value.ReportDescriptor;
    if (located.err) return std::move(*located.err);
    held.Located = true;
    auto node = openSayoHidraw(ops, sysfsRoot, deviceRoot, located.value, selected);
    if (!node) return node.error();
    held.Pad = std::make_shared<heldPad>();
    held.Pad->Node = usb::heldNode(ops, std::move(*node));
    held.Pad->Located = std::move(located.value);
    return {};
  });
}

base::Result<> reproveHidraw(const usb::probeOps& ops, const std::string& sysfsRoot, const heldPad& pad,
                             const DiscoveredCandidate& selected) {
  return usb::revalidateHidrawOpen(ops, USBFamily(), sysfsRoot, pad.Node.node(), pad.Located.Major,
                                   pad.Located.Minor, selected);
}

}  // namespace sayo

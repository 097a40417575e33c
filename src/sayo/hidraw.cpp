/*
 * Adapts the generic hidraw functions of the usb namespace to this pad family by passing
 * USBFamily() and adding the protocol generation. Locating yields the node and its descriptor,
 * opening validates the node against that location, and holdPad chains both and keeps the result
 * in a heldPad. reproveHidraw later checks that held node against the device numbers stored with
 * it.
 */
#include "sayo/hidraw.h"

#include "sayo/match.h"
#include "usb/messages.h"

namespace sayo {

base::Partial<hidrawLocation> locateSayoHidraw(usb::System& system, const DiscoveredCandidate& selected) {
  auto found = usb::locateCandidateHidraw(system, USBFamily(), selected);
  base::Partial<hidrawLocation> out;
  static_cast<usb::hidrawLocation&>(out.value) = std::move(found.value);
  out.err = std::move(found.err);
  // An unrecognised descriptor gives 0 without an error, so callers must test Version themselves.
  // After a failed location it also stays 0.
  if (!out.err) out.value.Version = DetectProtocolVersion(out.value.ReportDescriptor).value_or(0);
  return out;
}

base::Result<> validateHidrawOpen(usb::System& system, const std::string& sysfsRoot, const usb::openedNode& node,
                                  std::uint32_t major, std::uint32_t minor, const DiscoveredCandidate& selected) {
  return usb::validateHidrawOpen(system, USBFamily(), sysfsRoot, node, major, minor, selected);
}

base::Result<usb::openedNode> openSayoHidraw(usb::System& system, const std::string& sysfsRoot,
                                             const std::string& deviceRoot, const hidrawLocation& located,
                                             const DiscoveredCandidate& selected) {
  auto node = usb::openHidrawNode(system, deviceRoot, located);
  if (!node) return node.error();
  if (auto valid = validateHidrawOpen(system, sysfsRoot, *node, located.Major, located.Minor, selected); !valid) {
    // The descriptor is open by now, so a failed validation has to close it before returning.
    return *usb::closeNode(system, node->fd, valid.error());
  }
  return node;
}

base::Partial<heldOpen> holdPad(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  return usb::hold<heldPad>(system, USBFamily(), sysfsRoot, deviceRoot, selected, [&](heldOpen& held) -> base::Result<> {
    auto located = locateSayoHidraw(system, selected);
    // Copied before the error test, so that it survives a failed location.
    held.Descriptor = located.value.ReportDescriptor;
    if (located.err) return std::move(*located.err);
    held.Located = true;
    auto node = openSayoHidraw(system, sysfsRoot, deviceRoot, located.value, selected);
    if (!node) return node.error();
    held.Pad = std::make_shared<heldPad>();
    held.Pad->Node = usb::heldNode(system, std::move(*node));
    // Moved last, because the open above still needs it; held.Pad stays unset unless that open
    // succeeded.
    held.Pad->Located = std::move(located.value);
    return {};
  });
}

base::Result<> reproveHidraw(usb::System& system, const std::string& sysfsRoot, const heldPad& pad,
                             const DiscoveredCandidate& selected) {
  return usb::revalidateHidrawOpen(system, USBFamily(), sysfsRoot, pad.Node.node(), pad.Located.Major,
                                   pad.Located.Minor, selected);
}

}  // namespace sayo

// Finding and opening the hidraw node of a SayoDevice pad's vendor
// interface: the node, its report descriptor and the protocol generation
// that descriptor tells, and the checks after opening, which end with an
// exclusive lock held for as long as the descriptor stays open.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "pad/model.h"
#include "sayo/types.h"
#include "usb/discovery.h"
#include "usb/held_node.h"
#include "usb/system.h"

namespace sayo {

struct hidrawLocation : usb::hidrawLocation {
  ProtocolVersion Version = 0;
};

// On failure the report descriptor is still given once it was read.
base::Partial<hidrawLocation> locateSayoHidraw(usb::System& system, const DiscoveredCandidate& selected);

// The shared checks after opening, then LOCK_EX|LOCK_NB: a node locked by
// another open descriptor fails with "lock hidraw node: ...".
base::Result<> validateHidrawOpen(usb::System& system, const std::string& sysfsRoot, const usb::openedNode& node,
                                  std::uint32_t major, std::uint32_t minor, const DiscoveredCandidate& selected);

// lstat, the node check, open, then validateHidrawOpen; on a failure after
// the open the descriptor is closed again, a close error joined.
base::Result<usb::openedNode> openSayoHidraw(usb::System& system, const std::string& sysfsRoot,
                                             const std::string& deviceRoot, const hidrawLocation& located,
                                             const DiscoveredCandidate& selected);

struct heldPad final : pad::OpenNode {
  usb::heldNode Node;
  hidrawLocation Located;
  base::Result<> Close() override { return Node.close(); }
};

// The root check, revalidation, location and the opened, checked and
// locked node, without a byte to the pad. Descriptor: the report descriptor
// that locating read, also on failure; Located: the location succeeded.
using heldOpen = usb::heldOpen<heldPad>;
base::Partial<heldOpen> holdPad(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected);

// The checks after opening again on a node held since its probe, the lock
// aside, which it holds: the selected pad unchanged, and the descriptor
// still the node examined.
base::Result<> reproveHidraw(usb::System& system, const std::string& sysfsRoot, const heldPad& pad,
                             const DiscoveredCandidate& selected);

}  // namespace sayo

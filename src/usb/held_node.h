// A device node one command keeps open, and locked, from the probe that
// read the pad to the end of its write, so that no other run can take the
// pad in between and what the probe read is still what the write changes.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/bytes.h"
#include "usb/discovery.h"
#include "usb/family.h"
#include "usb/system.h"

namespace usb {

class heldNode {
 public:
  heldNode() = default;
  // Closes through system when the node is dropped unclosed.
  heldNode(System& system, openedNode node);
  heldNode(heldNode&& other) noexcept;
  heldNode& operator=(heldNode&& other) noexcept;
  heldNode(const heldNode&) = delete;
  heldNode& operator=(const heldNode&) = delete;
  ~heldNode();

  bool isOpen() const { return node_.fd >= 0; }
  const openedNode& node() const { return node_; }
  // Closes the node once; a later call gives nothing.
  base::Result<> close();
  // The same, joining its error after err.
  std::optional<base::Error> closeAfter(std::optional<base::Error> err);

 private:
  System* system_ = nullptr;
  openedNode node_;
};

// The checks before a pad's node is opened for a probe that keeps it: an
// absolute device root, and the selected pad unchanged in sysfs.
base::Result<> checkBeforeHold(System& system, const Family& family, const std::string& sysfsRoot,
                               const std::string& deviceRoot, const DiscoveredCandidate& selected);

// What holding a pad's node gave: the family's held pad, the report
// descriptor that locating its hidraw node read (also on failure), and
// whether the location succeeded.
template <class P>
struct heldOpen {
  std::shared_ptr<P> Pad;
  base::Bytes Descriptor;
  bool Located = false;
};

// The checks before the hold, then the family's own location and open,
// which fills what it holds; a node it opened and could not check it
// closes itself.
template <class P, class Open>
base::Partial<heldOpen<P>> hold(System& system, const Family& family, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected, Open open) {
  base::Partial<heldOpen<P>> out;
  if (auto checked = checkBeforeHold(system, family, sysfsRoot, deviceRoot, selected); !checked) {
    out.err = checked.error();
  } else if (base::Result<> opened = open(out.value); !opened) {
    out.err = opened.error();
  }
  return out;
}

}  // namespace usb

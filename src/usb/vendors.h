// Every USB device of some vendors, whatever family it may belong to, as
// its device descriptor names it: what an inspection tells about the
// devices that no family took.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "usb/system.h"
#include "base/bytes.h"
#include <optional>

namespace usb {

struct vendorDevice {
  std::string PhysicalPath;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  bool operator==(const vendorDevice&) const = default;
};

// The devices under sysfsRoot whose vendor is one of vendors, in directory
// name order. An entry that cannot be read is passed over: the list is a
// hint, and a device that vanished is no longer worth one.
base::Result<std::vector<vendorDevice>> scanVendors(System& system, const std::string& sysfsRoot,
                                                    const std::set<std::uint16_t>& vendors);
// The ids of a descriptors attribute that begins with a whole device
// descriptor, when its vendor is one of vendors.
std::optional<vendorDevice> vendorDeviceOf(const std::string& physicalPath, const base::Bytes& descriptors,
                                           const std::set<std::uint16_t>& vendors);

}  // namespace usb

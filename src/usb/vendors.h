// Every USB device of some vendors, whatever family it may belong to, as
// its device descriptor names it: what an inspection tells about the
// devices that no family took.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/bytes.h"
#include "usb/system.h"

namespace usb {

struct vendorDevice {
  std::string PhysicalPath;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  bool operator==(const vendorDevice&) const = default;
};

// The vendor id that a device directory's idVendor attribute gives, as the
// kernel writes it (four lower-case hexadecimal digits); nothing where it
// cannot be read or says anything else, and such a device is looked at in
// full. One small read, so that a family passes over a foreign device
// before it resolves, stats or reads anything else of it.
std::optional<std::uint16_t> readVendorID(System& system, const std::string& deviceDir);

// The vendor ids that the discoveries of one run have read, each device's
// once: every family looks at each device's vendor, and beside thousands of
// foreign devices one read each instead of one per family is most of a
// run. Only a first discovery uses it; a revalidation reads afresh.
class VendorIDs {
 public:
  std::optional<std::uint16_t> Of(System& system, const std::string& deviceDir);

 private:
  std::map<std::string, std::optional<std::uint16_t>, std::less<>> seen_;
};

// The devices under sysfsRoot whose vendor is one of vendors, in directory
// name order. An entry that cannot be read is passed over: the list is a
// hint, and a device that vanished is no longer worth one. The descriptors
// are read only of a device whose vendor id is one of vendors or unknown.
base::Result<std::vector<vendorDevice>> scanVendors(System& system, const std::string& sysfsRoot,
                                                    const std::set<std::uint16_t>& vendors);
// The ids of a descriptors attribute that begins with a whole device
// descriptor, when its vendor is one of vendors.
std::optional<vendorDevice> vendorDeviceOf(const std::string& physicalPath, const base::Bytes& descriptors,
                                           const std::set<std::uint16_t>& vendors);

}  // namespace usb

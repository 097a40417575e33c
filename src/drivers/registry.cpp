/*
 * Assembles the three family drivers over one USB system, in a fixed order and sharing one record
 * of vendor ids, and wraps the sysfs vendor scan as a function that returns the pad layer's own
 * device records.
 */
#include "drivers/registry.h"

#include <memory>

#include "ch57/driver.h"
#include "sayo/driver.h"
#include "usb/roots.h"
#include "usb/vendors.h"
#include "xfkey/driver.h"

namespace drivers {

pad::Registry Builtin(usb::System& system, sayo::Downloads& firmware) {
  pad::Registry registry;
  // One read of each device's vendor id for every family of the registry.
  auto seen = std::make_shared<usb::VendorIDs>();
  registry.push_back(std::make_unique<xfkey::Driver>(system, xfkey::Roots{}, seen));
  registry.push_back(std::make_unique<ch57::Driver>(system, usb::kSysfsRoot, usb::kUSBFSRoot, seen));
  registry.push_back(std::make_unique<sayo::Driver>(system, usb::kSysfsRoot, usb::kUSBFSRoot, firmware, seen));
  return registry;
}

pad::VendorScan SystemScan(usb::System& system) {
  // The returned function holds only a reference to system, so system must outlive every copy of
  // it. A failed scan passes its error on unchanged.
  return [&system](const std::set<std::uint16_t>& vendors) -> base::Result<std::vector<pad::VendorDevice>> {
    auto seen = usb::scanVendors(system, usb::kSysfsRoot, vendors);
    if (!seen) return seen.error();
    std::vector<pad::VendorDevice> out;
    for (usb::vendorDevice& device : *seen) out.push_back({std::move(device.PhysicalPath), device.VID, device.PID});
    return out;
  };
}

}  // namespace drivers

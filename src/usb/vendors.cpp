#include "usb/vendors.h"

#include "base/bytes.h"
#include "usb/discovery.h"

namespace usb {

namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;

}  // namespace

base::Result<std::vector<vendorDevice>> scanVendors(System& system, const std::string& sysfsRoot,
                                                    const std::set<std::uint16_t>& vendors) {
  auto entries = system.ReadDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<vendorDevice> found;
  for (const DirEntry& entry : *entries) {
    if (!validPhysicalPath(entry.Name)) continue;
    auto descriptors =
        system.ReadAttribute(joinPath(joinPath(sysfsRoot, entry.Name), "descriptors"), kDescriptorsLimit);
    if (!descriptors) continue;
    if (auto device = vendorDeviceOf(entry.Name, *descriptors, vendors)) found.push_back(std::move(*device));
  }
  return found;
}

std::optional<vendorDevice> vendorDeviceOf(const std::string& physicalPath, const base::Bytes& d,
                                           const std::set<std::uint16_t>& vendors) {
  if (d.size() < kDeviceDescriptorLength || d[0] != kDeviceDescriptorLength || d[1] != 1) return std::nullopt;
  const std::uint16_t vid = base::LittleEndian16(d, 8);
  if (!vendors.contains(vid)) return std::nullopt;
  return vendorDevice{physicalPath, vid, base::LittleEndian16(d, 10)};
}

}  // namespace usb

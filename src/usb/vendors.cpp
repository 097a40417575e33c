#include "usb/vendors.h"

#include "base/bytes.h"
#include "usb/discovery.h"

namespace usb {

namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;

}  // namespace

base::Result<std::vector<vendorDevice>> scanVendors(const probeOps& ops, const std::string& sysfsRoot,
                                                    const std::set<std::uint16_t>& vendors) {
  auto entries = ops.readDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<vendorDevice> found;
  for (const DirEntry& entry : *entries) {
    if (!validPhysicalPath(entry.Name)) continue;
    auto descriptors = ops.readProbeFile(joinPath(joinPath(sysfsRoot, entry.Name), "descriptors"), kDescriptorsLimit);
    if (!descriptors || descriptors->size() < kDeviceDescriptorLength) continue;
    const base::Bytes& d = *descriptors;
    if (d[0] != kDeviceDescriptorLength || d[1] != 1) continue;
    const std::uint16_t vid = base::LittleEndian16(d, 8);
    if (!vendors.contains(vid)) continue;
    found.push_back({entry.Name, vid, base::LittleEndian16(d, 10)});
  }
  return found;
}

}  // namespace usb

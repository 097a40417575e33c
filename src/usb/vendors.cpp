#include "usb/vendors.h"

#include "base/bytes.h"
#include "base/text.h"
#include "usb/discovery.h"

namespace usb {

namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;

std::optional<std::uint16_t> parseVendorID(const base::Bytes& raw) {
  const std::string text = base::TrimSpace(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  if (text.size() != 4) return std::nullopt;
  std::uint16_t vid = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    vid = static_cast<std::uint16_t>(vid << 4 | digit);
  }
  return vid;
}

}  // namespace

std::optional<std::uint16_t> readVendorID(System& system, const std::string& deviceDir) {
  auto raw = system.ReadAttribute(joinPath(deviceDir, "idVendor"), kNumberLimit);
  if (!raw) return std::nullopt;
  return parseVendorID(*raw);
}

std::optional<std::uint16_t> VendorIDs::Of(System& system, const std::string& deviceDir) {
  if (auto it = seen_.find(deviceDir); it != seen_.end()) return it->second;
  std::optional<std::uint16_t> vid = readVendorID(system, deviceDir);
  seen_.emplace(deviceDir, vid);
  return vid;
}

base::Result<std::vector<vendorDevice>> scanVendors(System& system, const std::string& sysfsRoot,
                                                    const std::set<std::uint16_t>& vendors) {
  auto entries = system.ReadDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<vendorDevice> found;
  for (const DirEntry& entry : *entries) {
    if (!validPhysicalPath(entry.Name)) continue;
    const std::string dir = joinPath(sysfsRoot, entry.Name);
    if (auto vid = readVendorID(system, dir); vid && !vendors.contains(*vid)) continue;
    auto descriptors = system.ReadAttribute(joinPath(dir, "descriptors"), kDescriptorsLimit);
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

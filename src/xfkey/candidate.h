// One XFKEY One Key Max as discovery saw it. The same record is the entry of
// the unified device list, where the other families fill only a few fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xfkey {

// The hidraw node of the vendor interface, pinned by a stat of it.
struct NodeMetadata {
  std::array<std::uint64_t, 3> identity{};  // file-system device, inode, node device number
  std::string Path;
  std::string Mode;
  std::uint32_t UID = 0;
  std::uint32_t GID = 0;
  std::string Error;
  bool operator==(const NodeMetadata&) const = default;
};

struct Candidate {
  std::string PhysicalPath;
  std::string Product;
  std::string SysfsPath;
  std::string Revision;
  bool Compatible = false;
  std::vector<std::string> Reasons;
  std::string USBDescriptor;
  std::array<std::string, 4> Reports;
  NodeMetadata VendorNode;
  bool operator==(const Candidate&) const = default;
};

// Whole-record equality: any change of the device or its node counts.
inline bool sameCandidate(const Candidate& a, const Candidate& b) { return a == b; }

}  // namespace xfkey

/*
 * Finds pads in sysfs by comparing their descriptors with pinned ones and records their hidraw
 * node by a stat, without opening it. discover goes over all entries and discoverAt over a single
 * one; both use lookAt, which filters by name, vendor and product before examineDevice reads the
 * rest. A failed comparison adds to Candidate.Reasons instead of stopping, and Compatible is
 * derived from that list at the end. selectCandidate picks one compatible record, and
 * revalidateCandidate repeats the search to see whether an earlier record still holds.
 */
#include "xfkey/discovery.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/hex.h"
#include "base/message.h"
#include "base/text.h"
#include "usb/discovery.h"
#include "xfkey/identity.h"
#include "xfkey/messages.h"

namespace xfkey {

const char* const pinnedUSBDescriptor =
    "120110010000004088af886600010102030109027400040100a05a090400000103010100092111010001223e000705810308000109"
    "040100010301020009211001000122720007058203060001090402000103000000092110010001221900070583030400010904030002"
    "030000000921000100012222000705840340000107050403400001";

// Indexed by interface number: examineInterface compares interface n with entry n, so the order
// must not change.
const char* const pinnedReportDescriptors[4] = {
    "05010906a101050719e029e7150025017501950881029501750881019503750105081901290391029505750191019506750826ff0005"
    "07190029918100c0",
    "05010902a1010901a10085010509190129031500250175019503810275059501810105010930093109381581257f750895038106c0c0"
    "05010902a1010901a10085020509190129031500250195037501810295017505810305010930093116000026ff7f36000046ff7f7510"
    "95028102c0c0",
    "050c0901a101850519002a3c021500263c02950175108100c0",
    "0600ff0901a101090215002600ff750895408106090215002600ff750895409106c0",
};

namespace {

using usb::joinPath;

// The largest a sysfs text attribute can be (one page), and the largest the
// "descriptors" attribute can be (a device descriptor and a configuration
// of the longest total length); report descriptors are far shorter. Nothing
// the kernel writes is refused, and a file that is not the kernel's costs
// no more than this to look at.
constexpr int kAttributeLimit = 4096;
constexpr int kDescriptorLimit = 18 + 65535;

// At most limit bytes of a regular file, opened without blocking, so that
// neither a FIFO nor a huge file in place of an attribute holds a run up.
base::Result<std::string> readFile(usb::System& system, const std::string& path, int limit) {
  auto bytes = system.ReadAttribute(path, limit);
  if (!bytes) {
    // The read's own refusals carry no path; the calls' errors do.
    if (bytes.error().SysCode() == 0) return base::Wrap(bytes.error(), "read " + path);
    return bytes.error();
  }
  return std::string(bytes->begin(), bytes->end());
}

// A link may lead to a directory, and an entry of type 0 says nothing about itself; both are kept,
// and the Lstat in matchChildren decides.
bool mayHaveChildren(const usb::DirEntry& entry) {
  // A plain file has none; sysfs directories are full of them.
  return entry.IsDir || entry.Type == S_IFLNK || entry.Type == 0;
}

}  // namespace

std::vector<std::string> matchChildren(usb::System& system, const std::string& directory, std::string_view rest) {
  std::vector<std::string> matches;
  auto entries = system.ReadDir(directory);
  if (!entries) return matches;  // a missing directory matches nothing, as a glob would
  for (const usb::DirEntry& entry : *entries) {
    if (!mayHaveChildren(entry)) continue;
    std::string path = joinPath(joinPath(directory, entry.Name), rest);
    if (system.Lstat(path)) matches.push_back(std::move(path));
  }
  return matches;
}

// An attribute that cannot be read gives the same empty text as an empty one. Callers compare with
// a formatted number, so a missing attribute counts as a mismatch. Trimming removes the newline
// that sysfs puts after the value.
std::string readAttribute(usb::System& system, const std::string& directory, const std::string& name) {
  auto content = readFile(system, joinPath(directory, name), kAttributeLimit);
  if (!content) return "";
  return base::TrimSpace(*content);
}

// The hexadecimal text comes back together with a mismatch error, so the record shows what the
// device really has. It is empty without a comparison only when the read failed.
base::Partial<std::string> matchDescriptor(usb::System& system, const std::string& path,
                                           std::string_view expectedHex) {
  auto content = readFile(system, path, kDescriptorLimit);
  if (!content) return {"", content.error()};
  // The attribute holds raw bytes, not text, so it is neither trimmed nor read through
  // readAttribute.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
  std::string hex = base::HexEncode(bytes);
  auto expected = base::HexDecode(expectedHex);
  if (!expected) return {hex, expected.error()};
  if (!std::ranges::equal(bytes, *expected)) return {hex, base::Error(msg::kDescriptorDiffers)};
  return {hex, std::nullopt};
}

namespace {

// The stat of the node (links followed) that later checks compare with.
void statNode(usb::System& system, NodeMetadata& node) {
  auto st = system.Stat(node.Path);
  // A failed stat is kept in the node's Error and adds nothing to Reasons. As the field is part of
  // the record, sameCandidate sees a difference between a stat that worked and one that failed.
  if (!st) {
    node.Error = st.error().Text();
    return;
  }
  // The three numbers together tell a node that was removed and created again from the earlier
  // one, even under the same path.
  node.identity = {static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino),
                   static_cast<std::uint64_t>(st->st_rdev)};
  // Octal with the file type bits included: a character device with permissions 0600 reads
  // "20600".
  node.Mode = fmt::format("{:o}", st->st_mode);
  node.UID = st->st_uid;
  node.GID = st->st_gid;
}

// The vendor interface's hidraw node, found below its HID device directory.
void findVendorNode(usb::System& system, Candidate& candidate, const std::string& hidDirectory,
                    const std::string& devRoot) {
  std::vector<std::string> nodes;
  if (auto entries = system.ReadDir(joinPath(hidDirectory, "hidraw"))) {
    for (const usb::DirEntry& entry : *entries) {
      if (entry.Name.starts_with("hidraw")) nodes.push_back(entry.Name);
    }
  }
  // An unreadable hidraw directory counts as no node. With none or several, the path stays empty
  // rather than one being guessed.
  if (nodes.size() != 1) {
    candidate.Reasons.emplace_back(msg::kOneHidraw);
    return;
  }
  candidate.VendorNode.Path = joinPath(devRoot, nodes.front());
  statNode(system, candidate.VendorNode);
}

// For device "1-2" and n = 2 the directory is "1-2:1.2". A wrong interface number or a differing
// descriptor is noted and the checks go on; only the lack of a single report descriptor ends them
// early, and then no vendor node is looked for either.
void examineInterface(usb::System& system, Candidate& candidate, int n, const std::string& devRoot) {
  const std::string interface = joinPath(candidate.SysfsPath, candidate.PhysicalPath + ":1." + std::to_string(n));
  if (readAttribute(system, interface, "bInterfaceNumber") != fmt::format("{:02x}", n)) {
    candidate.Reasons.push_back(base::Messagef(msg::kInterfaceNumber, n));
  }
  std::vector<std::string> descriptors = matchChildren(system, interface, "report_descriptor");
  if (descriptors.size() != 1) {
    candidate.Reasons.push_back(base::Messagef(msg::kOneReportDescriptor, n));
    return;
  }
  auto [hex, err] = matchDescriptor(system, descriptors.front(), pinnedReportDescriptors[n]);
  candidate.Reports[static_cast<std::size_t>(n)] = std::move(hex);
  if (err) candidate.Reasons.push_back(base::Messagef(msg::kInterfaceReason, n, err->Text()));
  if (n == kVendorInterface) {
    const std::string& file = descriptors.front();
    // The descriptor lies directly in the HID device directory, so cutting its path at the last
    // slash gives the place where the hidraw directory is.
    findVendorNode(system, candidate, file.substr(0, file.rfind('/')), devRoot);
  }
}

}  // namespace

// Goes through all checks even after one has failed, so Reasons names everything that differs and
// not just the first thing.
Candidate examineDevice(usb::System& system, const std::string& sysfsRoot, const std::string& entry,
                        const std::string& devRoot) {
  Candidate candidate;
  candidate.PhysicalPath = entry;
  candidate.SysfsPath = joinPath(sysfsRoot, entry);
  candidate.Revision = readAttribute(system, candidate.SysfsPath, "bcdDevice");
  if (candidate.Revision != kRevision) candidate.Reasons.emplace_back(msg::kRevision);

  auto [hex, err] = matchDescriptor(system, joinPath(candidate.SysfsPath, "descriptors"), pinnedUSBDescriptor);
  candidate.USBDescriptor = std::move(hex);
  if (err) candidate.Reasons.push_back(err->Text());

  for (int n = 0; n < 4; ++n) examineInterface(system, candidate, n, devRoot);
  // Has to follow the last check, since a reason added later would not be counted.
  candidate.Compatible = candidate.Reasons.empty();
  return candidate;
}

namespace {

// The entry's record when its ids are the pad's.
std::optional<Candidate> lookAt(usb::System& system, const std::string& sysfsRoot, const std::string& name,
                                const std::string& devRoot, usb::VendorIDs* seen) {
  // Interfaces and root hubs have no pad's ids.
  if (!usb::validPhysicalPath(name)) return std::nullopt;
  const std::string device = joinPath(sysfsRoot, name);
  // With a cache the vendor is read once per device in a run; without one it is read afresh, as a
  // revalidation needs.
  const std::optional<std::uint16_t> vid = seen ? seen->Of(system, device) : usb::readVendorID(system, device);
  // An unknown vendor compares unequal and is passed over too. The product is read only after the
  // vendor matched, and is compared as four padded digits: 0x1a would be "001a".
  if (vid != kVendorID || readAttribute(system, device, "idProduct") != fmt::format("{:04x}", kProductID)) {
    return std::nullopt;
  }
  return examineDevice(system, sysfsRoot, name, devRoot);
}

}  // namespace

// Incompatible pads are returned as well, with their reasons. Only an unreadable root is an error;
// finding no pad gives an empty list.
base::Result<std::vector<Candidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                              const std::string& devRoot, usb::VendorIDs* seen) {
  auto entries = system.ReadDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<Candidate> candidates;
  for (const usb::DirEntry& entry : *entries) {
    if (auto candidate = lookAt(system, sysfsRoot, entry.Name, devRoot, seen)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

base::Result<std::vector<Candidate>> discoverAt(usb::System& system, const std::string& sysfsRoot,
                                                const std::string& devRoot, const std::string& physicalPath) {
  auto entries = system.ReadDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<Candidate> candidates;
  const bool listed =
      std::ranges::any_of(*entries, [&](const usb::DirEntry& entry) { return entry.Name == physicalPath; });
  // The path must be the name of an entry in the root before it is joined to a path. An absent
  // device is no error here; selectCandidate turns the empty list into one.
  if (!listed) return candidates;
  if (auto candidate = lookAt(system, sysfsRoot, physicalPath, devRoot, nullptr)) {
    candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

// An incompatible pad is an error when it was named and is skipped otherwise. With "1-1"
// compatible and "1-2" not, an empty path takes "1-1", while "1-2" fails its guards. Two
// compatible pads and no path are refused rather than the first being taken.
base::Result<Candidate> selectCandidate(const std::vector<Candidate>& list, const std::string& physicalPath) {
  const Candidate* taken = nullptr;
  for (const Candidate& candidate : list) {
    if (!physicalPath.empty() && candidate.PhysicalPath != physicalPath) continue;
    if (candidate.Compatible) {
      if (taken != nullptr) return base::Error(msg::kMultipleCompatible);
      taken = &candidate;
    } else if (!physicalPath.empty()) {
      return base::Error(msg::kSelectedFailedGuards);
    }
  }
  if (taken == nullptr) return base::Errorf(msg::kNoCompatible, base::Quote(physicalPath));
  // Returns a copy, since taken points into the caller's list.
  return *taken;
}

// Reads everything again without the vendor cache and returns the fresh record, which on success
// equals the one given.
base::Result<Candidate> revalidateCandidate(usb::System& system, const Roots& roots, const Candidate& candidate) {
  auto list = discoverAt(system, roots.Sysfs, roots.Dev, candidate.PhysicalPath);
  if (!list) return list.error();
  auto selected = selectCandidate(*list, candidate.PhysicalPath);
  if (!selected) return selected.error();
  // Being compatible is not enough: a changed inode, owner or mode of the node is refused as well.
  if (!sameCandidate(*selected, candidate)) return base::Error(msg::kCandidateChanged);
  return selected;
}

}  // namespace xfkey

/*
 * Finds the USB devices of one family below a sysfs root and later ties an opened device node to
 * the device that was picked. discover lists the root and hands each plausible name to inspect,
 * which reads the attributes, has MatchCandidate parse the descriptors and pins the result with
 * its numbers and directory identity. A caller then opens the USB node, or runs
 * locateCandidateHidraw first and opens the hidraw node, and must pass the opened node to the
 * matching validate function before relying on it. The validation runs inspect again and compares
 * whole records. System supplies the file calls and Family the device rules, so the functions here
 * keep no state between calls.
 */
#include "usb/discovery.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include "base/bytes.h"
#include "base/message.h"
#include "base/node_lock.h"
#include "base/text.h"
#include "base/trace.h"

#include <charconv>

#include <fmt/format.h>

#include "usb/messages.h"
#include "usb/vendors.h"

namespace usb {

namespace {

constexpr std::size_t kMaxPhysicalPath = 255;
constexpr std::size_t kDeviceDescriptorLength = 18;
// The 18-byte device descriptor and the 9-byte configuration header come first; interface
// descriptors begin at 18 + 9 = 27.
constexpr std::size_t kConfigurationBodyOffset = 27;

// Cleaning first drops a slash at the end, so "/a/b/" gives "b" and not an empty name. The root
// itself gives an empty string.
std::string baseName(std::string_view path) {
  std::string clean = cleanPath(path);
  auto slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Decimal digits only, no sign and no white space; nothing on overflow.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  // from_chars stops at the first character it cannot use and reports a value too large for T
  // through ec. Leading zeros are accepted, so "007" gives 7.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Device and inode tell whether it is the same file; st_rdev adds which device that file stands
// for.
bool sameNode(const struct ::stat& a, const struct ::stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// The part of the checks after opening that both node kinds share; check
// is checkUSBNode or checkHidrawNode bound to the expected numbers.
template <class Check>
base::Result<> validateOpenedNode(System& system, const Family& family, const std::string& sysfsRoot,
                                  const openedNode& node, const DiscoveredCandidate& selected, Check check,
                                  const char* changed) {
  // The sysfs side is checked first: if the device itself has changed, a node that still looks
  // right proves nothing.
  if (auto r = revalidate(system, family, sysfsRoot, selected); !r) return r.error();
  auto opened = system.Fstat(node.fd);
  if (!opened) return opened.error();
  auto fresh = system.Lstat(node.Path);
  if (!fresh) return fresh.error();
  if (auto r = check(*opened); !r) return r.error();
  // Three views of the node must agree: the stat taken before opening, the open descriptor and the
  // path as it is now. A swap between Lstat and Open shows against NodeStat, a swap after Open
  // shows against fresh. Lstat does not follow links, so a symbolic link put in place of the node
  // fails the character device test.
  if (!S_ISCHR(fresh->st_mode) || !sameNode(*opened, node.NodeStat) || !sameNode(*opened, *fresh)) {
    return base::Error(changed);
  }
  return {};
}

// Looks at the node before opening it, so that a path that is not the expected device is refused
// without an open. On success the caller owns the descriptor. NodeStat is kept because
// validateOpenedNode later compares the descriptor with it.
template <class Check>
base::Result<openedNode> openNode(System& system, std::string path, Check check) {
  openedNode node;
  node.Path = std::move(path);
  auto looked = system.Lstat(node.Path);
  if (!looked) return looked.error();
  node.NodeStat = *looked;
  if (auto r = check(node.NodeStat); !r) return r.error();
  auto fd = system.Open(node.Path, kNodeOpenFlags);
  if (!fd) return fd.error();
  node.fd = *fd;
  return node;
}

}  // namespace

// Whether cleaning would leave path as it is: no empty, "." or ".."
// element and no slash at the end (the root alone aside). Most paths built
// here already are, and need no taking apart.
bool alreadyClean(std::string_view path) {
  // An empty path is not clean, because cleanPath turns it into ".".
  if (path.empty()) return false;
  if (path == "/") return true;
  // Skips the leading slash, which would otherwise count as an empty element.
  std::size_t i = path.front() == '/' ? 1 : 0;
  while (true) {
    // With no further slash, j becomes the end of the path. For "a/" the second round starts at i
    // = 2, the end, and finds an empty part, which is how a slash at the end is caught.
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == path.size()) return true;
    i = j + 1;
  }
}

// Works on the text alone and never asks the file system, so symbolic links are not resolved.
// "/a/../../b" becomes "/b", while the relative "a/../../b" becomes "../b".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  if (alreadyClean(path)) return std::string(path);
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." removes the element before it, unless that is itself a ".." kept from the front of
      // a relative path. Above the root there is nothing to climb to, so a rooted path drops it.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path whose elements cancel out, such as "a/..", names the current directory.
  return out.empty() ? "." : out;
}

// An absolute name does not replace dir: "/dev" and "/x" give "/dev/x". An empty side yields the
// other one cleaned, and two empty sides yield ".".
std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return cleanPath(name);
  if (name.empty()) return cleanPath(dir);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined += dir;
  joined += '/';
  joined += name;
  if (alreadyClean(joined)) return joined;
  return cleanPath(joined);
}

bool absoluteRoot(std::string_view root) { return !root.empty() && root.front() == '/'; }

// Accepts "1-2" and "1-2.3" but refuses "usb1" and interface directories such as "1-2:1.0". As a
// slash cannot pass, a valid name joined to the root stays directly below it.
bool validPhysicalPath(std::string_view name) {
  if (name.empty() || name.size() > kMaxPhysicalPath) return false;
  // A bus number, a dash, then port numbers joined by dots; no number has a
  // leading zero. Checked by hand: a compiled pattern cost most of a run.
  std::size_t i = 0;
  // Moves i past one number and refuses a zero in front. The conditions below depend on this and
  // on short-circuit order, since each part starts where the last one stopped.
  auto number = [&] {
    if (i >= name.size() || name[i] < '1' || name[i] > '9') return false;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return true;
  };
  if (!number() || i >= name.size() || name[i++] != '-' || !number()) return false;
  while (i < name.size()) {
    if (name[i++] != '.' || !number()) return false;
  }
  return true;
}

namespace {

// Why a device was kept or passed over, for a bug report: the reads before
// it show what the verdict was made from.
void traceVerdict(const std::string& device, const std::optional<base::Error>& refusal) {
  // Without an active tracer there is nothing to record, and the event is not built.
  base::Tracer* tracer = base::ActiveTracer();
  if (!tracer) return;
  base::TraceEvent event;
  event.Kind = base::TraceKind::candidate;
  event.Subject = device;
  if (refusal) {
    event.FailureCode = refusal->SysCode();
    event.FailureText = refusal->Text();
  } else {
    // A kept device has no failure to report, so a fixed marker in Received tells it from a
    // refused one.
    event.Received.assign(base::kCandidateKept.begin(), base::kCandidateKept.end());
  }
  tracer->Record(event);
}

}  // namespace

// Devices outside the family are passed over silently, but a family device that cannot be pinned
// ends the whole search with its error. Finding nothing is a success with an empty list.
base::Result<std::vector<DiscoveredCandidate>> discover(System& system, const Family& family,
                                                        const std::string& sysfsRoot, VendorIDs* seen) {
  if (!absoluteRoot(sysfsRoot)) return base::Error(msg::kSysfsRootNotAbsolute);
  auto entries = system.ReadDir(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<DiscoveredCandidate> found;
  for (const DirEntry& entry : *entries) {
    if (!validPhysicalPath(entry.Name)) continue;
    const std::string device = joinPath(sysfsRoot, entry.Name);
    // The vendor id is a cheap filter ahead of the full inspection. When it cannot be read the
    // device is not skipped here; inspect decides.
    const std::optional<std::uint16_t> vid = seen ? seen->Of(system, device) : readVendorID(system, device);
    if (vid && !family.Serves(*vid)) continue;
    auto inspected = inspect(system, family, sysfsRoot, entry.Name);
    traceVerdict(device, inspected.err);
    if (!inspected.err) {
      found.push_back(std::move(inspected.value));
      continue;
    }
    // Not of the family, or gone before it could be matched.
    if (inspected.value.PhysicalPath.empty()) continue;
    // A filled PhysicalPath beside an error means that the device matched the family before
    // something failed. Leaving it out would make the list look complete when it is not.
    return base::Wrap(std::move(*inspected.err), base::Messagef(msg::kInspectCandidate, entry.Name));
  }
  return found;
}

// Has three outcomes: a full record without an error, an error with an empty record for a device
// that is not of the family, and an error with a partly filled record for one that is but could
// not be pinned. discover tells the last two apart by PhysicalPath.
base::Partial<DiscoveredCandidate> inspect(System& system, const Family& family,
                                                 const std::string& sysfsRoot, const std::string& name) {
  using Out = base::Partial<DiscoveredCandidate>;
  auto refuse = [](base::Error e) { return Out{{}, std::move(e)}; };

  if (!absoluteRoot(sysfsRoot) || !validPhysicalPath(name)) return refuse(base::Error(msg::kInvalidRootOrPath));
  auto resolved = system.ResolveLinks(joinPath(sysfsRoot, name));
  if (!resolved) return refuse(resolved.error());
  // The entry may be a link, and the directory it leads to must carry the same name; otherwise the
  // attributes read below would belong to another device than the one asked for.
  if (baseName(*resolved) != name) return refuse(base::Error(msg::kSysfsPathMismatch));
  auto first = system.Stat(*resolved);
  if (!first) return refuse(first.error());
  if (!S_ISDIR(first->st_mode)) return refuse(base::Error(msg::kNotLinuxDirectory));
  // Taken before the first attribute is read, so that the second Stat at the end can cover all the
  // reads in between.
  const std::array<std::uint64_t, 2> identity{static_cast<std::uint64_t>(first->st_dev),
                                              static_cast<std::uint64_t>(first->st_ino)};

  auto descriptors = system.ReadAttribute(joinPath(*resolved, "descriptors"), kDescriptorsLimit);
  if (!descriptors) return refuse(descriptors.error());
  auto matched = MatchCandidate(family, name, *descriptors);
  if (!matched) return refuse(matched.error());

  DiscoveredCandidate candidate;
  static_cast<Candidate&>(candidate) = *matched;
  // The product name is optional: a failed read leaves it empty and ProductRule judges the
  // candidate as it is.
  if (auto product = system.ReadAttribute(joinPath(*resolved, "product"), kProductLimit)) {
    candidate.ProductName = base::TrimSpace(std::string_view(reinterpret_cast<const char*>(product->data()),
                                                             product->size()));
  }
  // Up to here a failure means "not a device of this family"; from here on
  // it means a device of the family that could not be pinned.
  DiscoveredCandidate partial = candidate;
  if (auto r = family.ProductRule(candidate); !r) return refuse(r.error());
  // The partial record has its PhysicalPath but still zero bus and device numbers and no
  // SysfsPath, so it serves for reporting and not for opening.
  auto fail = [&partial](base::Error e) { return Out{partial, std::move(e)}; };

  auto bus = number(system, *resolved, "busnum", 65535);
  if (!bus) return fail(bus.error());
  auto dev = number(system, *resolved, "devnum", 127);
  if (!dev) return fail(dev.error());
  // The dash is part of the comparison so that bus 1 does not match a name such as "12-3".
  if (!name.starts_with(std::to_string(*bus) + "-")) return fail(base::Error(msg::kBusMismatch));

  auto devAttr = system.ReadAttribute(joinPath(*resolved, "dev"), kDevLimit);
  if (!devAttr) return fail(devAttr.error());
  // Each bus takes 128 minor numbers, and both numbers count from 1. Bus 2, device 5 gives 1 * 128
  // + 4 = 132. The lower bound of 1 in parseNumber keeps the result from going negative.
  const std::string expected = std::to_string(kUSBDeviceMajor) + ":" + std::to_string((*bus - 1) * 128 + (*dev - 1));
  if (base::TrimSpace(std::string_view(reinterpret_cast<const char*>(devAttr->data()), devAttr->size())) !=
      expected) {
    return fail(base::Error(msg::kDevMismatch));
  }

  // If the directory was replaced during the reads, the attributes could come from two different
  // devices, so the same path must still lead to the same inode.
  auto second = system.Stat(*resolved);
  if (!second) return fail(second.error());
  if (second->st_dev != first->st_dev || second->st_ino != first->st_ino) {
    return fail(base::Error(msg::kChangedDuringInspection));
  }

  candidate.SysfsPath = *resolved;
  candidate.BusNumber = *bus;
  candidate.DeviceNumber = *dev;
  candidate.identity = identity;
  return Out{std::move(candidate), std::nullopt};
}

base::Result<int> number(System& system, const std::string& dir, const std::string& attribute, int maximum) {
  auto raw = system.ReadAttribute(joinPath(dir, attribute), kNumberLimit);
  if (!raw) return raw.error();
  return parseNumber(*raw, attribute, maximum);
}

base::Result<int> parseNumber(std::span<const std::uint8_t> raw, const std::string& attribute, int maximum) {
  std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // Takes off one newline, as sysfs writes it. "5\n" gives 5, while "5\n\n", " 5" and "0" are
  // refused.
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto value = parseDecimal<int>(text);
  if (!value || *value < 1 || *value > maximum) return base::Errorf(msg::kInvalidNumber, attribute);
  return *value;
}

// The size test comes first because the fixed offsets below rely on it. What passes has one
// configuration with a non-zero value, whose stated total length accounts for every byte after the
// device descriptor. Two interfaces with one endpoint each take 9 + 2 * (9 + 9 + 7) = 59 bytes, so
// the attribute must be 18 + 59 = 77 bytes long. The upper bound of four matches the interface
// array in Candidate.
bool validDescriptorHeader(std::span<const std::uint8_t> d, int leastInterfaces) {
  if (d.size() < kConfigurationBodyOffset || d.size() > static_cast<std::size_t>(kDescriptorsLimit)) return false;
  return d[0] == 18 && d[1] == 1 && d[17] == 1 && d[18] == 9 && d[19] == 2 && d[23] != 0 &&
         base::LittleEndian16(d, 20) == d.size() - kDeviceDescriptorLength && d[22] >= leastInterfaces && d[22] <= 4;
}

// Walks the descriptors in order, each starting with its length and type. Each interface must be
// followed by its HID descriptor and then its endpoints; current is the interface that the later
// items belong to. A single item out of place refuses the whole body, and no partial result is
// returned.
std::optional<interfaceRecords> parseTLVInterfaces(std::span<const std::uint8_t> body, int count) {
  if (count < 0 || count > 4) return std::nullopt;
  interfaceRecords records{};
  int seen = 0;
  interfaceRecord* current = nullptr;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t remaining = body.size() - at;
    if (remaining < 2) return std::nullopt;
    const std::size_t length = body[at];
    // A length of 0 would keep the loop on the same spot for ever, and one beyond the remaining
    // bytes would read past the end.
    if (length < 2 || length > remaining) return std::nullopt;
    auto item = body.subspan(at, length);
    switch (item[1]) {
      case 4: {  // interface
        // Interfaces must be numbered 0, 1, 2 and so on in order, have no alternate setting,
        // belong to the HID class (3) and declare one or two endpoints.
        if (length != 9 || seen >= count || item[2] != seen || item[3] != 0 || item[4] < 1 || item[4] > 2 ||
            item[5] != 3) {
          return std::nullopt;
        }
        interfaceRecord& r = records[static_cast<std::size_t>(seen)];
        r.Interface.Number = item[2];
        r.Interface.AlternateSetting = item[3];
        r.Interface.Class = item[5];
        r.Interface.Subclass = item[6];
        r.Interface.Protocol = item[7];
        r.ExpectedEndpoints = item[4];
        r.Endpoints.reserve(item[4]);
        current = &r;
        ++seen;
        break;
      }
      case 0x21: {  // HID class descriptor
        // There must be one HID descriptor per interface, ahead of its endpoints, naming exactly
        // one report descriptor (type 0x22) of non-zero length.
        if (length != 9 || !current || current->HIDSeen || !current->Endpoints.empty() || item[5] != 1 ||
            item[6] != 0x22 || base::LittleEndian16(item, 7) == 0) {
          return std::nullopt;
        }
        current->Interface.HIDVersion = base::LittleEndian16(item, 2);
        current->Interface.ReportDescriptorLength = base::LittleEndian16(item, 7);
        current->HIDSeen = true;
        break;
      }
      case 5: {  // endpoint
        if (length != 7 || !current || !current->HIDSeen ||
            static_cast<int>(current->Endpoints.size()) >= current->ExpectedEndpoints) {
          return std::nullopt;
        }
        CandidateEndpoint ep{item[2], item[3], base::LittleEndian16(item, 4), item[6]};
        // The pinned record has room for one endpoint, so the first is kept there. The full list
        // stays in Endpoints for Family::Structure to judge.
        if (current->Endpoints.empty()) current->Interface.Endpoint = ep;
        current->Endpoints.push_back(ep);
        break;
      }
      default:
        // Association, vendor and any other descriptor: not a structure
        // that these families use.
        return std::nullopt;
    }
    at += length;
  }
  if (seen != count) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    // The start of a new interface does not check whether the one before it was complete, so
    // missing HID descriptors and missing endpoints are found here.
    const interfaceRecord& r = records[static_cast<std::size_t>(i)];
    if (!r.HIDSeen || static_cast<int>(r.Endpoints.size()) != r.ExpectedEndpoints) return std::nullopt;
  }
  return records;
}

// Works on the bytes alone, without file access. The header check must stay first: it makes the
// fixed offsets up to 23 readable and bounds count to the interface array.
base::Result<Candidate> MatchCandidate(const Family& family, const std::string& name,
                                       std::span<const std::uint8_t> descriptors) {
  if (!validPhysicalPath(name)) return base::Error(msg::kInvalidPhysicalPath);
  auto refusal = [&family] { return base::Error(std::string(family.StructureRefusal())); };
  if (!validDescriptorHeader(descriptors, family.LeastInterfaces())) return refusal();
  const int count = descriptors[22];
  auto records = parseTLVInterfaces(descriptors.subspan(kConfigurationBodyOffset), count);
  if (!records) return refusal();
  const std::uint16_t vid = base::LittleEndian16(descriptors, 8);
  const std::uint16_t pid = base::LittleEndian16(descriptors, 10);
  std::optional<std::uint8_t> vendorInterface;
  vendorInterface = family.Structure(vid, pid, count, *records);
  // The family accepts by returning an interface number, and 0 is a valid one; an empty optional
  // is the refusal.
  if (!vendorInterface) return refusal();

  Candidate c;
  c.PhysicalPath = name;
  c.VID = vid;
  c.PID = pid;
  c.Revision = base::LittleEndian16(descriptors, 12);
  c.Configuration = descriptors[23];
  c.VendorInterface = *vendorInterface;
  for (int i = 0; i < count; ++i) {
    c.Interfaces[static_cast<std::size_t>(i)] = (*records)[static_cast<std::size_t>(i)].Interface;
  }
  return c;
}

// Compares every field, including product name, device number and directory inode. A device
// plugged back into the same port under a new number therefore no longer counts as the selected
// one.
base::Result<> revalidate(System& system, const Family& family, const std::string& sysfsRoot,
                          const DiscoveredCandidate& selected) {
  auto fresh = inspect(system, family, sysfsRoot, selected.PhysicalPath);
  if (fresh.err) return std::move(*fresh.err);
  if (!(fresh.value == selected)) return base::Error(msg::kSelectedChanged);
  return {};
}

// Follows sysfs from the interface directory to its single HID device and on to that device's
// single hidraw node. Once the report descriptor has been read it is returned even beside an
// error, so a caller can still show it.
base::Partial<hidrawLocation> locateCandidateHidraw(System& system, const Family& family,
                                                          const DiscoveredCandidate& selected) {
  using Out = base::Partial<hidrawLocation>;
  const int n = family.HidrawInterface(selected);
  // For "1-2" and interface 0 this is the directory "1-2:1.0" inside the device directory.
  const std::string interfaceDir = joinPath(selected.SysfsPath, fmt::format("{}:1.{}", selected.PhysicalPath, n));
  auto entries = system.ReadDir(interfaceDir);
  if (!entries) return Out{{}, entries.error()};

  const DirEntry* hid = nullptr;
  int hidCount = 0;
  for (const DirEntry& e : *entries) {
    // The HID device may appear as a directory or as a link to one; plain attribute files are
    // skipped.
    if (!e.IsDir && e.Type != S_IFLNK) continue;
    if (e.Name == "power" || e.Name == "subsystem" || e.Name == "driver" || e.Name == "usbmisc" ||
        e.Name.starts_with("ep_")) {
      continue;
    }
    hid = &e;
    ++hidCount;
  }
  // With none or several there is no telling which one to use, so both are refused. After this
  // test hid is not null.
  if (hidCount != 1) return Out{{}, base::Errorf(msg::kOneHIDDevice, n)};
  const std::string hidDir = joinPath(interfaceDir, hid->Name);

  auto descriptor = system.ReadAttribute(joinPath(hidDir, "report_descriptor"), family.ReportDescriptorLimit());
  if (!descriptor) {
    return Out{{}, base::Wrap(descriptor.error(), base::Messagef(msg::kReadReportDescriptor, n))};
  }
  Out out;
  out.value.ReportDescriptor = std::move(*descriptor);
  if (!family.ReportMatches(out.value.ReportDescriptor)) {
    auto refusal = base::FillFields(family.ReportRefusal(), n);
    // Filling in the refusal text can itself fail, and then that error is reported in its place.
    out.err = refusal ? base::Error(std::move(*refusal)) : refusal.error();
    return out;
  }

  const std::string hidrawDir = joinPath(hidDir, "hidraw");
  auto nodes = system.ReadDir(hidrawDir);
  const DirEntry* node = nullptr;
  int nodeCount = 0;
  // A hidraw directory that cannot be listed counts as zero nodes and gets the same refusal as an
  // empty one.
  if (nodes) {
    for (const DirEntry& e : *nodes) {
      if (!e.Name.starts_with("hidraw")) continue;
      node = &e;
      ++nodeCount;
    }
  }
  if (nodeCount != 1) {
    out.err = base::Errorf(msg::kOneHidrawNode, n);
    return out;
  }
  auto dev = system.ReadAttribute(joinPath(joinPath(hidrawDir, node->Name), "dev"), kDevLimit);
  if (!dev) {
    out.err = dev.error();
    return out;
  }
  auto numbers = parseDevNumbers(std::string_view(reinterpret_cast<const char*>(dev->data()), dev->size()));
  if (!numbers) {
    out.err = numbers.error();
    return out;
  }
  out.value.Node = node->Name;
  out.value.Major = numbers->Major;
  out.value.Minor = numbers->Minor;
  return out;
}

// "240:3\n" gives major 240 and minor 3. Space around the text is trimmed but not around the
// colon, and a second colon is refused. Minor 0 is valid, major 0 is not.
base::Result<devNumbers> parseDevNumbers(std::string_view text) {
  const std::string trimmed = base::TrimSpace(text);
  const base::Error invalid(msg::kInvalidDevAttribute);
  auto colon = trimmed.find(':');
  if (colon == std::string::npos || trimmed.find(':', colon + 1) != std::string::npos) return invalid;
  auto major = parseDecimal<std::uint32_t>(std::string_view(trimmed).substr(0, colon));
  auto minor = parseDecimal<std::uint32_t>(std::string_view(trimmed).substr(colon + 1));
  if (!major || !minor || *major == 0) return invalid;
  return devNumbers{*major, *minor};
}

// Under the standard root the hidraw nodes lie in /dev itself, two levels above the USB nodes.
// With another root both kinds are looked up below that same root.
std::string hidrawRoot(const std::string& deviceRoot) {
  if (cleanPath(deviceRoot) == "/dev/bus/usb") return "/dev";
  return deviceRoot;
}

base::Result<> checkUSBNode(const struct ::stat& node, const DiscoveredCandidate& selected) {
  // Computed in a wide type so that large numbers cannot overflow before the range test. An
  // unpinned record with bus 0 and device 0 gives -129 and is refused. 0xFFFFF is the largest
  // 20-bit minor number.
  const long long m = (static_cast<long long>(selected.BusNumber) - 1) * 128 + (selected.DeviceNumber - 1);
  if (m < 0 || m > 0xFFFFF) return base::Error(msg::kUSBNumberOutOfRange);
  if (!S_ISCHR(node.st_mode) || major(node.st_rdev) != kUSBDeviceMajor ||
      minor(node.st_rdev) != static_cast<unsigned long long>(m)) {
    return base::Error(msg::kNotUSBNode);
  }
  return {};
}

// The expected numbers come from the dev attribute in sysfs, which ties the node under the device
// root to the HID device found there.
base::Result<> checkHidrawNode(std::uint32_t expectMajor, std::uint32_t expectMinor, const struct ::stat& node) {
  if (!S_ISCHR(node.st_mode) || major(node.st_rdev) != expectMajor || minor(node.st_rdev) != expectMinor) {
    return base::Error(msg::kNotHidrawNode);
  }
  return {};
}

// Both numbers are padded to three digits: bus 1, device 12 is "001/012".
std::string usbNodePath(const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  return joinPath(deviceRoot, fmt::format("{:03d}/{:03d}", selected.BusNumber, selected.DeviceNumber));
}

// The caller owns the returned descriptor, should run validateOpen on it and has to close it, also
// when that validation fails.
base::Result<openedNode> openUSBNode(System& system, const std::string& deviceRoot,
                                     const DiscoveredCandidate& selected) {
  return openNode(system, usbNodePath(deviceRoot, selected),
                  [&selected](const struct ::stat& st) { return checkUSBNode(st, selected); });
}

// Needs a location that locateCandidateHidraw returned without an error; otherwise the node name
// and numbers are not filled in.
base::Result<openedNode> openHidrawNode(System& system, const std::string& deviceRoot,
                                        const hidrawLocation& located) {
  return openNode(system, joinPath(hidrawRoot(deviceRoot), located.Node), [&located](const struct ::stat& st) {
    return checkHidrawNode(located.Major, located.Minor, st);
  });
}

base::Result<> validateOpen(System& system, const Family& family, const std::string& sysfsRoot,
                            const openedNode& node, const DiscoveredCandidate& selected) {
  return validateOpenedNode(
      system, family, sysfsRoot, node, selected,
      [&selected](const struct ::stat& st) { return checkUSBNode(st, selected); }, msg::kUSBNodeChanged);
}

// Takes no lock, so it can be repeated on a node that is already in use.
base::Result<> revalidateHidrawOpen(System& system, const Family& family, const std::string& sysfsRoot,
                                    const openedNode& node, std::uint32_t expectMajor, std::uint32_t expectMinor,
                                    const DiscoveredCandidate& selected) {
  return validateOpenedNode(
      system, family, sysfsRoot, node, selected,
      [&](const struct ::stat& st) { return checkHidrawNode(expectMajor, expectMinor, st); },
      msg::kHidrawNodeChanged);
}

base::Result<> validateHidrawOpen(System& system, const Family& family, const std::string& sysfsRoot,
                                  const openedNode& node, std::uint32_t expectMajor, std::uint32_t expectMinor,
                                  const DiscoveredCandidate& selected) {
  // The lock comes last, so a node that fails the checks is never locked. The descriptor stays
  // open on failure and remains the caller's to close.
  auto checked = revalidateHidrawOpen(system, family, sysfsRoot, node, expectMajor, expectMinor, selected);
  if (!checked) return checked;
  return base::NodeLocked(system.Lock(node.fd), base::kLockHidraw);
}

// Closes the descriptor whether or not err is set, and joins the two errors so that a failed close
// does not hide the earlier one.
std::optional<base::Error> closeNode(System& system, int fd, std::optional<base::Error> err) {
  auto closed = system.Close(fd);
  return base::Error::Join(std::move(err), base::ErrorOf(closed));
}

}  // namespace usb

#include "xfkey/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/message.h"
#include "base/text.h"
#include "usb/discovery.h"
#include "usb/probe_ops.h"
#include "usb/traced_ops.h"
#include "xfkey/identity.h"
#include "xfkey/messages.h"

namespace xfkey {

const char* const pinnedUSBDescriptor =
    "120110010000004088af886600010102030109027400040100a05a090400000103010100092111010001223e000705810308000109"
    "040100010301020009211001000122720007058203060001090402000103000000092110010001221900070583030400010904030002"
    "030000000921000100012222000705840340000107050403400001";

const char* const pinnedReportDescriptors[4] = {
    "05010906a101050719e029e7150025017501950881029501750881019503750105081901290391029505750191019506750826ff0005"
    "07190029918100c0",
    "05010902a1010901a10085010509190129031500250175019503810275059501810105010930093109381581257f750895038106c0c0"
    "05010902a1010901a10085020509190129031500250195037501810295017505810305010930093116000026ff7f36000046ff7f7510"
    "95028102c0c0",
    "050c0901a101850519002a3c021500263c02950175108100c0",
    "0600ff0901a101090215002600ff750895408106090215002600ff750895409106c0",
};

std::function<discoverFn> discoverDevices = discover;

bool discoverDevicesReplaced() {
  auto* target = discoverDevices.target<discoverFn*>();
  return target == nullptr || *target != &discover;
}

namespace {

using usb::joinPath;

// The largest a sysfs text attribute can be (one page), and the largest the
// "descriptors" attribute can be (a device descriptor and a configuration
// of the longest total length); report descriptors are far shorter. Nothing
// the kernel writes is refused, and a file that is not the kernel's costs
// no more than this to look at.
constexpr int kAttributeLimit = 4096;
constexpr int kDescriptorLimit = 18 + 65535;

// Discovery runs before every exchange, so it opens each device directory
// once and reads below it by relative paths: the kernel then resolves the
// bus link and the long device path once per device instead of once per
// attribute. Errors still name the full path.
struct place {
  int dirfd;              // an open directory, or AT_FDCWD to go by full paths
  std::string_view base;  // the directory's path
  std::string display(std::string_view relative) const { return joinPath(base, relative); }
  // The path handed to the kernel together with dirfd.
  std::string path(std::string_view relative) const {
    return dirfd == AT_FDCWD ? display(relative) : std::string(relative);
  }
};

// The calls under the shared bounded read, relative to the place; errors
// name the full path, which is built only for them. A directory is refused
// as reading one would be. A link in the last place is followed, as this
// discovery always has (the file it reaches must still be a regular one).
usb::attributeFileOps fileOpsAt(const place& at, const std::string& relative) {
  usb::attributeFileOps ops;
  ops.open = [&at, &relative](const std::string&, int flags) -> base::Result<int> {
    const int fd = ::openat(at.dirfd, at.path(relative).c_str(), flags & ~O_NOFOLLOW);
    if (fd < 0) return base::Error::FromErrno("open", at.display(relative), errno);
    return fd;
  };
  ops.fstat = [&at, &relative](int fd, struct ::stat& out) -> base::Result<> {
    if (::fstat(fd, &out) != 0) return base::Error::FromErrno("fstat", at.display(relative), errno);
    if (S_ISDIR(out.st_mode)) return base::Error::FromErrno("read", at.display(relative), EISDIR);
    return {};
  };
  // sysfs hands out an attribute whole, so a short read is its end; saying
  // so without asking the kernel again saves a call per attribute.
  ops.read = [&at, &relative, ended = false](int fd, std::span<std::uint8_t> buffer) mutable
      -> base::Result<std::size_t> {
    if (ended) return 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) {
        ended = static_cast<std::size_t>(n) < buffer.size();
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return base::Error::FromErrno("read", at.display(relative), errno);
    }
  };
  ops.close = [&at, &relative](int fd) -> base::Result<> {
    if (::close(fd) != 0) return base::Error::FromErrno("close", at.display(relative), errno);
    return {};
  };
  return ops;
}

// What discovery read, for a --verbose trace; these reads go straight to the
// system for speed, so they are traced here rather than in a record.
template <class T>
void traceRead(base::TraceKind kind, std::string subject, base::Bytes sent, const base::Result<T>& result,
               base::Bytes received) {
  base::Tracer* tracer = base::ActiveTracer();
  if (!tracer) return;
  base::TraceEvent event;
  event.Kind = kind;
  event.Subject = std::move(subject);
  event.Sent = std::move(sent);
  if (result) {
    event.Received = std::move(received);
  } else {
    event.FailureCode = result.error().SysCode();
    event.FailureText = result.error().Text();
  }
  tracer->Record(event);
}

// At most limit bytes of a regular file, opened without blocking, so that
// neither a FIFO nor a huge file in place of an attribute holds a run up.
base::Result<std::string> readFileAt(const place& at, const std::string& relative, int limit) {
  auto bytes = usb::boundedRead(fileOpsAt(at, relative), relative, limit);
  traceRead(base::TraceKind::sysfsRead, at.display(relative), usb::TraceNumber(static_cast<std::uint32_t>(limit)),
            bytes, bytes ? *bytes : base::Bytes{});
  if (!bytes) {
    // The read's own refusals carry no path; the calls' errors do.
    if (bytes.error().SysCode() == 0) return base::Wrap(bytes.error(), "read " + at.display(relative));
    return bytes.error();
  }
  return std::string(bytes->begin(), bytes->end());
}

struct directoryEntry {
  std::string name;
  unsigned char type;  // DT_* of the entry, DT_UNKNOWN where the file system does not say
};

base::Result<std::vector<directoryEntry>> readEntriesAt(const place& at, const std::string& relative) {
  int fd = ::openat(at.dirfd, at.path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno("open", at.display(relative), errno);
  std::vector<directoryEntry> entries;
  // getdents64 straight away: readdir's set-up would double the calls per
  // directory, and sysfs directories fit in one buffer.
  alignas(dirent64) char buffer[16384];
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return base::Error::FromErrno("readdirent", at.display(relative), code);
    }
    if (n == 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        entries.push_back({entry->d_name, entry->d_type});
      }
      offset += entry->d_reclen;
    }
  }
  ::close(fd);
  std::sort(entries.begin(), entries.end(),
            [](const directoryEntry& a, const directoryEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<std::vector<directoryEntry>> listEntriesAt(const place& at, const std::string& relative) {
  auto entries = readEntriesAt(at, relative);
  if (base::ActiveTracer()) {
    std::vector<usb::DirEntry> listed;
    if (entries) {
      for (const directoryEntry& e : *entries) {
        listed.push_back({e.name, e.type == DT_DIR, static_cast<std::uint32_t>(DTTOIF(e.type))});
      }
    }
    traceRead(base::TraceKind::sysfsList, at.display(relative), {}, entries, usb::DirEntryBytes(listed));
  }
  return entries;
}

// The paths directory/E/rest (relative to the place) that exist.
std::vector<std::string> matchChildrenAt(const place& at, const std::string& directory, std::string_view rest) {
  std::vector<std::string> matches;
  auto entries = listEntriesAt(at, directory);
  if (!entries) return matches;  // a missing directory matches nothing, as a glob would
  for (const directoryEntry& entry : *entries) {
    // A plain file has no children; sysfs directories are full of them.
    if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
    std::string path = joinPath(joinPath(directory, entry.name), rest);
    struct stat st;
    const bool exists = ::fstatat(at.dirfd, at.path(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (base::ActiveTracer()) {
      base::Result<> looked = exists ? base::Result<>{} : base::Result<>(base::Error::FromErrno("lstat", at.display(path), errno));
      traceRead(base::TraceKind::linkStat, at.display(path), {}, looked, exists ? usb::StatBytes(st) : base::Bytes{});
    }
    if (exists) matches.push_back(std::move(path));
  }
  return matches;
}

std::string readAttributeAt(const place& at, const std::string& relative) {
  auto content = readFileAt(at, relative, kAttributeLimit);
  if (!content) return "";
  return base::TrimSpace(*content);
}

base::Partial<std::string> matchDescriptorAt(const place& at, const std::string& relative,
                                                   std::string_view expectedHex) {
  auto content = readFileAt(at, relative, kDescriptorLimit);
  if (!content) return {"", content.error()};
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
  std::string hex = base::HexEncode(bytes);
  auto expected = base::HexDecode(expectedHex);
  if (!expected) return {hex, expected.error()};
  if (!std::ranges::equal(bytes, *expected)) return {hex, base::Error(msg::kDescriptorDiffers)};
  return {hex, std::nullopt};
}

constexpr place kCurrent{AT_FDCWD, ""};

}  // namespace

base::Result<std::string> readFile(const std::string& path) { return readFileAt(kCurrent, path, kDescriptorLimit); }

base::Result<std::vector<std::string>> listDirectory(const std::string& directory) {
  auto entries = listEntriesAt(kCurrent, directory);
  if (!entries) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (directoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::vector<std::string> matchChildren(const std::string& directory, std::string_view rest) {
  return matchChildrenAt(kCurrent, directory, rest);
}

std::string readAttribute(const std::string& directory, const std::string& name) {
  return readAttributeAt(kCurrent, joinPath(directory, name));
}

base::Partial<std::string> matchDescriptor(const std::string& path, std::string_view expectedHex) {
  return matchDescriptorAt(kCurrent, path, expectedHex);
}

namespace {

// The stat of the node (links followed) that later checks compare with.
void statNode(NodeMetadata& node) {
  struct stat st;
  const bool found = ::stat(node.Path.c_str(), &st) == 0;
  const int code = errno;
  if (base::ActiveTracer()) {
    base::Result<> looked = found ? base::Result<>{} : base::Result<>(base::Error::FromErrno("stat", node.Path, code));
    traceRead(base::TraceKind::pathStat, node.Path, {}, looked, found ? usb::StatBytes(st) : base::Bytes{});
  }
  if (!found) {
    node.Error = base::Error::FromErrno("stat", node.Path, code).Text();
    return;
  }
  node.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_rdev)};
  node.Mode = fmt::format("{:o}", st.st_mode);
  node.UID = st.st_uid;
  node.GID = st.st_gid;
}

// The vendor interface's hidraw node, found below its HID device directory.
void findVendorNode(Candidate& candidate, const place& device, const std::string& hidDirectory,
                    const std::string& devRoot) {
  std::vector<std::string> nodes;
  if (auto entries = listEntriesAt(device, joinPath(hidDirectory, "hidraw"))) {
    for (const directoryEntry& entry : *entries) {
      if (entry.name.starts_with("hidraw")) nodes.push_back(entry.name);
    }
  }
  if (nodes.size() != 1) {
    candidate.Reasons.emplace_back(msg::kOneHidraw);
    return;
  }
  candidate.VendorNode.Path = joinPath(devRoot, nodes.front());
  statNode(candidate.VendorNode);
}

void examineInterface(Candidate& candidate, const place& device, int n, const std::string& devRoot) {
  std::string interface = candidate.PhysicalPath + ":1." + std::to_string(n);
  if (readAttributeAt(device, joinPath(interface, "bInterfaceNumber")) != fmt::format("{:02x}", n)) {
    candidate.Reasons.push_back(base::Messagef(msg::kInterfaceNumber, n));
  }
  std::vector<std::string> descriptors = matchChildrenAt(device, interface, "report_descriptor");
  if (descriptors.size() != 1) {
    candidate.Reasons.push_back(base::Messagef(msg::kOneReportDescriptor, n));
    return;
  }
  auto [hex, err] = matchDescriptorAt(device, descriptors.front(), pinnedReportDescriptors[n]);
  candidate.Reports[static_cast<std::size_t>(n)] = std::move(hex);
  if (err) candidate.Reasons.push_back(base::Messagef(msg::kInterfaceReason, n, err->Text()));
  if (n == kVendorInterface) {
    const std::string& file = descriptors.front();
    findVendorNode(candidate, device, file.substr(0, file.rfind('/')), devRoot);
  }
}

// Every check of one af88:6688 device, below its open directory.
Candidate examineDevice(const place& device, const std::string& entry, const std::string& devRoot) {
  Candidate candidate;
  candidate.PhysicalPath = entry;
  candidate.SysfsPath = std::string(device.base);
  candidate.Revision = readAttributeAt(device, "bcdDevice");
  if (candidate.Revision != kRevision) candidate.Reasons.emplace_back(msg::kRevision);

  auto [hex, err] = matchDescriptorAt(device, "descriptors", pinnedUSBDescriptor);
  candidate.USBDescriptor = std::move(hex);
  if (err) candidate.Reasons.push_back(err->Text());

  for (int n = 0; n < 4; ++n) examineInterface(candidate, device, n, devRoot);
  candidate.Compatible = candidate.Reasons.empty();
  return candidate;
}

// A directory opened for relative reads, or its full path when it cannot be
// opened: then every check fails on its own, with its own message.
class openedPlace {
 public:
  openedPlace(const place& parent, const std::string& relative, std::string path)
      : path_(std::move(path)),
        fd_(::openat(parent.dirfd, parent.path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~openedPlace() {
    if (fd_ >= 0) ::close(fd_);
  }
  openedPlace(const openedPlace&) = delete;
  openedPlace& operator=(const openedPlace&) = delete;
  place at() const { return {fd_ >= 0 ? fd_ : AT_FDCWD, path_}; }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

base::Result<std::vector<Candidate>> discover(const std::string& sysfsRoot, const std::string& devRoot) {
  auto entries = listEntriesAt(kCurrent, sysfsRoot);
  if (!entries) return entries.error();
  openedPlace rootDirectory(kCurrent, sysfsRoot, sysfsRoot);
  const place root = rootDirectory.at();
  std::vector<Candidate> candidates;
  for (const directoryEntry& entry : *entries) {
    if (readAttributeAt(root, joinPath(entry.name, "idVendor")) != fmt::format("{:04x}", kVendorID) ||
        readAttributeAt(root, joinPath(entry.name, "idProduct")) != fmt::format("{:04x}", kProductID)) {
      continue;
    }
    openedPlace device(root, entry.name, joinPath(sysfsRoot, entry.name));
    candidates.push_back(examineDevice(device.at(), entry.name, devRoot));
  }
  return candidates;
}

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
  return *taken;
}

base::Result<Candidate> revalidateCandidateAt(const std::string& sysfsRoot, const std::string& devRoot,
                                              const Candidate& candidate) {
  auto list = discover(sysfsRoot, devRoot);
  if (!list) return list.error();
  auto selected = selectCandidate(*list, candidate.PhysicalPath);
  if (!selected) return selected.error();
  if (!sameCandidate(*selected, candidate)) return base::Error(msg::kCandidateChanged);
  return selected;
}

base::Result<Candidate> revalidateCandidate(const Candidate& candidate) {
  return revalidateCandidateAt(kSysfsRoot, kDevRoot, candidate);
}

}  // namespace xfkey

#include "xfkey/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"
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

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno("open", path, errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return base::Error::FromErrno("read", path, code);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

base::Result<std::vector<std::string>> listDirectory(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return base::Error::FromErrno("open", directory, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return base::Error::FromErrno("readdirent", directory, code);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> matchChildren(const std::string& directory, std::string_view rest) {
  std::vector<std::string> matches;
  auto names = listDirectory(directory);
  if (!names) return matches;  // a missing directory matches nothing, as a glob would
  for (const std::string& name : *names) {
    std::string path = joinPath(joinPath(directory, name), rest);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) matches.push_back(std::move(path));
  }
  return matches;
}

std::string readAttribute(const std::string& directory, const std::string& name) {
  auto content = readFile(joinPath(directory, name));
  if (!content) return "";
  return base::TrimSpace(*content);
}

base::ValueAndError<std::string> matchDescriptor(const std::string& path, std::string_view expectedHex) {
  auto content = readFile(path);
  if (!content) return {"", content.error()};
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
  std::string hex = base::HexEncode(bytes);
  auto expected = base::HexDecode(expectedHex);
  if (!expected) return {hex, expected.error()};
  if (!std::ranges::equal(bytes, *expected)) return {hex, base::Error(msg::kDescriptorDiffers)};
  return {hex, std::nullopt};
}

namespace {

// The stat of the node (links followed) that later checks compare with.
void statNode(NodeMetadata& node) {
  struct stat st;
  if (::stat(node.Path.c_str(), &st) != 0) {
    node.Error = base::Error::FromErrno("stat", node.Path, errno).Text();
    return;
  }
  node.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_rdev)};
  node.Mode = fmt::format("{:o}", st.st_mode);
  node.UID = st.st_uid;
  node.GID = st.st_gid;
}

// The vendor interface's hidraw node, found below its HID device directory.
void findVendorNode(Candidate& candidate, const std::string& hidDirectory, const std::string& devRoot) {
  std::vector<std::string> nodes;
  if (auto names = listDirectory(joinPath(hidDirectory, "hidraw"))) {
    for (const std::string& name : *names) {
      if (name.starts_with("hidraw")) nodes.push_back(name);
    }
  }
  if (nodes.size() != 1) {
    candidate.Reasons.emplace_back(msg::kOneHidraw);
    return;
  }
  candidate.VendorNode.Path = joinPath(devRoot, nodes.front());
  statNode(candidate.VendorNode);
}

void examineInterface(Candidate& candidate, int n, const std::string& devRoot) {
  std::string interface = candidate.SysfsPath + "/" + candidate.PhysicalPath + ":1." + std::to_string(n);
  if (readAttribute(interface, "bInterfaceNumber") != fmt::format("{:02x}", n)) {
    candidate.Reasons.push_back(fmt::format(msg::kInterfaceNumber, n));
  }
  std::vector<std::string> descriptors = matchChildren(interface, "report_descriptor");
  if (descriptors.size() != 1) {
    candidate.Reasons.push_back(fmt::format(msg::kOneReportDescriptor, n));
    return;
  }
  auto [hex, err] = matchDescriptor(descriptors.front(), pinnedReportDescriptors[n]);
  candidate.Reports[static_cast<std::size_t>(n)] = std::move(hex);
  if (err) candidate.Reasons.push_back(fmt::format(msg::kInterfaceReason, n, err->Text()));
  if (n == 3) {
    const std::string& file = descriptors.front();
    findVendorNode(candidate, file.substr(0, file.rfind('/')), devRoot);
  }
}

}  // namespace

base::Result<std::vector<Candidate>> discover(const std::string& sysfsRoot, const std::string& devRoot) {
  auto entries = listDirectory(sysfsRoot);
  if (!entries) return entries.error();
  std::vector<Candidate> candidates;
  for (const std::string& entry : *entries) {
    std::string device = joinPath(sysfsRoot, entry);
    if (readAttribute(device, "idVendor") != "af88" || readAttribute(device, "idProduct") != "6688") continue;

    Candidate candidate;
    candidate.PhysicalPath = entry;
    candidate.SysfsPath = device;
    candidate.Revision = readAttribute(device, "bcdDevice");
    if (candidate.Revision != "0100") candidate.Reasons.emplace_back(msg::kRevision);

    auto [hex, err] = matchDescriptor(joinPath(device, "descriptors"), pinnedUSBDescriptor);
    candidate.USBDescriptor = std::move(hex);
    if (err) candidate.Reasons.push_back(err->Text());

    for (int n = 0; n < 4; ++n) examineInterface(candidate, n, devRoot);

    candidate.Compatible = candidate.Reasons.empty();
    candidates.push_back(std::move(candidate));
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
  if (taken == nullptr) return base::Error(fmt::format(msg::kNoCompatible, base::Quote(physicalPath)));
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

#include "cli/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/message.h"

namespace cli {

namespace {

constexpr std::string_view kNoDevice = "no compatible device found";
constexpr std::string_view kNoCommandCode = "no command code for the device at USB path {}";
constexpr std::string_view kNoSuchDevice = "device {} not found ({} compatible device(s) connected)";
constexpr std::string_view kNoDeviceAtPath = "no compatible device at USB path {} ({} compatible device(s) connected)";
constexpr std::string_view kSeveralDevices = "multiple compatible devices connected; specify --device <N>:";
constexpr std::string_view kDeviceListed = "\n  --device {}  {} (USB path {})";

constexpr std::size_t kFamilies = std::tuple_size_v<familyCommands>;

std::vector<std::string_view> pathFields(std::string_view path) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '-' || path[i] == '.') {
      if (i > start) fields.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

bool isDecimal(std::string_view field) {
  return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two decimal texts by value without overflowing: leading zeros
// dropped, then length, then digits.
int compareDecimal(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

base::Error missingCode(const deviceEntry& entry) { return base::Errorf(kNoCommandCode, entry.PhysicalPath); }

// Appends the devices of family I and of every family after it.
template <std::size_t I = 0>
base::Result<> gatherFrom(const familyCommands& families, deviceAccess& access, std::vector<deviceEntry>& list) {
  if constexpr (I < kFamilies) {
    const auto& code = std::get<I>(families);
    if (code.discover) {
      auto found = code.discover(access);
      if (!found) return found.error();
      for (auto& candidate : *found) {
        std::string path = candidate.PhysicalPath;
        std::string product = code.productName ? code.productName(candidate) : std::string();
        list.push_back({std::move(path), std::move(product), deviceCandidate(std::in_place_index<I>, std::move(candidate))});
      }
    }
    return gatherFrom<I + 1>(families, access, list);
  } else {
    return {};
  }
}

// Calls fn with the entry's family code and candidate.
template <std::size_t I = 0, class Fn>
base::Result<> withFamily(const deviceEntry& entry, const familyCommands& families, Fn&& fn) {
  if constexpr (I < kFamilies) {
    if (entry.Candidate.index() == I) return fn(std::get<I>(families), std::get<I>(entry.Candidate));
    return withFamily<I + 1>(entry, families, std::forward<Fn>(fn));
  } else {
    return missingCode(entry);
  }
}

}  // namespace

int comparePhysicalPath(std::string_view a, std::string_view b) {
  std::vector<std::string_view> fa = pathFields(a);
  std::vector<std::string_view> fb = pathFields(b);
  for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
    bool da = isDecimal(fa[i]);
    bool db = isDecimal(fb[i]);
    if (da && db) {
      if (int c = compareDecimal(fa[i], fb[i])) return c;
    } else if (da != db) {
      return da ? -1 : 1;
    }
    if (int c = compareBytes(fa[i], fb[i])) return c;
  }
  if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
  return compareBytes(a, b);
}

base::Result<std::vector<deviceEntry>> gatherDevices(const familyCommands& families, deviceAccess& access) {
  std::vector<deviceEntry> list;
  if (base::Result<> gathered = gatherFrom(families, access, list); !gathered) return gathered.error();
  std::stable_sort(list.begin(), list.end(), [](const deviceEntry& a, const deviceEntry& b) {
    return comparePhysicalPath(a.PhysicalPath, b.PhysicalPath) < 0;
  });
  return list;
}

base::Result<selectedDevice> selectDeviceAtPath(const std::vector<deviceEntry>& list, std::string_view path) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].PhysicalPath == path) return selectedDevice{static_cast<int>(i + 1), list[i]};
  }
  return base::Errorf(kNoDeviceAtPath, path, list.size());
}

base::Result<selectedDevice> selectWriteDevice(const std::vector<deviceEntry>& list, const publicCommand& cmd) {
  if (!cmd.devicePath.empty()) return selectDeviceAtPath(list, cmd.devicePath);
  if (cmd.device > 0) {
    if (static_cast<std::size_t>(cmd.device) > list.size()) return base::Errorf(kNoSuchDevice, cmd.device, list.size());
    return selectedDevice{cmd.device, list[static_cast<std::size_t>(cmd.device - 1)]};
  }
  if (list.size() == 1) return selectedDevice{1, list.front()};
  std::string message(kSeveralDevices);
  for (std::size_t i = 0; i < list.size(); ++i) {
    message += base::Messagef(kDeviceListed, i + 1, escapeHuman(list[i].Product), list[i].PhysicalPath);
  }
  return base::Error(std::move(message));
}

base::Result<> runReadAll(const std::vector<deviceEntry>& list, const publicCommand& cmd, const human& out,
                          deviceAccess& access, const familyCommands& families) {
  std::vector<base::Error> failures;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const deviceEntry& entry = list[i];
    const int n = static_cast<int>(i + 1);
    if (i > 0) out.write("\n");
    base::Result<> result = withFamily(entry, families, [&](const auto& code, const auto& candidate) {
      if (!code.runCard) return base::Result<>(missingCode(entry));
      return code.runCard(cmd, n, out, candidate, access);
    });
    if (!result) failures.push_back(result.error());
  }
  if (out.err()) failures.push_back(*out.err());
  if (std::optional<base::Error> joined = base::Error::Join(std::move(failures))) return *joined;
  return {};
}

base::Result<> run(const publicCommand& cmd, const Streams& streams, deviceAccess& access,
                   const familyCommands& families) {
  human out = newHuman(streams.out);
  auto list = gatherDevices(families, access);
  if (!list) return list.error();
  if (list->empty()) return base::Error(std::string(kNoDevice));

  if (cmd.isReadOnly()) return runReadAll(*list, cmd, out, access, families);

  auto chosen = selectWriteDevice(*list, cmd);
  if (!chosen) return chosen.error();
  const deviceEntry& entry = chosen->entry;
  return withFamily(entry, families, [&](const auto& code, const auto& candidate) -> base::Result<> {
    if (!code.checkCapabilities) return missingCode(entry);
    if (auto refused = code.checkCapabilities(cmd, candidate); !refused) return refused;
    const auto& runCommand = cmd.command == commandWord::firmware ? code.runFirmware : code.runWrite;
    if (!runCommand) return missingCode(entry);
    return runCommand(cmd, chosen->number, out, candidate, access);
  });
}

}  // namespace cli

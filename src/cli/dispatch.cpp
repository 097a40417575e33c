#include "cli/dispatch.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/message.h"
#include "cli/check.h"
#include "cli/commands.h"
#include "cli/entry.h"
#include "cli/layout.h"
#include "cli/outcome.h"

namespace cli {

namespace {

constexpr std::string_view kNoDevice = "no compatible device found";
constexpr std::string_view kNoFirmware = "no firmware updates for the device at USB path {}";
constexpr std::string_view kNoSuchDevice = "device {} not found ({} compatible device(s) connected)";
constexpr std::string_view kNoDeviceAtPath = "no compatible device at USB path {} ({} compatible device(s) connected)";
constexpr std::string_view kSeveralDevices = "multiple compatible devices connected; specify --device <N>:";
constexpr std::string_view kDeviceListed = "\n  --device {}  {} (USB path {})";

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

// A layout's text, from standard input for "-".
base::Result<std::string> readLayout(const std::string& name, int in) {
  const bool standardInput = name == "-";
  const int fd = standardInput ? in : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno("open", name, errno);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      if (!standardInput) ::close(fd);
      return base::Error::FromErrno("read", name, code);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!standardInput) ::close(fd);
  return text;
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

base::Result<std::vector<deviceEntry>> gatherDevices(const pad::Registry& drivers) {
  std::vector<deviceEntry> list;
  for (const auto& driver : drivers) {
    auto found = driver->Discover();
    if (!found) return found.error();
    for (pad::Device& device : *found) list.push_back({std::move(device), driver.get()});
  }
  std::stable_sort(list.begin(), list.end(), [](const deviceEntry& a, const deviceEntry& b) {
    return comparePhysicalPath(a.Device.PhysicalPath, b.Device.PhysicalPath) < 0;
  });
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Device.Number = static_cast<int>(i + 1);
  return list;
}

base::Result<const deviceEntry*> selectDeviceAtPath(const std::vector<deviceEntry>& list, std::string_view path) {
  for (const deviceEntry& entry : list) {
    if (entry.Device.PhysicalPath == path) return &entry;
  }
  return base::Errorf(kNoDeviceAtPath, path, list.size());
}

base::Result<const deviceEntry*> selectWriteDevice(const std::vector<deviceEntry>& list, const publicCommand& cmd) {
  if (!cmd.devicePath.empty()) return selectDeviceAtPath(list, cmd.devicePath);
  if (cmd.device > 0) {
    if (static_cast<std::size_t>(cmd.device) > list.size()) return base::Errorf(kNoSuchDevice, cmd.device, list.size());
    return &list[static_cast<std::size_t>(cmd.device - 1)];
  }
  if (list.size() == 1) return &list.front();
  std::string message(kSeveralDevices);
  for (std::size_t i = 0; i < list.size(); ++i) {
    message += base::Messagef(kDeviceListed, i + 1, escapeHuman(list[i].Device.Product), list[i].Device.PhysicalPath);
  }
  return base::Error(std::move(message));
}

base::Result<> runReadAll(const std::vector<deviceEntry>& list, const human& out) {
  std::vector<base::Error> failures;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.write("\n");
    base::Result<> result = runCard(out, *list[i].Driver, list[i].Device);
    if (!result) failures.push_back(result.error());
  }
  if (out.err()) failures.push_back(*out.err());
  if (std::optional<base::Error> joined = base::Error::Join(std::move(failures))) return *joined;
  return {};
}

base::Result<> run(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers) {
  human out = newHuman(streams.out);
  std::vector<layoutLine> layout;
  if (cmd.command == commandWord::apply) {
    // The whole layout is read and parsed before any device is looked for.
    base::Result<std::string> text = readLayout(cmd.layoutFile, streams.in);
    if (!text) return text.error();
    base::Result<std::vector<layoutLine>> lines = parseLayout(*text, cmd.layoutFile == "-" ? "-" : cmd.layoutFile);
    if (!lines) return CLIError(lines.error(), kStatusRefused);
    layout = std::move(*lines);
  }
  auto list = gatherDevices(drivers);
  if (!list) return list.error();
  if (list->empty()) return base::Error(std::string(kNoDevice));

  if (cmd.isReadOnly()) return runReadAll(*list, out);

  auto chosen = selectWriteDevice(*list, cmd);
  if (!chosen) return chosen.error();
  const deviceEntry& entry = **chosen;
  pad::Driver& driver = *entry.Driver;
  if (cmd.command == commandWord::exportLayout) return runExport(out, driver, entry.Device);
  if (cmd.command == commandWord::apply) {
    if (auto refused = checkLayout(cmd.layoutFile, layout, driver.LimitsOf(entry.Device)); !refused) return refused;
    return endHeldSignal(runApply(layout, cmd.dryRun, out, driver, entry.Device), out);
  }
  if (auto refused = checkCapabilities(cmd, driver.LimitsOf(entry.Device)); !refused) return refused;
  if (cmd.command != commandWord::firmware) return endHeldSignal(runWrite(cmd, out, driver, entry.Device), out);
  pad::Firmware* firmware = driver.Firmware();
  if (!firmware) return base::Errorf(kNoFirmware, entry.Device.PhysicalPath);
  return endHeldSignal(runFirmware(cmd, out, driver, *firmware, entry.Device), out);
}

}  // namespace cli

#include "cli/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace cli {

namespace {

constexpr std::string_view kNoDevice = "no compatible device found";
constexpr std::string_view kNoCommandCode = "no command code for the device at USB path %s";

xfkey::Candidate unifiedEntry(const usb::DiscoveredCandidate& c, std::string product) {
  xfkey::Candidate entry;
  entry.PhysicalPath = c.PhysicalPath;
  entry.Product = std::move(product);
  entry.Compatible = true;
  entry.VendorNode.Path = fmt::format("{}/{:03d}/{:03d}", kUSBFSRoot, c.BusNumber, c.DeviceNumber);
  return entry;
}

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

std::string productOf(const xfkey::Candidate& entry) {
  return entry.Product.empty() ? std::string(kXFKEYProduct) : entry.Product;
}

base::Error missingCode(const xfkey::Candidate& entry) {
  return base::Error(fmt::format(fmt::runtime(std::string(kNoCommandCode)), entry.PhysicalPath));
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

std::vector<xfkey::Candidate> compatibleCandidates(std::vector<xfkey::Candidate> list) {
  std::erase_if(list, [](const xfkey::Candidate& c) { return !c.Compatible; });
  std::sort(list.begin(), list.end(), [](const xfkey::Candidate& a, const xfkey::Candidate& b) {
    return comparePhysicalPath(a.PhysicalPath, b.PhysicalPath) < 0;
  });
  return list;
}

base::Result<selectedDevice> selectWriteDevice(const std::vector<xfkey::Candidate>& list, const publicCommand& cmd) {
  if (cmd.device > 0) {
    if (static_cast<std::size_t>(cmd.device) > list.size()) {
      return base::Error(
          fmt::format("device {} not found ({} compatible device(s) connected)", cmd.device, list.size()));
    }
    return selectedDevice{cmd.device, list[static_cast<std::size_t>(cmd.device - 1)]};
  }
  if (list.size() == 1) return selectedDevice{1, list.front()};
  std::string message = "multiple compatible devices connected; specify --device <N>:";
  for (std::size_t i = 0; i < list.size(); ++i) {
    message += fmt::format("\n  --device {}  {} (USB path {})", i + 1, productOf(list[i]), list[i].PhysicalPath);
  }
  return base::Error(std::move(message));
}

base::Result<> runReadAll(const std::vector<xfkey::Candidate>& list, const ch57Map& ch57Devices,
                          const sayoMap& sayoDevices, const publicCommand& cmd, const human& out,
                          deviceAccess& access, const familyCommands& families) {
  std::vector<base::Error> failures;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const xfkey::Candidate& entry = list[i];
    int n = static_cast<int>(i + 1);
    if (i > 0) out.write("\n");
    base::Result<> result;
    if (auto s = sayoDevices.find(entry.PhysicalPath); s != sayoDevices.end()) {
      result = families.runSayoSelected ? families.runSayoSelected(cmd, n, out, s->second, access)
                                        : base::Result<>(missingCode(entry));
    } else if (auto c = ch57Devices.find(entry.PhysicalPath); c != ch57Devices.end()) {
      result = families.runCH57Selected ? families.runCH57Selected(cmd, n, out, c->second, access)
                                        : base::Result<>(missingCode(entry));
    } else {
      result = families.runXFKEYSelected ? families.runXFKEYSelected(n, out, cmd, entry, access)
                                         : base::Result<>(missingCode(entry));
    }
    if (!result) failures.push_back(result.error());
  }
  if (out.err()) failures.push_back(*out.err());
  if (std::optional<base::Error> joined = base::Error::Join(std::move(failures))) return *joined;
  return {};
}

base::Result<> run(const publicCommand& cmd, const Streams& streams, deviceAccess& access,
                   const familyCommands& families) {
  human out = newHuman(streams.out);

  std::vector<xfkey::Candidate> all;
  ch57Map ch57Devices;
  sayoMap sayoDevices;
  if (access.discoverXFKEY) {
    auto found = access.discoverXFKEY();
    if (!found) return found.error();
    all = std::move(*found);
  }
  if (access.discoverCH57) {
    auto found = access.discoverCH57(kUSBSysfsRoot);
    if (!found) return found.error();
    for (ch57::DiscoveredCandidate& c : *found) {
      std::string product = families.ch57ProductName ? families.ch57ProductName(c) : c.ProductName;
      all.push_back(unifiedEntry(c, std::move(product)));
      ch57Devices.insert_or_assign(c.PhysicalPath, std::move(c));
    }
  }
  if (access.discoverSayo) {
    auto found = access.discoverSayo(kUSBSysfsRoot);
    if (!found) return found.error();
    for (sayo::DiscoveredCandidate& c : *found) {
      std::string product = families.sayoProductName ? families.sayoProductName(c) : c.ProductName;
      all.push_back(unifiedEntry(c, std::move(product)));
      sayoDevices.insert_or_assign(c.PhysicalPath, std::move(c));
    }
  }

  std::vector<xfkey::Candidate> list = compatibleCandidates(std::move(all));
  if (list.empty()) return base::Error(std::string(kNoDevice));

  if (cmd.isReadOnly()) return runReadAll(list, ch57Devices, sayoDevices, cmd, out, access, families);

  auto chosen = selectWriteDevice(list, cmd);
  if (!chosen) return chosen.error();
  const int n = chosen->number;
  const xfkey::Candidate& entry = chosen->entry;

  if (auto s = sayoDevices.find(entry.PhysicalPath); s != sayoDevices.end()) {
    if (!families.checkSayoCapabilitiesFor) return missingCode(entry);
    if (auto refused = families.checkSayoCapabilitiesFor(cmd, s->second); !refused) return refused;
    const familyCommands::sayoRun& code = cmd.command == "firmware" ? families.runSayoFirmware : families.runSayoWrite;
    if (!code) return missingCode(entry);
    return code(cmd, n, out, s->second, access);
  }
  if (auto c = ch57Devices.find(entry.PhysicalPath); c != ch57Devices.end()) {
    if (!families.checkCH57CapabilitiesFor || !families.runCH57Write) return missingCode(entry);
    if (auto refused = families.checkCH57CapabilitiesFor(cmd, c->second); !refused) return refused;
    return families.runCH57Write(cmd, n, out, c->second, access);
  }
  if (!families.checkXFKEYCapabilities || !families.runXFKEYSelected) return missingCode(entry);
  if (auto refused = families.checkXFKEYCapabilities(cmd); !refused) return refused;
  return families.runXFKEYSelected(n, out, cmd, entry, access);
}

}  // namespace cli

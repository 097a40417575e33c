// The sysfs attributes that pin a USB device: a decimal attribute is taken
// only as plain digits (one line end allowed) within its range, and a dev
// attribute only as MAJOR:MINOR, which then prints back as it was read; the
// vendor scan names a device only for a whole device descriptor of a vendor
// asked for, with the ids that descriptor holds.
#include <fmt/format.h>

#include "fuzz.h"
#include "base/bytes.h"
#include "usb/discovery.h"
#include "usb/vendors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const int maximum = 1 + in.byte() * 8;
  const auto rest = in.rest();
  const base::Bytes content(rest.begin(), rest.end());

  usb::probeOps ops;
  ops.readProbeFile = [&content](const std::string&, int limit) -> base::Result<base::Bytes> {
    if (content.size() > static_cast<std::size_t>(limit)) return base::Error("attribute too long");
    return content;
  };
  if (auto value = usb::number(ops, "/sys/bus/usb/devices/1-2", "busnum", maximum)) {
    fuzz::require(*value >= 1 && *value <= maximum, "number out of range");
    std::string_view digits = fuzz::text(content.data(), content.size());
    if (digits.ends_with('\n')) digits.remove_suffix(1);
    // Leading zeros are the only other form accepted.
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    fuzz::require(digits == std::to_string(*value), "number accepted in a strange form", digits);
  }

  const std::string_view dev = fuzz::text(rest.data(), rest.size());
  if (auto numbers = usb::parseDevNumbers(dev)) {
    fuzz::require(numbers->Major != 0, "major 0 accepted");
    const std::string trimmed = base::TrimSpace(dev);
    const std::string printed = fmt::format("{}:{}", numbers->Major, numbers->Minor);
    auto plain = [](std::string_view part) {
      while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
      return std::string(part);
    };
    const std::size_t colon = trimmed.find(':');
    const std::string canonical =
        plain(std::string_view(trimmed).substr(0, colon)) + ":" + plain(std::string_view(trimmed).substr(colon + 1));
    fuzz::require(canonical == printed, "dev attribute accepted in a strange form", trimmed);
  }

  ops.readDir = [](const std::string&) -> base::Result<std::vector<usb::DirEntry>> {
    return std::vector<usb::DirEntry>{{"usb1", true, 0}, {"1-2", true, 0}, {"1-2:1.0", true, 0}};
  };
  const std::uint16_t asked = static_cast<std::uint16_t>(maximum);
  if (auto seen = usb::scanVendors(ops, "/sys/bus/usb/devices", {asked, 0x1189})) {
    fuzz::require(seen->size() <= 1, "a device named twice or an interface named");
    if (!seen->empty()) {
      const usb::vendorDevice& d = seen->front();
      fuzz::require(content.size() >= 18 && content[0] == 18 && content[1] == 1, "no device descriptor");
      fuzz::require(d.PhysicalPath == "1-2" && d.VID == base::LittleEndian16(content, 8) &&
                        d.PID == base::LittleEndian16(content, 10) && (d.VID == asked || d.VID == 0x1189),
                    "ids not the descriptor's");
    }
  }
  return 0;
}

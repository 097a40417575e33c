// The sysfs attributes that pin a USB device: a decimal attribute is taken
// only as plain digits (one line end allowed) within its range, and a dev
// attribute only as MAJOR:MINOR, which then prints back as it was read; the
// vendor scan names a device only for a whole device descriptor of a vendor
// asked for, with the ids that descriptor holds.
#include <fmt/format.h>

#include "fuzz.h"
#include "base/bytes.h"
#include "base/text.h"
#include "usb/discovery.h"
#include "usb/vendors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const int maximum = 1 + in.byte() * 8;
  const auto rest = in.rest();
  const base::Bytes content(rest.begin(), rest.end());

  if (auto value = usb::parseNumber(content, "busnum", maximum)) {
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

  const std::uint16_t asked = static_cast<std::uint16_t>(maximum);
  if (const std::optional<usb::vendorDevice> d = usb::vendorDeviceOf("1-2", content, {asked, 0x1189})) {
    fuzz::require(content.size() >= 18 && content[0] == 18 && content[1] == 1, "no device descriptor");
    fuzz::require(d->PhysicalPath == "1-2" && d->VID == base::LittleEndian16(content, 8) &&
                      d->PID == base::LittleEndian16(content, 10) && (d->VID == asked || d->VID == 0x1189),
                  "ids not the descriptor's");
  }
  return 0;
}

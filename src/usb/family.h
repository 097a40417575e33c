// What differs between the USB families that share the discovery mechanism:
// how many interfaces the header check accepts, the structure predicate and
// its refusal, what the product name decides, which hidraw interface carries
// the family's protocol and how its report descriptor is recognised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "usb/candidate.h"

namespace usb {

// The descriptor walk's working record of one interface; the structure
// predicates read the full endpoint list, not only the first endpoint.
struct interfaceRecord {
  CandidateInterface Interface;
  int ExpectedEndpoints = 0;
  bool HIDSeen = false;
  std::vector<CandidateEndpoint> Endpoints;
  bool operator==(const interfaceRecord&) const = default;
};

using interfaceRecords = std::array<interfaceRecord, 4>;

class Family {
 public:
  virtual ~Family() = default;

  // Whether the family has devices of this vendor at all; discovery looks no
  // further at a device of any other.
  virtual bool Serves(std::uint16_t vid) const = 0;
  // Least bNumInterfaces the descriptor header check accepts (at most 4).
  virtual int LeastInterfaces() const = 0;
  // The number of the family's vendor interface (0 for a family that has
  // none), or nothing to refuse the device.
  virtual std::optional<std::uint8_t> Structure(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                                                const interfaceRecords& records) const = 0;
  // The refusal when the header, the walk or Structure says no.
  virtual std::string_view StructureRefusal() const = 0;

  // Runs once the product name is read, with the matched candidate and its
  // ProductName filled: an error refuses the device (discovery passes it
  // over); it may also set family fields such as Bootloader. By default a
  // device of any name is the family's.
  virtual base::Result<> ProductRule(DiscoveredCandidate& candidate) const {
    (void)candidate;
    return {};
  }

  // The interface whose hidraw node carries the family's protocol.
  virtual int HidrawInterface(const DiscoveredCandidate& candidate) const = 0;
  // Byte limit of the report_descriptor read.
  virtual int ReportDescriptorLimit() const = 0;
  virtual bool ReportMatches(std::span<const std::uint8_t> reportDescriptor) const = 0;
  // A format with one {} for the interface number.
  virtual std::string_view ReportRefusal() const = 0;
};

}  // namespace usb

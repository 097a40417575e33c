// What differs between the USB families that share the discovery mechanism:
// how many interfaces the header check accepts, the structure predicate and
// its refusal, what the product name decides, which hidraw interface carries
// the family's protocol and how its report descriptor is recognised, and
// what happens right after a hidraw node is opened.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "usb/candidate.h"
#include "usb/probe_ops.h"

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

struct Family {
  // Least bNumInterfaces the descriptor header check accepts (at most 4).
  int LeastInterfaces = 1;

  // Gives the number of the family's vendor interface (0 for a family that
  // has none) or nothing to refuse the device.
  std::function<std::optional<std::uint8_t>(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                                            const interfaceRecords& records)>
      Structure;
  // The refusal when the header, the walk or Structure says no.
  std::string StructureRefusal;

  // Runs once the product name is read, with the matched candidate and its
  // ProductName filled: an error refuses the device (discovery passes it
  // over); it may also set family fields such as Bootloader. Empty: nothing.
  std::function<base::Result<>(DiscoveredCandidate& candidate)> ProductRule;

  // The interface whose hidraw node carries the family's protocol.
  std::function<int(const DiscoveredCandidate& candidate)> HidrawInterface;
  // Byte limit of the report_descriptor read.
  int ReportDescriptorLimit = 0;
  std::function<bool(std::span<const std::uint8_t> reportDescriptor)> ReportMatcher;
  // fmt format text with one {} for the interface number.
  std::string ReportRefusal;

  // The last check after a hidraw node is opened (both families lock it).
  // Empty: nothing.
  std::function<base::Result<>(const probeOps& ops, int fd)> AfterHidrawOpen;
};

}  // namespace usb

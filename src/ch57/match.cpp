#include "ch57/match.h"

#include <algorithm>
#include <string>

#include "base/node_lock.h"
#include "base/text.h"

namespace ch57 {

namespace {

constexpr const char* kStructureRefusal = "USB descriptors do not match a supported CH57x candidate structure";
constexpr const char* kLCKEYRefusal = "LCKEY LCD device is not a supported CH57x macropad";
constexpr const char* kReportRefusal = "interface {} report descriptor differs from expected layout";

constexpr std::uint8_t kInterruptTransfer = 3;
constexpr std::uint16_t kReportSize = 64;

bool isCH57Vendor(std::uint16_t vid) { return std::ranges::find(kVendorIDs, vid) != kVendorIDs.end(); }

// A plain HID interface (no boot protocol) whose report descriptor has the
// length of the vendor report.
bool plainHIDWithVendorReport(const usb::interfaceRecord& r) {
  const usb::CandidateInterface& i = r.Interface;
  return i.Class == 3 && i.Subclass == 0 && i.Protocol == 0 &&
         i.ReportDescriptorLength == kVendorReportDescriptor.size();
}

bool interruptReportEndpoint(const usb::CandidateEndpoint& e) {
  return e.Attributes == kInterruptTransfer && e.MaxPacketSize == kReportSize;
}

bool validK8890VendorInterface(const usb::interfaceRecord& r) {
  return plainHIDWithVendorReport(r) && r.Endpoints.size() == 1 && r.Endpoints[0].Address == 0x02 &&
         interruptReportEndpoint(r.Endpoints[0]);
}

bool validBidirectionalHIDInterface(const usb::interfaceRecord& r) {
  if (!plainHIDWithVendorReport(r) || r.Endpoints.size() != 2) return false;
  auto isOut = [](const usb::CandidateEndpoint& e) { return e.Address >= 0x01 && e.Address <= 0x0F; };
  auto isIn = [](const usb::CandidateEndpoint& e) { return e.Address >= 0x81 && e.Address <= 0x8F; };
  const usb::CandidateEndpoint& a = r.Endpoints[0];
  const usb::CandidateEndpoint& b = r.Endpoints[1];
  return interruptReportEndpoint(a) && interruptReportEndpoint(b) &&
         ((isOut(a) && isIn(b)) || (isIn(a) && isOut(b)));
}

}  // namespace

bool IsK8890Family(std::uint16_t vid, std::uint16_t pid) { return isCH57Vendor(vid) && pid == kPID8890; }

bool IsK884xFamily(std::uint16_t vid, std::uint16_t pid) {
  return isCH57Vendor(vid) && std::ranges::find(kK884xPIDs, pid) != kK884xPIDs.end();
}

bool isVendorReportDescriptor(std::span<const std::uint8_t> bytes) {
  return std::ranges::equal(bytes, kVendorReportDescriptor);
}

bool matchCandidateFamily(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                          const usb::interfaceRecords& records) {
  if (IsK8890Family(vid, pid)) return interfaceCount == 4 && validK8890VendorInterface(records[1]);
  if (IsK884xFamily(vid, pid)) return interfaceCount >= 2 && validBidirectionalHIDInterface(records[0]);
  return false;
}

const usb::Family& USBFamily() {
  static const usb::Family family = [] {
    usb::Family f;
    f.LeastInterfaces = 2;
    f.Structure = [](std::uint16_t vid, std::uint16_t pid, int count,
                     const usb::interfaceRecords& records) -> std::optional<std::uint8_t> {
      // CH57x candidates carry no vendor interface number; 0 says "matched".
      if (matchCandidateFamily(vid, pid, count, records)) return std::uint8_t{0};
      return std::nullopt;
    };
    f.StructureRefusal = kStructureRefusal;
    f.ProductRule = [](usb::DiscoveredCandidate& candidate) -> base::Result<> {
      // LCKEY LCD modules reuse a CH57x identity but speak another protocol.
      if (base::ToLowerASCII(candidate.ProductName) == base::ToLowerASCII(kLCKEYProduct)) {
        return base::Error(kLCKEYRefusal);
      }
      return {};
    };
    f.HidrawInterface = [](const usb::DiscoveredCandidate&) { return kK884xHidrawInterface; };
    f.ReportDescriptorLimit = static_cast<int>(kVendorReportDescriptor.size());
    f.ReportMatcher = isVendorReportDescriptor;
    f.ReportRefusal = kReportRefusal;
    f.AfterHidrawOpen = [](const usb::probeOps& ops, int fd) -> base::Result<> {
      if (!ops.flock) return {};
      return base::NodeLocked(ops.flock(fd, base::kLockExclusiveNonBlocking), base::kLockHidraw);
    };
    return f;
  }();
  return family;
}

}  // namespace ch57

/*
 * Decides from vendor id, product id and interface structure whether a device is a supported pad,
 * and packages those rules as the family object that the shared USB discovery queries. The
 * identity picks which structure applies: a vendor HID interface with a lone OUT endpoint for the
 * 8890, or one with an IN and OUT pair for the K884x. The structure test sees just the length of
 * the report descriptor; the bytes are compared separately, once they have been read. The family
 * object holds no state.
 */
#include "ch57/match.h"

#include <algorithm>
#include <string>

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

// Accepts the two endpoints in either order, but needs one of each direction: 0x81 with 0x02
// passes, 0x81 with 0x82 fails.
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
  // Compares length as well as content, so a truncated descriptor or one with extra bytes fails.
  return std::ranges::equal(bytes, kVendorReportDescriptor);
}

bool matchCandidateFamily(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                          const usb::interfaceRecords& records) {
  // The 8890 needs exactly four interfaces and carries its vendor report on interface 1. A K884x
  // may have more than two and carries it on interface 0. The count is tested before the record is
  // looked at.
  if (IsK8890Family(vid, pid)) return interfaceCount == 4 && validK8890VendorInterface(records[1]);
  if (IsK884xFamily(vid, pid)) return interfaceCount >= 2 && validBidirectionalHIDInterface(records[0]);
  return false;
}

namespace {

class family final : public usb::Family {
 public:
  bool Serves(std::uint16_t vid) const override { return isCH57Vendor(vid); }
  // The lower need of the two families: two suits a K884x, while the 8890's exact count of four is
  // left to matchCandidateFamily.
  int LeastInterfaces() const override { return 2; }
  std::optional<std::uint8_t> Structure(std::uint16_t vid, std::uint16_t pid, int count,
                                        const usb::interfaceRecords& records) const override {
    // CH57x candidates carry no vendor interface number; 0 says "matched".
    if (matchCandidateFamily(vid, pid, count, records)) return std::uint8_t{0};
    return std::nullopt;
  }
  std::string_view StructureRefusal() const override { return kStructureRefusal; }
  base::Result<> ProductRule(usb::DiscoveredCandidate& candidate) const override {
    // LCKEY LCD modules reuse a CH57x identity but speak another protocol.
    if (base::ToLowerASCII(candidate.ProductName) == base::ToLowerASCII(kLCKEYProduct)) {
      return base::Error(kLCKEYRefusal);
    }
    return {};
  }
  int HidrawInterface(const usb::DiscoveredCandidate&) const override { return kK884xHidrawInterface; }
  int ReportDescriptorLimit() const override { return static_cast<int>(kVendorReportDescriptor.size()); }
  bool ReportMatches(std::span<const std::uint8_t> descriptor) const override {
    return isVendorReportDescriptor(descriptor);
  }
  std::string_view ReportRefusal() const override { return kReportRefusal; }
};

}  // namespace

const usb::Family& USBFamily() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const family f;
  return f;
}

}  // namespace ch57

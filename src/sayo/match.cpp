/*
 * Decides whether a USB device belongs to this family and gives the shared discovery those rules
 * as one usb::Family object. Two tests work on different data: the structure test reads interface
 * and endpoint records and yields the number of the vendor interface, while the signature test
 * searches report-descriptor bytes and yields the protocol generation. The family object forwards
 * to both, and also derives the bootloader flag from the product ID or the product name. It holds
 * no state, so a single shared instance is enough.
 */
#include "sayo/match.h"

#include <algorithm>
#include <cerrno>

#include <utf8proc.h>

#include "base/text.h"
#include "sayo/device_messages.h"
#include "sayo/identity.h"
#include "usb/discovery.h"

namespace sayo {

namespace {

// Compared with the whole attributes byte, so an endpoint with further bits set beside the
// transfer type is refused.
constexpr std::uint8_t kInterruptTransfer = 3;
constexpr std::uint16_t kReportSize = 64;
constexpr std::uint16_t kLeastReportDescriptor = 20;
constexpr const char* kBootloaderName = "Bootloader";

// The search returns an empty range at the end when nothing matches, so any other start means the
// signature occurs at some offset.
bool holds(std::span<const std::uint8_t> descriptor, std::span<const std::uint8_t> signature) {
  return std::ranges::search(descriptor, signature).begin() != descriptor.end();
}

// The representative of a character's simple case-folding orbit.
char32_t simpleFold(char32_t c) {
  // Upper case first, then lower: final sigma U+03C2 and plain sigma U+03C3 both pass through
  // U+03A3 and meet at U+03C3. Lowering alone would keep them apart.
  const auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_tolower(upper));
}

}  // namespace

bool validVendorHIDInterface(const usb::interfaceRecord& record) {
  const usb::CandidateInterface& i = record.Interface;
  if (i.Class != kVendorInterfaceClass || i.Subclass != kVendorInterfaceSubclass ||
      i.Protocol != kVendorInterfaceProtocol || i.ReportDescriptorLength < kLeastReportDescriptor) {
    return false;
  }
  // With exactly two endpoints, the final test of out and in can pass only with one of each; two
  // IN endpoints leave out false.
  if (record.Endpoints.size() != 2) return false;
  bool out = false;
  bool in = false;
  for (const usb::CandidateEndpoint& e : record.Endpoints) {
    if (e.Attributes != kInterruptTransfer || e.MaxPacketSize != kReportSize) return false;
    // Bit 7 of the address gives the direction and the low bits the number, so the control
    // endpoint, 0x00 or 0x80, fits neither range.
    out = out || (e.Address >= 0x01 && e.Address <= 0x0F);
    in = in || (e.Address >= 0x81 && e.Address <= 0x8F);
  }
  return out && in;
}

std::optional<std::uint8_t> matchSayoCandidate(std::uint16_t vid, std::uint16_t pid, int interfaceCount,
                                               const usb::interfaceRecords& records) {
  if (!IsSayoCandidatePID(vid, pid)) return std::nullopt;
  // The caller's count may be negative or exceed the records at hand; clamping keeps the indexing
  // below within bounds.
  const int n = std::clamp(interfaceCount, 0, static_cast<int>(records.size()));
  if (n >= 2 && validVendorHIDInterface(records[1])) return std::uint8_t{1};
  for (int i = 0; i < n; ++i) {
    if (validVendorHIDInterface(records[static_cast<std::size_t>(i)])) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

bool IsBootloaderReportDescriptor(std::span<const std::uint8_t> descriptor) {
  return holds(descriptor, kBootloaderSignature) && !holds(descriptor, kV2Signature);
}

std::optional<ProtocolVersion> DetectProtocolVersion(std::span<const std::uint8_t> descriptor) {
  // Tested first, so a descriptor that also holds an older signature still counts as second
  // generation.
  if (holds(descriptor, kV2Signature)) return 2;
  if (holds(descriptor, kV1Signature) || IsBootloaderReportDescriptor(descriptor)) return 1;
  return std::nullopt;
}

// Walks both strings with separate indices, because characters that fold alike can differ in UTF-8
// length: the Kelvin sign U+212A takes three bytes and equals the one-byte "k".
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const base::Rune x = base::DecodeRune(a, i);
    const base::Rune y = base::DecodeRune(b, j);
    if (!x.valid || !y.valid) {
      // A byte that is no character matches only the same byte.
      if (x.valid != y.valid || a[i] != b[j]) return false;
    } else if (x.value != y.value && simpleFold(x.value) != simpleFold(y.value)) {
      return false;
    }
    i += x.width;
    j += y.width;
  }
  // Both strings must be used up, otherwise "Boot" would equal "Bootloader".
  return i == a.size() && j == b.size();
}

namespace {

class family final : public usb::Family {
 public:
  bool Serves(std::uint16_t vid) const override { return vid == kVendorID; }
  int LeastInterfaces() const override { return 1; }
  std::optional<std::uint8_t> Structure(std::uint16_t vid, std::uint16_t pid, int count,
                                        const usb::interfaceRecords& records) const override {
    return matchSayoCandidate(vid, pid, count, records);
  }
  std::string_view StructureRefusal() const override { return msg::kStructureRefusal; }
  // Overwrites the flag in place and reports success in every case. The product name must be
  // filled in before the call, or only the product ID can set the flag.
  base::Result<> ProductRule(usb::DiscoveredCandidate& candidate) const override {
    // Part of the pinned identity, so a pad that restarts into its
    // bootloader no longer revalidates as the pad that was selected.
    candidate.Bootloader =
        IsBootloaderPID(candidate.VID, candidate.PID) || equalFold(candidate.ProductName, kBootloaderName);
    return {};
  }
  int HidrawInterface(const usb::DiscoveredCandidate& candidate) const override {
    // A record that names no device at all means the usual vendor interface.
    if (candidate.VID == 0 && candidate.PID == 0 && candidate.VendorInterface == 0) return 1;
    return candidate.VendorInterface;
  }
  int ReportDescriptorLimit() const override { return kReportDescriptorLimit; }
  bool ReportMatches(std::span<const std::uint8_t> descriptor) const override {
    return DetectProtocolVersion(descriptor).has_value();
  }
  std::string_view ReportRefusal() const override { return msg::kReportRefusal; }
};

}  // namespace

// The instance is built on the first call and lives until the program ends, so callers may keep
// the reference.
const usb::Family& USBFamily() {
  static const family f;
  return f;
}

base::Result<Candidate> MatchCandidate(const std::string& name, std::span<const std::uint8_t> descriptors) {
  return usb::MatchCandidate(USBFamily(), name, descriptors);
}

}  // namespace sayo

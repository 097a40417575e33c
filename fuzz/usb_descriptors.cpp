// The descriptor checks of the shared USB discovery, over arbitrary bytes:
// the header check, the interface walk, and each family's MatchCandidate.
// A match must carry exactly the facts the bytes state.
#include "ch57/match.h"
#include "fuzz.h"
#include "usb/discovery.h"

namespace {

// Low byte first: 0x89 0x11 reads as 0x1189. Nothing checks bounds here, so the caller must know
// that at + 1 is inside the span.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The first input byte picks one modulo 7: a 9 picks 1-2:1.0.
constexpr const char* kNames[] = {"1-2", "3-1.4", "1-2:1.0", "usb1", "", "1-2.3.4.5.6.7", "12-1"};

// A family that takes every structure the walk accepts, so that the walk's
// records are checked whatever the identity.
class anyStructure final : public usb::Family {
 public:
  bool Serves(std::uint16_t) const override { return true; }
  int LeastInterfaces() const override { return 1; }
  std::optional<std::uint8_t> Structure(std::uint16_t, std::uint16_t, int, const usb::interfaceRecords&) const override {
    return std::uint8_t{0};
  }
  std::string_view StructureRefusal() const override { return "refused"; }
  int HidrawInterface(const usb::DiscoveredCandidate&) const override { return 0; }
  int ReportDescriptorLimit() const override { return 0; }
  bool ReportMatches(std::span<const std::uint8_t>) const override { return false; }
  std::string_view ReportRefusal() const override { return "refused"; }
};

const usb::Family& anyFamily() {
  static const anyStructure family;
  return family;
}

// A refusal passes unchecked. For a match, the header check comes first because it vouches for the
// bytes that the fixed offsets below read.
void checkMatch(const usb::Family& family, const std::string& name, std::span<const std::uint8_t> d) {
  auto match = usb::MatchCandidate(family, name, d);
  if (!match) return;
  fuzz::require(usb::validPhysicalPath(name), "match with a bad physical path", name);
  fuzz::require(usb::validDescriptorHeader(d, family.LeastInterfaces()), "match without a valid header");
  fuzz::require(match->PhysicalPath == name && match->VID == le16(d, 8) && match->PID == le16(d, 10) &&
                    match->Revision == le16(d, 12) && match->Configuration == d[23],
                "match facts differ from the bytes");
  const int count = d[22];
  // The walk starts after the 18 byte device descriptor and the 9 byte configuration header: 18 +
  // 9 = 27.
  auto records = usb::parseTLVInterfaces(d.subspan(27), count);
  fuzz::require(records.has_value(), "match without an interface walk");
  // All four slots are compared: with a count of 2, slots 0 and 1 must equal the walk's records,
  // and slots 2 and 3 must still hold default values.
  for (int i = 0; i < 4; ++i) {
    const auto& interface = match->Interfaces[static_cast<std::size_t>(i)];
    if (i >= count) {
      fuzz::require(interface == usb::CandidateInterface{}, "interface beyond the count");
      continue;
    }
    const usb::interfaceRecord& r = (*records)[static_cast<std::size_t>(i)];
    fuzz::require(interface == r.Interface && interface.Number == i && r.HIDSeen &&
                      static_cast<int>(r.Endpoints.size()) == r.ExpectedEndpoints &&
                      r.Endpoints.front() == interface.Endpoint,
                  "interface record differs from the walk");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const std::string name = kNames[in.byte() % std::size(kNames)];
  const auto d = in.rest();

  for (int least = 1; least <= 4; ++least) {
    if (usb::validDescriptorHeader(d, least)) {
      // The size test stands first so that the reads at 20 to 22 stay inside the data. The length
      // at 20 leaves out the 18 byte device descriptor: 59 bytes in all need 41 there.
      fuzz::require(d.size() >= 27 && d.size() <= usb::kDescriptorsLimit && d[22] >= least && d[22] <= 4 &&
                        le16(d, 20) + 18u == d.size(),
                    "header accepted with wrong facts");
    }
  }
  // Runs the walk from the very first byte, with counts down to 0; the result is dropped, as only
  // getting through matters.
  for (int count = 0; count <= 4; ++count) (void)usb::parseTLVInterfaces(d, count);
  checkMatch(anyFamily(), name, d);
  checkMatch(ch57::USBFamily(), name, d);
  if (auto ch57 = usb::MatchCandidate(ch57::USBFamily(), name, d)) {
    // Before :: the compiler looks only for namespaces and types, so the local ch57 does not hide
    // the namespace.
    fuzz::require(ch57::IsK8890Family(ch57->VID, ch57->PID) || ch57::IsK884xFamily(ch57->VID, ch57->PID),
                  "CH57x match of a foreign identity");
  }
  // Equality works both ways: the matcher must take the pinned bytes and refuse all others.
  fuzz::require(ch57::USBFamily().ReportMatches(d) == std::ranges::equal(d, ch57::kVendorReportDescriptor),
                "CH57x report matcher");
  return 0;
}

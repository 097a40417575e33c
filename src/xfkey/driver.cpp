/*
 * Links the general pad interface to this family's discovery, query and apply code. Discover keeps
 * the compatible candidates, and Probe and Prepare take theirs back out of the pad::Device with
 * candidateOf. Both then query the pad and pass the report through ProvenImage before they decode
 * anything. Prepare works out the new image and leaves an imagePlan, its node still open, as the
 * plan's payload; Apply needs that payload and writes through the same node. What passes between
 * the calls lives in the device and the plan, not in the driver.
 */
#include "xfkey/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "base/hex.h"
#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "usb/discovery.h"
#include "usb/examine.h"
#include "xfkey/apply.h"
#include "xfkey/discovery.h"
#include "xfkey/identity.h"
#include "xfkey/query.h"
#include "xfkey/settings.h"

namespace xfkey {

namespace {

constexpr std::string_view kIdentityOrPath = "unsupported or changed device identity/path";
constexpr std::string_view kMalformedIdentity =
    "the pad reported identifier {} and version {}; expected 8 and 4 hexadecimal digits";
constexpr std::string_view kSettingsMissing = "device settings are missing";
constexpr std::string_view kActionLayout = "unsupported current action layout";
constexpr std::string_view kTriggerNeedsKey =
    "trigger requires a configured keyboard key; set one with \"tessapad key\" first";
constexpr std::string_view kSaved = "Settings saved. All 128 readback bytes match.";

constexpr std::size_t kRawShown = 16;

// Built where a card or the limits need it: a table built at start-up
// costs every run, --help included.
std::set<pad::Command> commands() {
  return {pad::Command::key, pad::Command::trigger, pad::Command::mouse,
          pad::Command::media, pad::Command::macro, pad::Command::rgb};
}

// The reference points into the device's std::any and lasts no longer than the device. A device
// holding another type makes any_cast throw std::bad_any_cast.
const Candidate& candidateOf(const pad::Device& device) { return std::any_cast<const Candidate&>(device.Candidate); }

// Tells a setting left out (nullopt) from one set to 0, so that value_or fills in a default for
// the first and leaves the second alone.
std::optional<int> settingOf(const base::Changes& changes, std::string_view name) {
  auto it = changes.find(std::string(name));
  if (it == changes.end()) return std::nullopt;
  return it->second;
}

// Whether the card can decode the stored image and a command may change it.
base::Result<> decodable(std::span<const std::uint8_t> image) {
  // The action is checked first, so an image wrong in both ways is reported for its action.
  if (auto action = decodeAction(image); !action) return base::Wrap(action.error(), kActionLayout);
  return supportedLighting(image);
}

std::optional<base::Action> storedAction(std::span<const std::uint8_t> image) {
  auto action = decodeAction(image);
  return action ? std::optional<base::Action>(*action) : std::nullopt;
}

// The card shows only what the command is about: the action unless the
// command sets the lighting, the lighting for an inspection or an rgb.
pad::Card cardOf(const Candidate& candidate, std::span<const std::uint8_t> image, std::optional<pad::Command> focus) {
  pad::Card card;
  card.Product = std::string(kProductName);
  card.PhysicalPath = candidate.PhysicalPath;
  card.Commands = commands();
  card.CommandsBeforeProbe = true;
  // An undecodable image still gives a card, with up to 16 leading bytes: 128 bytes show 16, 5
  // bytes show 5, and an empty image shows a first byte of 0 and nothing more. Returning here
  // keeps such an image away from the fixed indices below.
  if (!decodable(image)) {
    card.Undecoded = pad::Undecoded{image.empty() ? std::uint8_t{0} : image[0],
                                    std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(
                                                                                 std::min(kRawShown, image.size())))};
    return card;
  }
  // Without a focus both this test and the lighting test hold, so the card shows both parts. A
  // focus on rgb skips the action; any other focus skips the lighting.
  if (focus != pad::Command::rgb) {
    card.SingleAction = true;
    card.Action = storedAction(image);
  }
  if (!focus || focus == pad::Command::rgb) {
    // The colour is read at indices 125 to 127, so the image must hold at least 128 bytes here.
    card.Lighting = pad::Lighting{lightingName(image), pad::Colour{image[125], image[126], image[127]}};
  }
  return card;
}

}  // namespace

base::Result<base::Bytes> ProvenImage(const Candidate& candidate, const QueryReport& report, ApplyTarget& target) {
  const std::string identifier = report.Identity.Identifier;
  // Padded to four digits, so that 0x112 becomes "0112", the length the identity check expects.
  const std::string version = fmt::format("{:04x}", report.Identity.Version);
  // Set before the checks, so target is filled even when the proof fails; a caller may rely on it
  // only after success.
  target = ApplyTarget{identifier, version};
  // The form is checked first, so that malformed values are quoted back instead of being reported
  // as a changed device.
  if (auto valid = validate(target); !valid) {
    return base::Errorf(kMalformedIdentity, base::Quote(identifier), base::Quote(version));
  }
  if (!matches(target, report.Identity) || report.PhysicalPath != candidate.PhysicalPath) {
    return base::Error(std::string(kIdentityOrPath));
  }
  if (!report.Readback) return base::Error(std::string(kSettingsMissing));
  auto decoded = base::HexDecode(report.Readback->Configuration);
  if (!decoded) return decoded.error();
  if (auto sized = requireConfigurationSize(*decoded); !sized) return sized.error();
  return decoded;
}

namespace {

// The change set that the command asks of a pad holding this image.
std::unique_ptr<configurationChanges> changesFor(const pad::Change& change, std::span<const std::uint8_t> image) {
  // A whole action takes precedence over the cases below, and the change's Settings are then not
  // looked at.
  if (change.Action) return std::make_unique<ActionChanges>(change.Action, base::Changes{});
  // A first byte of 0 marks a stored keyboard action. An empty image counts as not keyboard, which
  // keeps the read in bounds.
  const bool keyboard = !image.empty() && image[0] == 0;
  if (keyboard) return std::make_unique<Changes>(change.Settings);
  if (change.command == pad::Command::key) {
    // Replacing another action: the new key fires on press unless asked.
    const base::Changes& s = change.Settings;
    // Nothing carries over from the action being replaced: a change that names just key 4 gives
    // trigger "press", modifiers 0 and key 4.
    base::KeyboardAction key{settingOf(s, base::kSettingTrigger).value_or(*base::triggerValue("press")),
                             settingOf(s, base::kSettingModifiers).value_or(0),
                             settingOf(s, base::kSettingKey).value_or(0)};
    return std::make_unique<ActionChanges>(key, base::Changes{});
  }
  // Another action stays in place and only settings are passed on, as for an rgb change on a pad
  // that holds a media action.
  return std::make_unique<ActionChanges>(std::nullopt, change.Settings);
}

// Several changes, each made on the image the one before it left, so that
// one settings image carries them all; each step validates its own change.
class changeSequence final : public configurationChanges {
 public:
  explicit changeSequence(std::vector<pad::Change> changes) : changes_(std::move(changes)) {}
  base::Result<base::Bytes> configuration(const base::Bytes& current) const override {
    base::Bytes image = current;
    for (const pad::Change& change : changes_) {
      // Tested on the running image, not on the pad's first one, so a key change earlier in the
      // list can prepare the pad for a trigger change. The image must not be empty.
      if (change.command == pad::Command::trigger && image[0] != 0) return base::Error(std::string(kTriggerNeedsKey));
      std::unique_ptr<configurationChanges> step = changesFor(change, image);
      if (auto valid = step->validate(); !valid) return valid.error();
      auto next = step->configuration(image);
      // The first failing step ends the sequence with its error, so a partly changed image is not
      // handed out.
      if (!next) return next.error();
      image = std::move(*next);
    }
    return image;
  }
  // Nothing can be checked without an image, since the image before a step decides which change
  // set that step becomes; configuration validates them one by one.
  base::Result<> validate() const override { return {}; }

 private:
  std::vector<pad::Change> changes_;
};

// The command every change is about, for the card; none when they differ.
std::optional<pad::Command> focusOf(const std::vector<pad::Change>& changes) {
  // front() below needs at least one change. Two key changes give key; a key and an rgb give none,
  // and cardOf then shows both action and lighting.
  if (changes.empty()) return std::nullopt;
  for (const pad::Change& change : changes) {
    if (change.command != changes.front().command) return std::nullopt;
  }
  return changes.front().command;
}

// The rows of actionSettingViews with the action row as the actions.
std::vector<pad::Row> rowsOf(const base::Bytes& current, const base::Bytes& next) {
  std::vector<pad::Row> rows;
  for (base::changeView& row : actionSettingViews(current, next)) {
    if (row.Setting == "action") {
      // Action and colour rows carry decoded values from both images in place of the text in the
      // view; other rows keep their text.
      rows.push_back({row.Setting, storedAction(current), storedAction(next)});
    } else if (row.Setting == "colour") {
      rows.push_back({row.Setting, colourOf(current), colourOf(next)});
    } else {
      rows.push_back({row.Setting, row.Before, row.After});
    }
  }
  return rows;
}

// The node a write's query opened and locked, kept to the end of the write.
struct heldTransport final : pad::OpenNode {
  explicit heldTransport(std::unique_ptr<hidrawTransport> transport) : Transport(std::move(transport)) {}
  base::Result<> Close() override { return Transport->Close(); }
  std::unique_ptr<hidrawTransport> Transport;
};

// Everything Apply needs from Prepare. Node is shared with the plan's own Node field, so the
// descriptor stays open while either holder remains.
struct imagePlan {
  ApplyTarget Target;
  std::unique_ptr<configurationChanges> Changes;
  QueryCapture Probed;  // what the query read through Node
  std::shared_ptr<heldTransport> Node;
};

}  // namespace

Driver::Driver(usb::System& system, Roots roots, std::shared_ptr<usb::VendorIDs> seen)
    : system_(system), roots_(std::move(roots)), seen_(std::move(seen)) {}

std::span<const std::uint16_t> Driver::Vendors() const {
  // Static storage, because the returned span must stay valid after the call.
  static constexpr std::uint16_t vendors[] = {kVendorID};
  return vendors;
}

const pad::FamilyIdentity& Driver::Identity() const {
  static const pad::FamilyIdentity identity{
      "XFKEY",
      {{fmt::format("XFKEY One Key Max: the hidraw node of its vendor interface {} only", kVendorInterface),
        {{pad::NodeRule::Kind::hidraw, kVendorID, kProductID, fmt::format("in{:02X}", kVendorInterface),
          std::string(kRevision)}}}},
      {{fmt::format("XFKEY One Key Max ({:04x}:{:04x})", kVendorID, kProductID),
        fmt::format("Through the hidraw node of interface {}.", kVendorInterface)}},
      {}};
  return identity;
}

namespace {

std::string productOf(const Candidate& candidate) {
  return candidate.Product.empty() ? std::string(kProductName) : candidate.Product;
}

}  // namespace

base::Result<std::vector<pad::Device>> Driver::Discover() {
  auto found = discover(system_, roots_.Sysfs, roots_.Dev, seen_.get());
  if (!found) return found.error();
  // Incompatible devices are dropped with their reasons here; Examine is where those reasons are
  // reported.
  std::erase_if(*found, [](const Candidate& candidate) { return !candidate.Compatible; });
  return pad::DevicesOf(std::move(*found), productOf, [](const Candidate&) { return pad::USBIds{kVendorID, kProductID}; });
}

pad::Examination Driver::Examine(const pad::VendorDevice& device) {
  if (!pad::OnRules(Identity(), device.VID, device.PID)) return {};
  const Candidate candidate = examineDevice(system_, roots_.Sysfs, device.PhysicalPath, roots_.Dev);
  auto driverOf = [&](int n) {
    return usb::boundDriver(system_, usb::joinPath(candidate.SysfsPath, usb::interfaceName(candidate.PhysicalPath, n)));
  };
  int interface = kVendorInterface;
  if (!candidate.Compatible) {
    // The report descriptors are the HID driver's to show: an interface
    // without it shows none, which says nothing of the pad itself.
    const bool deviceMatches = candidate.Revision == kRevision && candidate.USBDescriptor == pinnedUSBDescriptor;
    // Counts up to the first of the four interfaces without the HID driver. If 0 and 1 have it and
    // 2 does not, the count stops at 2 and interface 2 is the one reported.
    int unbound = 0;
    while (deviceMatches && unbound < 4 && driverOf(unbound) == usb::kHIDDriver) ++unbound;
    // With all four interfaces bound, a missing driver cannot explain the mismatch, so the device
    // is refused for the candidate's own reasons.
    if (!deviceMatches || unbound == 4) return pad::RefusedDevice(candidate.Reasons);
    interface = unbound;
  }
  return pad::HidrawPad(productOf(candidate), usb::namesSerial(system_, candidate.SysfsPath),
                        usb::interfaceName(candidate.PhysicalPath, interface), std::string(usb::kHIDDriver),
                        driverOf(interface), candidate.Compatible ? candidate.VendorNode.Path : "", "");
}

pad::Limits Driver::LimitsOf(const pad::Device&) const {
  pad::Limits limits;
  limits.Product = std::string(kProductName);
  limits.Commands = commands();
  limits.SingleKey = true;
  limits.Layers = 0;
  limits.Keys = 1;
  limits.MacroModifiers = false;
  return limits;
}

base::Partial<std::optional<pad::Card>> Driver::Probe(const pad::Device& device, std::optional<pad::Command> focus) {
  const Candidate& candidate = candidateOf(device);
  auto queried = querySelected(system_, roots_, true, candidate);
  // A failure before the node was opened returns a card and the error together; the failures
  // further down return the error without a card.
  if (queried.err && !queried.value.Opened) {
    // A pad that cannot be reached still takes its place in the listing.
    pad::Card card;
    card.Product = std::string(kProductName);
    card.PhysicalPath = candidate.PhysicalPath;
    card.Commands = commands();
    card.CommandsBeforeProbe = true;
    card.Status = pad::ProbeStatus::refused;
    return {std::move(card), std::move(queried.err)};
  }
  if (queried.err) return {std::nullopt, std::move(queried.err)};
  ApplyTarget target;
  auto image = ProvenImage(candidate, queried.value, target);
  if (!image) return {std::nullopt, image.error()};
  return {cardOf(candidate, *image, focus), std::nullopt};
}

base::Partial<pad::Prepared> Driver::Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                             pad::Scope) {
  const Candidate& candidate = candidateOf(device);
  auto queried = queryHeld(system_, roots_, candidate);
  if (queried.err) return {{}, std::move(queried.err)};
  auto plan = std::make_shared<imagePlan>();
  // The plan takes the open transport at once, so that each later failure can close it through
  // release.
  plan->Node = std::make_shared<heldTransport>(std::move(queried.value.Transport));
  // A plan that goes no further gives its node back, a close error after
  // its own.
  auto release = [&plan](base::Partial<pad::Prepared> out) {
    out.err = base::Error::Join(std::move(out.err), base::ErrorOf(plan->Node->Close()));
    return out;
  };
  // Serves as the proof and fills Target. The image worked on below is the captured one, which
  // Apply hands over again as the state the change was computed from.
  auto image = ProvenImage(candidate, queried.value.Report, plan->Target);
  if (!image) return release({{}, image.error()});
  plan->Probed = std::move(queried.value.Capture);
  const base::Bytes& current = plan->Probed.Settings;
  // Probe shows an undecodable image as raw bytes, but a change to one is refused here before
  // anything is computed.
  if (auto supported = decodable(current); !supported) return release({{}, supported.error()});
  // Covers a lone trigger change; in a longer list changeSequence makes the same test at the
  // step's turn.
  if (changes.size() == 1 && changes.front().command == pad::Command::trigger && current[0] != 0) {
    return release({{}, base::Error(std::string(kTriggerNeedsKey))});
  }

  pad::Prepared prepared{cardOf(candidate, current, focusOf(changes)), {}};
  plan->Changes = changes.size() == 1 ? changesFor(changes.front(), current) : std::make_unique<changeSequence>(changes);
  auto computed = plan->Changes->configuration(current);
  // The card is already built, so it goes back along with the error.
  if (!computed) return release({std::move(prepared), computed.error()});
  prepared.Plan.Rows = rowsOf(current, *computed);
  prepared.Plan.SavedLine = std::string(kSaved);
  prepared.Plan.Node = plan->Node;
  // Comes last because it empties plan, which release and the Node line above still use.
  prepared.Plan.Payload = std::move(plan);
  return {std::move(prepared), std::nullopt};
}

base::Partial<pad::WriteOutcome> Driver::Apply(const pad::Device&, const pad::Plan& plan) {
  // The payload has lost its type, so the cast holds only for a plan that this driver's Prepare
  // filled in.
  const auto& planned = *static_cast<const imagePlan*>(plan.Payload.get());
  auto applied = applyHeld(*planned.Node->Transport, planned.Probed, planned.Target, *planned.Changes);
  pad::WriteOutcome outcome;
  // Both flags are copied even when there is an error, so that the caller can tell a write that
  // was attempted from one that was not.
  outcome.Attempted = applied.value.WriteAttempted;
  outcome.Saved = applied.value.ReadbackVerified;
  return {std::move(outcome), std::move(applied.err)};
}

}  // namespace xfkey

#include "ch57/driver.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "ch57/encode.h"
#include "ch57/match.h"
#include "ch57/probe.h"
#include "ch57/profile.h"
#include "pad/controls.h"
#include "pad/messages.h"

namespace ch57 {

namespace {

constexpr std::string_view kProductName = "CH57x Macropad ({:04x}:{:04x})";
constexpr std::string_view kSaved = "Settings saved to CH57x Macropad.";
constexpr std::string_view kUnsupportedCommand = "unsupported CH57 command {}";

constexpr int k8890Keys = 12;
constexpr int k8890Knobs = 3;
constexpr int kMaxMacroStrokes = 5;

struct identity {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};

// A candidate without an identity counts as an 8890 pad.
identity idOf(const DiscoveredCandidate& candidate) {
  if (candidate.VID == 0 && candidate.PID == 0) return {kVIDWinChipHead, kPID8890};
  return {candidate.VID, candidate.PID};
}

bool isK884x(const DiscoveredCandidate& candidate) {
  identity id = idOf(candidate);
  return IsK884xFamily(id.VID, id.PID);
}

const DiscoveredCandidate& candidateOf(const pad::Device& device) {
  return std::any_cast<const DiscoveredCandidate&>(device.Candidate);
}


const std::set<pad::Command> kCommands{pad::Command::key, pad::Command::mouse, pad::Command::media,
                                       pad::Command::macro, pad::Command::led};

pad::Binding bindingAt(const LayoutInfo& layout, int slot) {
  auto it = layout.Bindings.find(static_cast<std::uint8_t>(slot));
  if (it == layout.Bindings.end()) return {};
  return NeutralBinding(it->second);
}

pad::Card cardOf(const DiscoveredCandidate& candidate, const ProbeResult& result) {
  pad::Card card;
  card.Product = ProductName(candidate);
  card.PhysicalPath = candidate.PhysicalPath;
  card.Commands = kCommands;
  // A K884x pad's features depend on what its probe reports.
  card.CommandsBeforeProbe = !isK884x(candidate);
  card.StatusFirst = true;
  card.Status = result.Status;
  card.Descriptor = result.Descriptor;
  card.DescriptorLength = result.DescriptorLength;
  card.Input = result.Input;
  card.InputLength = result.InputLength;
  // A lone 0xAA is the pad's idle answer and says nothing.
  card.InputIdle = result.Input.size() == 1 && result.Input[0] == 0xAA;
  if (const LayoutInfo* layout = result.Layout.get()) {
    card.HasLayout = true;
    card.Keys = layout->Keys;
    card.Knobs = layout->Knobs;
    card.BindingsRead = !layout->Bindings.empty();
    if (card.BindingsRead) {
      for (int key = 1; key <= layout->Keys; ++key) card.Bindings[fmt::format("key{}", key)] = bindingAt(*layout, key);
      for (int knob = 1; knob <= layout->Knobs; ++knob) {
        auto slots = K884xKnobSlots(knob);
        if (!slots) continue;
        card.Bindings[fmt::format("knob{}-left", knob)] = bindingAt(*layout, (*slots)[0]);
        card.Bindings[fmt::format("knob{}-press", knob)] = bindingAt(*layout, (*slots)[1]);
        card.Bindings[fmt::format("knob{}-right", knob)] = bindingAt(*layout, (*slots)[2]);
      }
      // Only layer 1 reads back.
      card.Layers[1] = card.Bindings;
    }
  }
  return card;
}

std::string bindingLabel(const pad::Change& change) {
  if (change.Layer >= 2) return fmt::format("{} (layer {})", change.Control, change.Layer);
  return change.Control;
}

// What the apply of a plan needs.
struct reportsPlan {
  ch57::Reports Reports;
};

// The reports of each change of a list, sent in one session.
struct listPlan {
  std::vector<ch57::Reports> Changes;
};

base::Result<pad::Plan> encode(const pad::Change& change, const Profile& profile, pad::Shown before) {
  const std::string label = bindingLabel(change);
  base::Result<Reports> reports = base::Errorf(kUnsupportedCommand, base::Quote(pad::CommandName(change.command)));
  pad::Plan plan;
  plan.Saved = std::string(kSaved);
  pad::Shown after;
  switch (change.command) {
    case pad::Command::key: {
      auto setting = [&change](std::string_view name) {
        auto it = change.Settings.find(std::string(name));
        return it == change.Settings.end() ? 0 : it->second;
      };
      base::Stroke stroke{setting(base::kSettingModifiers), setting(base::kSettingKey)};
      reports = EncodeKeyboard(profile, change.Control, {stroke});
      after = stroke;
      break;
    }
    case pad::Command::macro:
      reports = EncodeKeyboard(profile, change.Control, change.Strokes);
      after = change.Strokes;
      break;
    case pad::Command::media: {
      const auto* media = change.Action ? std::get_if<base::MediaAction>(&*change.Action) : nullptr;
      if (!media) return base::Error(std::string(pad::kInvalidMedia));
      reports = EncodeMedia(profile, change.Control, media->Usage);
      after = change.Action;
      break;
    }
    case pad::Command::mouse: {
      const auto* mouse = change.Action ? std::get_if<base::MouseAction>(&*change.Action) : nullptr;
      if (!mouse) return base::Error(std::string(pad::kInvalidMouse));
      reports = EncodeMouse(profile, change.Control,
                            MouseEvent{change.MouseKind, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel, 0});
      after = change.Action;
      break;
    }
    case pad::Command::led: {
      // K884x firmware numbers its LED modes differently from the 8890's.
      int mode = IsK884xFamily(profile.VID, profile.PID) ? k884xLEDModeByte(change.LedMode) : change.LedMode;
      reports = EncodeLED(profile, mode);
      plan.Rows.push_back({"led", pad::Unknown{}, std::string(base::ledModeName(change.LedMode))});
      break;
    }
    case pad::Command::trigger:
    case pad::Command::rgb:
    case pad::Command::firmware:
      break;
  }
  if (!reports) return reports.error();
  if (plan.Rows.empty()) plan.Rows.push_back({label, std::move(before), std::move(after)});
  plan.Payload = std::make_shared<reportsPlan>(reportsPlan{std::move(*reports)});
  return plan;
}

}  // namespace

Operations RealOperations() { return {DiscoverCandidates, ProbeCandidate, ApplyCandidate}; }

std::string ProductName(const DiscoveredCandidate& candidate) {
  identity id = idOf(candidate);
  return base::Messagef(kProductName, id.VID, id.PID);
}

pad::Binding NeutralBinding(const SlotBinding& binding) {
  auto type = [](SlotActionType code) {
    switch (code) {
      case 1:
        return pad::ActionType::keystroke;
      case 5:
        return pad::ActionType::sequence;
      case 2:
        return pad::ActionType::media;
      case 3:
        return pad::ActionType::mouse;
      default:
        return pad::ActionType::none;
    }
  };
  return pad::BindingOf(type(binding.ActionType), binding);
}

Driver::Driver(Operations ops, std::string sysfsRoot, std::string usbfsRoot)
    : ops_(std::move(ops)), sysfsRoot_(std::move(sysfsRoot)), usbfsRoot_(std::move(usbfsRoot)) {}

const pad::FamilyIdentity& Driver::Identity() const {
  static const pad::FamilyIdentity identity = [] {
    pad::FamilyIdentity id;
    id.Family = "CH57x";
    pad::RuleGroup usbfs{"CH57x macropads, 8890 family: the device's usbfs node", {}};
    for (std::uint16_t vid : kVendorIDs) usbfs.Rules.push_back({pad::NodeRule::Kind::usbDevice, vid, kPID8890, "", ""});
    pad::RuleGroup hidraw{fmt::format("CH57x macropads, K884x family: the hidraw node of interface {} only",
                                      kK884xHidrawInterface),
                          {}};
    for (std::uint16_t vid : kVendorIDs) {
      for (std::uint16_t pid : kK884xPIDs) {
        hidraw.Rules.push_back(
            {pad::NodeRule::Kind::hidraw, vid, pid, fmt::format("in{:02X}", kK884xHidrawInterface), ""});
      }
    }
    id.Rules = {usbfs, hidraw};
    id.RefusedProducts = {std::string(kLCKEYProduct)};
    std::string pids;
    for (std::uint16_t pid : kK884xPIDs) pids += (pids.empty() ? "" : ", ") + fmt::format("{:04x}", pid);
    id.Devices = {
        {fmt::format("CH57x macropads, 8890 family ({:04x}:{:04x} and {:04x}:{:04x})", kVendorIDs[0], kPID8890,
                     kVendorIDs[1], kPID8890),
         "Through the usbfs node of the device; their settings cannot be read back."},
        {fmt::format("CH57x macropads, K884x family (vendor {:04x} or {:04x})", kVendorIDs[0], kVendorIDs[1]),
         fmt::format("Products {}, through the hidraw node of interface {}.", pids, kK884xHidrawInterface)},
    };
    return id;
  }();
  return identity;
}

base::Result<std::vector<pad::Device>> Driver::Discover() {
  auto found = ops_.Discover(sysfsRoot_);
  if (!found) return found.error();
  return pad::DevicesOf(std::move(*found), ProductName);
}

pad::Limits Driver::LimitsOf(const pad::Device& device) const {
  const DiscoveredCandidate& candidate = candidateOf(device);
  identity id = idOf(candidate);
  pad::Limits limits;
  limits.Product = ProductName(candidate);
  limits.Commands = kCommands;
  limits.Layers = kMaxLayer;
  if (IsK8890Family(id.VID, id.PID)) {
    limits.Keys = k8890Keys;
    limits.Knobs = k8890Knobs;
  }
  limits.BasicKeysOnly = true;
  limits.MacroStrokes = kMaxMacroStrokes;
  limits.MacroOptions = false;
  limits.MediaUsage = [](std::uint16_t usage) { return IsSupportedMediaUsage(usage); };
  limits.OneMouseKind = true;
  return limits;
}

base::Partial<std::optional<pad::Card>> Driver::Probe(const pad::Device& device, std::optional<pad::Command>) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  ProbeResult result;
  result.Candidate = candidate;
  base::Result<> probed = ops_.Probe(sysfsRoot_, usbfsRoot_, result);
  pad::Card card = cardOf(candidate, result);
  // A failed probe still says what the pad can do; a layout that was read
  // carries its own list.
  if (!probed && !result.Layout) card.CommandsBeforeProbe = true;
  return {std::move(card), base::ErrorOf(probed)};
}

base::Partial<pad::Prepared> Driver::Prepare(const pad::Device& device, const std::vector<pad::Change>& changes) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  identity id = idOf(candidate);
  // One plan whose reports go out in one session, in the order asked.
  pad::Plan plan;
  plan.Saved = std::string(kSaved);
  auto reports = std::make_shared<listPlan>();
  auto add = [&](base::Result<pad::Plan> one) -> base::Result<> {
    if (!one) return one.error();
    const std::size_t change = reports->Changes.size();
    for (pad::Row& row : one->Rows) {
      plan.Rows.push_back({std::move(row.Setting), std::move(row.Before), std::move(row.After), change});
    }
    reports->Changes.push_back(static_cast<const reportsPlan*>(one->Payload.get())->Reports);
    return {};
  };
  if (!isK884x(candidate)) {
    for (const pad::Change& change : changes) {
      Profile profile = TwelveKeyThreeKnob(change.Layer);
      profile.VID = id.VID;
      profile.PID = id.PID;
      if (auto added = add(encode(change, profile, pad::Unknown{})); !added) return {{}, added.error()};
    }
    plan.Payload = std::move(reports);
    // The card's probe also proves that the pad is the 8890 it claims to be.
    auto focus = changes.size() == 1 ? std::optional<pad::Command>(changes.front().command) : std::nullopt;
    auto probed = Probe(device, focus);
    const bool stopped = probed.err.has_value();
    return {{std::move(probed.value), std::move(plan), stopped}, std::move(probed.err)};
  }

  ProbeResult result;
  result.Candidate = candidate;
  if (base::Result<> probed = ops_.Probe(sysfsRoot_, usbfsRoot_, result); !probed) {
    return {{cardOf(candidate, result), {}, true}, probed.error()};
  }
  const LayoutInfo layout = result.Layout ? *result.Layout : default514CLayout(id.PID);
  for (const pad::Change& change : changes) {
    if (change.command != pad::Command::led) {
      if (auto fits = pad::CheckControl(ProductName(candidate), layout.Keys, layout.Knobs, change.Control); !fits) {
        return {{}, fits.error()};
      }
    }
    // Only layer 1 is read back, so any other layer's before is unknown.
    // The before is what the card shows for the slot.
    pad::Shown before = pad::Unknown{};
    if (result.Layout && !layout.Bindings.empty() && change.Layer == 1 && change.command != pad::Command::led) {
      if (auto slot = K884xSlot(change.Control)) before = bindingAt(layout, *slot);
    }
    Profile profile = K884xProfile(id.PID, layout.Kind, change.Layer);
    profile.VID = id.VID;
    if (auto added = add(encode(change, profile, std::move(before))); !added) return {{}, added.error()};
  }
  plan.Payload = std::move(reports);
  return {{cardOf(candidate, result), std::move(plan)}, std::nullopt};
}

base::Partial<pad::WriteOutcome> Driver::Apply(const pad::Device& device, const pad::Plan& plan) {
  const auto& changes = static_cast<const listPlan*>(plan.Payload.get())->Changes;
  Reports reports;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!plan.Held.contains(i)) reports.insert(reports.end(), changes[i].begin(), changes[i].end());
  }
  auto applied = ops_.Apply(sysfsRoot_, usbfsRoot_, reports, candidateOf(device));
  const bool saved = !applied.err;
  return {{applied.value.Attempted, saved, applied.value.DriverDetached, applied.value.Written},
          std::move(applied.err)};
}

}  // namespace ch57

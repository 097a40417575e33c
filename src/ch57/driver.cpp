#include "ch57/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "ch57/encode.h"
#include "ch57/match.h"
#include "ch57/probe.h"
#include "ch57/k884x.h"
#include "ch57/profile.h"
#include "pad/controls.h"
#include "pad/messages.h"
#include "usb/examine.h"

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


// Built where a card or the limits need it: a table built at start-up
// costs every run, --help included.
std::set<pad::Command> commands() {
  return {pad::Command::key, pad::Command::mouse, pad::Command::media, pad::Command::macro, pad::Command::led};
}

pad::Binding bindingAt(const LayoutInfo& layout, int slot) {
  auto it = layout.Bindings.find(static_cast<std::uint8_t>(slot));
  if (it == layout.Bindings.end()) return {};
  return NeutralBinding(it->second);
}

pad::Card cardOf(const DiscoveredCandidate& candidate, const ProbeResult& result) {
  pad::Card card;
  card.Product = ProductName(candidate);
  card.PhysicalPath = candidate.PhysicalPath;
  card.Commands = commands();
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
      for (int key = 1; key <= layout->Keys; ++key) card.Bindings[pad::KeyControl(key)] = bindingAt(*layout, key);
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

// One change as its reports, the row a command line shows for it, and
// where it writes: the slot and layer of a binding, none for the LED mode.
struct encoded {
  std::size_t Change = 0;
  ch57::Reports Written;
  pad::Row Row;
  std::optional<SlotAndLayer> At;
};

base::Result<encoded> encode(const pad::Change& change, const Profile& profile, pad::Shown before) {
  const std::string label = bindingLabel(change);
  base::Result<Reports> reports = base::Errorf(kUnsupportedCommand, base::Quote(pad::CommandName(change.command)));
  encoded out;
  pad::Shown after;
  switch (change.command) {
    case pad::Command::key: {
      if (change.Clear) {
        reports = EncodeNoAction(profile, change.Control);
        // A slot that does nothing, whatever it holds, is what the clear asks.
        if (const auto* held = std::get_if<pad::Binding>(&before); held && pad::DoesNothing(*held)) before = pad::Binding{};
        after = pad::Binding{};
        break;
      }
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
      if (!reports) return reports.error();
      out.Written = std::move(*reports);
      out.Row = {"led", pad::Unknown{}, std::string(base::ledModeName(change.LedMode))};
      return out;
    }
    case pad::Command::trigger:
    case pad::Command::rgb:
    case pad::Command::firmware:
      break;
  }
  if (!reports) return reports.error();
  auto at = profile.slotAndLayer(change.Control);
  if (!at) return at.error();
  out.Written = std::move(*reports);
  out.Row = {label, std::move(before), std::move(after)};
  out.At = *at;
  return out;
}

// A K884x binding as its data report says it, which is how the pad's
// settings query gives it back.
SlotBinding storedSlot(const encoded& change, int kind) {
  const Report& data = change.Written.front();
  return kind >= kFirstFDLayoutKind ? DecodeSlotReplyFD(data) : DecodeSlotReplyFE(data);
}

// Two slots that hold the same setting: a keystroke and a stroke sequence
// of one stroke read the same.
bool sameSlot(const SlotBinding& a, const SlotBinding& b) {
  auto keys = [](SlotActionType t) { return t == 5 ? SlotActionType{1} : t; };
  return keys(a.ActionType) == keys(b.ActionType) && a.Strokes == b.Strokes && a.MediaUsage == b.MediaUsage &&
         a.Mouse == b.Mouse;
}

// What the apply of a plan needs: the sessions, the node the probe holds,
// and what to read back.
struct sessionsPlan {
  std::vector<Reports> Sessions;
  std::shared_ptr<heldPad> Pad;
  // What the probe read.
  ProbeResult Probed;
  // The settings query's layout kind, and the layer-1 slots it proves with
  // their rows' labels and what they should read as; none: nothing is read
  // back.
  std::optional<int> ReadBackKind;
  std::map<std::uint8_t, std::pair<std::string, SlotBinding>> Expected;
  // Some setting written cannot be read back.
  bool Unverified = false;
};

}  // namespace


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

Driver::Driver(usb::System& system, std::string sysfsRoot, std::string usbfsRoot,
               std::shared_ptr<usb::VendorIDs> seen)
    : system_(system), sysfsRoot_(std::move(sysfsRoot)), usbfsRoot_(std::move(usbfsRoot)), seen_(std::move(seen)) {}

std::span<const std::uint16_t> Driver::Vendors() const { return kVendorIDs; }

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

pad::Examination Driver::Examine(const pad::VendorDevice& device) {
  if (!pad::OnRules(Identity(), device.VID, device.PID)) return {};
  const bool k884x = IsK884xFamily(device.VID, device.PID);
  usb::examined seen = usb::examine(system_, USBFamily(), sysfsRoot_, usbfsRoot_, device.PhysicalPath, k884x);
  if (seen.Refusal) return pad::RefusedDevice({seen.Refusal->Text()});
  std::string product = ProductName(seen.Candidate);
  if (!k884x) return pad::UsbfsPad(std::move(product), seen.Serial, usb::usbNodePath(usbfsRoot_, seen.Candidate));
  usb::hidrawState& node = seen.Hidraw;
  return pad::HidrawPad(std::move(product), seen.Serial, std::move(node.Interface), std::string(usb::kHIDDriver),
                        std::move(node.BoundDriver), std::move(node.Node), std::move(node.Problem));
}

base::Result<std::vector<pad::Device>> Driver::Discover() {
  auto found = discover(system_, sysfsRoot_, seen_.get());
  if (!found) return found.error();
  return pad::DevicesOf(std::move(*found), ProductName);
}

pad::Limits Driver::LimitsOf(const pad::Device& device) const {
  const DiscoveredCandidate& candidate = candidateOf(device);
  identity id = idOf(candidate);
  pad::Limits limits;
  limits.Product = ProductName(candidate);
  limits.Commands = commands();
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
  // Only the K884x reports carry a slot that does nothing.
  limits.StoresNone = IsK884xFamily(id.VID, id.PID);
  return limits;
}

base::Partial<std::optional<pad::Card>> Driver::Probe(const pad::Device& device, std::optional<pad::Command>) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  ProbeResult result;
  result.Candidate = candidate;
  base::Result<> probed = probe(system_, sysfsRoot_, usbfsRoot_, result);
  pad::Card card = cardOf(candidate, result);
  // A failed probe still says what the pad can do; a layout that was read
  // carries its own list.
  if (!probed && !result.Layout) card.CommandsBeforeProbe = true;
  return {std::move(card), base::ErrorOf(probed)};
}

base::Partial<pad::Prepared> Driver::Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                             pad::Scope scope) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  identity id = idOf(candidate);
  const bool k884x = isK884x(candidate);
  std::vector<pad::Refusal> refused;
  std::vector<encoded> planned;
  auto add = [&](std::size_t i, base::Result<encoded> one) {
    if (!one) {
      refused.push_back({i, one.error()});
      return;
    }
    one->Change = i;
    planned.push_back(std::move(*one));
  };
  auto refusals = [&refused] {
    pad::Prepared none;
    none.Refused = std::move(refused);
    return none;
  };

  // An 8890 pad's reports need nothing of its probe, so its refusals come
  // before it is opened.
  if (!k884x) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      Profile profile = TwelveKeyThreeKnob(changes[i].Layer);
      profile.VID = id.VID;
      profile.PID = id.PID;
      add(i, encode(changes[i], profile, pad::Unknown{}));
    }
    if (!refused.empty()) return {refusals(), std::nullopt};
  }

  auto plan = std::make_shared<sessionsPlan>();
  ProbeResult& result = plan->Probed;
  result.Candidate = candidate;
  base::Result<std::shared_ptr<heldPad>> held = probeHeld(system_, sysfsRoot_, usbfsRoot_, result);
  if (!held) return {{cardOf(candidate, result), {}, true}, held.error()};
  plan->Pad = std::move(*held);
  auto release = [&plan](std::optional<base::Error> err) {
    return base::Error::Join(std::move(err), base::ErrorOf(plan->Pad->Close()));
  };

  const LayoutInfo layout = result.Layout ? *result.Layout : defaultK884xLayout(id.PID);
  const bool readsSlots = k884x && result.Layout && !layout.Bindings.empty();
  if (k884x) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const pad::Change& change = changes[i];
      if (change.command != pad::Command::led) {
        if (auto fits = pad::CheckControl(ProductName(candidate), layout.Keys, layout.Knobs, change.Control); !fits) {
          refused.push_back({i, fits.error()});
          continue;
        }
      }
      // Only layer 1 is read back, so any other layer's before is unknown.
      // The before is what the card shows for the slot.
      pad::Shown before = pad::Unknown{};
      if (readsSlots && change.Layer == 1 && change.command != pad::Command::led) {
        if (auto slot = K884xSlot(change.Control)) before = bindingAt(layout, *slot);
      }
      Profile profile = K884xProfile(id.PID, layout.Kind, change.Layer);
      profile.VID = id.VID;
      add(i, encode(change, profile, std::move(before)));
    }
    if (!refused.empty()) return {refusals(), release(std::nullopt)};
  }

  // What a layout settles on: the last change for each slot and layer (and
  // for the LED mode) wins, and where the pad reads that slot back and
  // already holds it, nothing is written for it.
  if (scope == pad::Scope::layout) {
    std::vector<encoded> kept;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      auto sameTarget = [&](const encoded& later) {
        return later.At.has_value() == planned[i].At.has_value() && (!later.At || *later.At == *planned[i].At);
      };
      if (std::any_of(planned.begin() + static_cast<std::ptrdiff_t>(i) + 1, planned.end(), sameTarget)) continue;
      const std::optional<SlotAndLayer>& at = planned[i].At;
      if (readsSlots && at && at->Layer == 1) {
        auto slot = layout.Bindings.find(at->Slot);
        const SlotBinding holds = slot == layout.Bindings.end() ? SlotBinding{} : slot->second;
        if (pad::SameEffect(NeutralBinding(holds), NeutralBinding(storedSlot(planned[i], layout.Kind)))) continue;
      }
      kept.push_back(std::move(planned[i]));
    }
    planned = std::move(kept);
  }

  pad::Prepared out{cardOf(candidate, result), {}};
  std::vector<Reports> changeReports;
  for (encoded& one : planned) {
    const bool provable = readsSlots && one.At && one.At->Layer == 1;
    if (provable) {
      plan->ReadBackKind = layout.Kind;
      plan->Expected[one.At->Slot] = {one.Row.Setting, storedSlot(one, layout.Kind)};
    } else {
      plan->Unverified = true;
    }
    one.Row.Change = one.Change;
    out.Plan.Rows.push_back(std::move(one.Row));
    changeReports.push_back(std::move(one.Written));
  }
  // The write's own checks of its sessions, so that a dry run refuses what
  // the write would.
  if (!changeReports.empty()) {
    auto sessions = Sessions(changeReports);
    if (!sessions) return {{}, release(sessions.error())};
    plan->Sessions = std::move(*sessions);
  }
  out.Plan.SavedLine = std::string(kSaved);
  out.Plan.Node = plan->Pad;
  out.Plan.Payload = std::move(plan);
  return {std::move(out), std::nullopt};
}

base::Partial<pad::WriteOutcome> Driver::Apply(const pad::Device& device, const pad::Plan& plan) {
  const auto& planned = *static_cast<const sessionsPlan*>(plan.Payload.get());
  auto applied =
      apply(system_, sysfsRoot_, usbfsRoot_, planned.Sessions, candidateOf(device), *planned.Pad, planned.ReadBackKind);
  pad::WriteOutcome outcome;
  outcome.Attempted = applied.value.Attempted;
  outcome.Detached = applied.value.DriverDetached;
  outcome.Written = applied.value.Written;
  if (planned.ReadBackKind && applied.value.ReadBack) {
    const auto& slots = *applied.value.ReadBack;
    for (const auto& [slot, expected] : planned.Expected) {
      auto it = slots.find(slot);
      const SlotBinding held = it == slots.end() ? SlotBinding{} : it->second;
      if (!sameSlot(expected.second, held)) {
        outcome.Mismatches.push_back({expected.first, NeutralBinding(held), NeutralBinding(expected.second)});
      }
    }
    // The slots read back prove what they hold, whatever failed after them.
    outcome.Saved = outcome.Mismatches.empty();
  } else if (!planned.ReadBackKind) {
    outcome.Saved = !applied.err;
  }
  outcome.Unverified = outcome.Saved && planned.Unverified;
  return {std::move(outcome), std::move(applied.err)};
}

}  // namespace ch57

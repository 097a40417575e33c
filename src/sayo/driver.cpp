#include "sayo/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "pad/controls.h"
#include "pad/messages.h"
#include "sayo/apply.h"
#include "sayo/flash.h"
#include "sayo/hidraw.h"
#include "sayo/identity.h"
#include "sayo/manifest.h"
#include "sayo/match.h"
#include "sayo/probe.h"
#include "sayo/records.h"
#include "sayo/restart.h"
#include "usb/examine.h"

namespace sayo {

namespace {

constexpr std::string_view kProductName = "{} ({:04x}:{:04x})";
constexpr const char* kProduct2x3P = "SayoDevice 2x3P";
constexpr const char* kProductPlain = "SayoDevice";
constexpr std::string_view kInBootloader =
    "{} is in bootloader mode, run \"tessapad firmware update --device {}\" to recover";
constexpr std::string_view kUnsupportedCommand = "unsupported SayoDevice command {}";
constexpr std::string_view kNoBootloaderAnswer = "SayoDevice at USB path {} did not answer in bootloader mode";
constexpr std::string_view kSaved = "Settings saved to {}.";
constexpr std::string_view kModelNotFound = "model code 0x{:04x} not found in vendor firmware manifest for {}";
constexpr const char* kOff = "off";
constexpr std::string_view kBlackReadsAsOff =
    "lighting with the colour #000000 reads back as \"off\" whatever its mode; set a colour, for example "
    "\"tessapad rgb {} ffffff\"";
// The mode a refusal's example sets a colour with, when the asked one takes none.
constexpr const char* kColourExampleMode = "static";

constexpr int kMaxMacroStrokes = 3;
// What a pad is taken to have when its probe gave no layout.
constexpr int kDefaultKeys = 6;
// What the lighting rows show for a pad whose colour is unknown.
constexpr pad::Colour kUnknownColour{0x40, 0x40, 0x40};
constexpr std::size_t kReplyShown = 8;

// Built where a card or the limits need them: a table built at start-up
// costs every run, --help included.
std::set<pad::Command> commands() {
  return {pad::Command::key, pad::Command::mouse, pad::Command::media,
          pad::Command::macro, pad::Command::rgb, pad::Command::firmware};
}
std::set<pad::Command> bootloaderCommands() { return {pad::Command::firmware}; }

struct identity {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};

identity idOf(const DiscoveredCandidate& candidate) {
  if (candidate.VID == 0 && candidate.PID == 0) return {kVendorID, kPID2x3P};
  return {candidate.VID, candidate.PID};
}

const DiscoveredCandidate& candidateOf(const pad::Device& device) {
  return std::any_cast<const DiscoveredCandidate&>(device.Candidate);
}

bool countsAsBootloader(const DiscoveredCandidate& candidate, const ProbeResult& result) {
  identity id = idOf(candidate);
  return candidate.Bootloader || IsBootloaderPID(id.VID, id.PID) || IsBootloaderReportDescriptor(result.Descriptor);
}

pad::Binding bindingIn(const DeviceLayout& layout, const std::string& control, int layer) {
  const SlotBinding* binding = layout.BindingAt(control, layer);
  return binding ? NeutralBinding(*binding) : pad::Binding{};
}

pad::Card cardOf(const DiscoveredCandidate& candidate, const ProbeResult& result) {
  pad::Card card;
  card.Product = ProductName(candidate);
  card.PhysicalPath = candidate.PhysicalPath;
  card.Commands = commands();
  card.Status = result.Status;
  card.Descriptor = result.Descriptor;
  card.DescriptorLength = result.DescriptorLength;
  card.Input = result.Input;
  card.InputLength = result.InputLength;
  const DeviceLayout* layout = result.Layout.get();
  if (!layout) return card;
  card.Firmware = pad::FirmwareState{layout->Protocol, layout->ModelCode, layout->FirmwareVersion, layout->Bootloader};
  if (layout->Bootloader) {
    card.Commands = bootloaderCommands();
    std::vector<std::uint8_t> reply(result.Input.begin(),
                                    result.Input.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(result.Input.size(), kReplyShown)));
    card.Bootloader = pad::BootloaderInfo{layout->ModelCode, layout->FirmwareVersion, std::move(reply)};
    return card;
  }
  card.HasLayout = true;
  card.Keys = layout->Keys;
  card.Knobs = layout->Knobs;
  card.BindingsRead = true;
  // Every key record holds all five layers, so one probe reads them all.
  for (int layer = 1; layer <= kLayers; ++layer) {
    std::map<std::string, pad::Binding>& bindings = card.Layers[layer];
    for (int key = 1; key <= layout->Keys; ++key) {
      const std::string name = pad::KeyControl(key);
      bindings.insert_or_assign(bindings.end(), name, bindingIn(*layout, name, layer));
    }
    for (int knob = 1; knob <= layout->Knobs; ++knob) {
      for (const char* side : {"left", "press", "right"}) {
        const std::string name = pad::KnobControl(knob, side);
        bindings.insert_or_assign(bindings.end(), name, bindingIn(*layout, name, layer));
      }
    }
  }
  card.Bindings = card.Layers[1];
  if (!layout->RGBMode.empty()) card.Lighting = pad::Lighting{layout->RGBMode, layout->RGBColour};
  return card;
}

std::optional<int> setting(const pad::Change& change, std::string_view name) {
  auto it = change.Settings.find(std::string(name));
  if (it == change.Settings.end()) return std::nullopt;
  return it->second;
}

template <class T>
const T* actionAs(const pad::Change& change) {
  return change.Action ? std::get_if<T>(&*change.Action) : nullptr;
}

// "write-only" when the layout has no binding there, else the binding.
pad::Shown beforeBinding(const DeviceLayout* layout, const std::string& control, int layer) {
  if (!layout) return pad::Unknown{};
  auto binding = layout->Binding(control, layer);
  if (!binding || binding->ActionType == kActionNone) return pad::Unknown{};
  return NeutralBinding(*binding);
}

// The before of a clear: a slot that does nothing, whatever its kind, is
// already what the clear asks, so it shows as none.
pad::Shown beforeClear(const DeviceLayout* layout, const std::string& control, int layer) {
  auto binding = layout ? layout->Binding(control, layer) : std::nullopt;
  if (!binding) return pad::Unknown{};
  const pad::Binding held = NeutralBinding(*binding);
  return pad::DoesNothing(held) ? pad::Binding{} : held;
}

// What a slot reads back as once the request is merged into it: the rows
// name that rather than what was typed, since some actions share a code.
pad::Binding storedBinding(const WriteRequest& request) {
  const auto& p = request.Payload;
  return NeutralBinding(decodeSlotValues(request.Index, static_cast<std::uint8_t>(request.Layer), request.SlotKind,
                                         p[0], p[1], p[2], p[3]));
}

// A keystroke and a one-stroke sequence read the same on a card.
bool sameAction(const pad::Binding& a, const pad::Binding& b) {
  auto keys = [](pad::ActionType t) { return t == pad::ActionType::sequence ? pad::ActionType::keystroke : t; };
  return keys(a.Type) == keys(b.Type) && a.Strokes == b.Strokes && a.MediaUsage == b.MediaUsage && a.Mouse == b.Mouse;
}

std::string rowLabel(const std::string& control, int layer) {
  return layer >= 2 ? fmt::format("{} (layer {})", control, layer) : control;
}

// The rows of one binding change. A binding written without a layer goes
// into layer 2 as well, so whatever layer 2 held is shown being replaced.
std::vector<pad::Row> bindingRows(const pad::Change& change, const DeviceLayout* layout, const WriteRequest& request) {
  const pad::Binding stored = storedBinding(request);
  auto shownBefore = change.Clear ? beforeClear : beforeBinding;
  std::vector<pad::Row> rows{
      {rowLabel(change.Control, change.Layer), shownBefore(layout, change.Control, change.Layer), stored}};
  if (request.LayerDefaulted && request.Layer == 1) {
    pad::Shown before = shownBefore(layout, change.Control, 2);
    const auto* held = std::get_if<pad::Binding>(&before);
    if (!held || !sameAction(*held, stored)) rows.push_back({rowLabel(change.Control, 2), std::move(before), stored});
  }
  return rows;
}

// One change as the driver prepared it: its place in the list, its
// request, and its rows as a command line shows them.
struct prepared {
  std::size_t Change = 0;
  WriteRequest Request;
  std::vector<pad::Row> Rows;
};

base::Result<prepared> bindingChange(const pad::Change& change, std::uint8_t index, const DeviceLayout* layout) {
  const std::string& control = change.Control;
  const bool defaulted = !change.LayerGiven;
  base::Result<WriteRequest> request =
      base::Errorf(kUnsupportedCommand, base::Quote(pad::CommandName(change.command)));
  switch (change.command) {
    case pad::Command::key: {
      if (change.Clear) {
        request = PrepareNoActionWrite(control, index, change.Layer, defaulted);
        break;
      }
      const Stroke stroke{setting(change, base::kSettingModifiers).value_or(0),
                          setting(change, base::kSettingKey).value_or(0)};
      request = PrepareKeyboardWrite(control, index, change.Layer, defaulted, {stroke});
      break;
    }
    case pad::Command::macro:
      request = PrepareKeyboardWrite(control, index, change.Layer, defaulted, change.Strokes);
      break;
    case pad::Command::media: {
      const auto* media = actionAs<base::MediaAction>(change);
      if (!media) return base::Error(std::string(pad::kInvalidMedia));
      request = PrepareMediaWrite(control, index, change.Layer, defaulted, static_cast<MediaUsage>(media->Usage));
      break;
    }
    case pad::Command::mouse: {
      const auto* mouse = actionAs<base::MouseAction>(change);
      if (!mouse) return base::Error(std::string(pad::kInvalidMouse));
      request = PrepareMouseWrite(control, index, change.Layer, defaulted,
                                  {change.MouseKind, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel});
      break;
    }
    case pad::Command::trigger:
    case pad::Command::rgb:
    case pad::Command::led:
    case pad::Command::firmware:
      break;
  }
  if (!request) return request.error();
  std::vector<pad::Row> rows = bindingRows(change, layout, *request);
  return prepared{0, std::move(*request), std::move(rows)};
}

}  // namespace

namespace {

// What a pad's lighting reads as: its mode when known, and its colour.
struct lightState {
  std::optional<std::string> Mode;
  pad::Colour Colour = kUnknownColour;
};

lightState lightingOf(const DeviceLayout* layout) {
  if (!layout || layout->RGBMode.empty()) return {};
  return {layout->RGBMode, layout->RGBColour};
}

pad::Shown modeShown(const lightState& state) {
  return state.Mode ? pad::Shown(*state.Mode) : pad::Shown(pad::Unknown{});
}

// One lighting change on a pad whose lighting reads as before: its request,
// the rows of a command line, and what the lighting reads as after it.
struct lightingStep {
  WriteRequest Request;
  std::vector<pad::Row> Rows;
  lightState After;
};

base::Result<lightingStep> lightingChange(const pad::Change& change, int recordCount, const lightState& before) {
  auto modeSetting = setting(change, base::kSettingRgbMode);
  const std::string mode(modeSetting ? base::rgbModeName(*modeSetting) : "");
  const bool colourGiven = setting(change, base::kSettingRed).has_value();
  auto channel = [&](std::string_view name) {
    return colourGiven ? static_cast<std::uint8_t>(setting(change, name).value_or(0)) : std::uint8_t{0};
  };
  const pad::Colour asked{channel(base::kSettingRed), channel(base::kSettingGreen), channel(base::kSettingBlue)};
  auto request = PrepareRGBWrite(recordCount, mode, asked.Red, asked.Green, asked.Blue, colourGiven);
  if (!request) return request.error();

  pad::Colour colour = before.Colour;
  if (mode == kOff) {
    colour = {};
  } else if (colourGiven) {
    colour = asked;
  }
  // The pad tells its modes apart only as its records store them: a black
  // colour reads as off whatever the mode, and some modes share a code.
  auto code = encodeRGBMode(mode);
  if (!code) return code.error();
  const std::string stored = decodeLightValues(code->Mode, code->Held, colour.Red, colour.Green, colour.Blue).Mode;
  if (mode != kOff && stored == kOff) {
    return base::Errorf(kBlackReadsAsOff, base::rgbModeTakesColour(*modeSetting) ? mode : kColourExampleMode);
  }
  lightingStep step{std::move(*request), {}, {stored, colour}};
  const bool modeChanged = before.Mode != stored;
  if (modeChanged || !colourGiven) step.Rows.push_back({"lighting", modeShown(before), stored});
  if ((colourGiven || mode == kOff) && (colour != before.Colour || step.Rows.empty())) {
    step.Rows.push_back({"colour", before.Colour, colour});
  }
  return step;
}

// What the apply of a plan needs: the requests in the order they merge,
// the node the probe holds, and what the probe read, for the read-back.
struct recordPlan {
  std::vector<WriteRequest> Requests;
  std::shared_ptr<heldPad> Pad;
  std::shared_ptr<const DeviceLayout> Layout;
  probedRecords Probed;  // what the probe read through Pad
};

// The rows and requests of a plan.
struct writePlan {
  std::vector<pad::Row> Rows;
  std::vector<WriteRequest> Requests;
};

// A command line: every row it shows, every request written.
writePlan asked(std::vector<prepared>& steps) {
  writePlan out;
  for (prepared& step : steps) {
    for (pad::Row& row : step.Rows) {
      row.Change = step.Change;
      out.Rows.push_back(std::move(row));
    }
    out.Requests.push_back(std::move(step.Request));
  }
  return out;
}

// A layout: what the pad will hold once every change has merged, later ones
// winning for the slots they touch (a default-layer binding's copy into
// layer 2 included), one row per slot whose final value the pad does not
// hold yet, in the order of the changes that set them; the records with no
// such slot are not written, nor the lighting when it ends as it is.
writePlan settled(std::vector<prepared>& steps, const DeviceLayout* layout, const lightState& lightBefore,
                  const lightState& lightAfter) {
  struct slotFinal {
    std::string Control;
    pad::Binding Stored;
    std::size_t Change = 0;
    int Order = 0;
    std::size_t Step = 0;  // the request that writes it last
  };
  std::map<std::pair<std::uint8_t, int>, slotFinal> finals;
  int order = 0;
  std::optional<std::pair<std::size_t, int>> lastLight;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const prepared& step = steps[i];
    const WriteRequest& r = step.Request;
    if (r.Light) {
      lastLight = {step.Change, order++};
      continue;
    }
    const pad::Binding stored = storedBinding(r);
    finals[{r.Index, r.Layer}] = {r.Control, stored, step.Change, order++, i};
    if (r.LayerDefaulted && r.Layer == 1) finals[{r.Index, 2}] = {r.Control, stored, step.Change, order++, i};
  }

  struct orderedRow {
    int Order = 0;
    pad::Row Row;
  };
  std::vector<orderedRow> rows;
  // Only the requests that set a slot's final value where the pad does not
  // hold it yet are merged: one a later line overrides, or one whose slots
  // the pad holds already, would rewrite what the layout leaves as it is
  // (a slot that does nothing in a form of its own stays in that form).
  std::set<std::size_t> writers;
  for (const auto& [at, final] : finals) {
    const int layer = at.second;
    // A pad without a layout holds nothing known, so every slot is written.
    auto held = layout ? layout->Binding(final.Control, layer) : std::nullopt;
    if (held && pad::SameEffect(NeutralBinding(*held), final.Stored)) continue;
    rows.push_back({final.Order,
                    {rowLabel(final.Control, layer), beforeBinding(layout, final.Control, layer), final.Stored,
                     final.Change}});
    writers.insert(final.Step);
  }
  // A kept request may write a slot that a later one sets last (a line
  // without --layer also writes layer 2): that later one is kept too, so
  // that every slot ends as the whole layout says.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i : std::set<std::size_t>(writers)) {
      const WriteRequest& r = steps[i].Request;
      std::vector<int> layers{r.Layer};
      if (r.LayerDefaulted && r.Layer == 1) layers.push_back(2);
      for (int layer : layers) grew |= writers.insert(finals.at({r.Index, layer}).Step).second;
    }
  }
  bool relight = false;
  if (lastLight) {
    if (lightBefore.Mode != lightAfter.Mode) {
      rows.push_back({lastLight->second, {"lighting", modeShown(lightBefore), *lightAfter.Mode, lastLight->first}});
      relight = true;
    }
    if (lightBefore.Colour != lightAfter.Colour) {
      rows.push_back({lastLight->second, {"colour", lightBefore.Colour, lightAfter.Colour, lastLight->first}});
      relight = true;
    }
  }
  std::ranges::stable_sort(rows, {}, &orderedRow::Order);

  writePlan out;
  for (orderedRow& row : rows) out.Rows.push_back(std::move(row.Row));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const WriteRequest& r = steps[i].Request;
    if (r.Light ? relight : writers.contains(i)) out.Requests.push_back(std::move(steps[i].Request));
  }
  return out;
}

// The name a record goes by: its numbered control, or keyN where the pad
// gave no layout.
std::string controlAt(const DeviceLayout* layout, std::uint8_t index) {
  if (layout) {
    for (const auto& [control, at] : layout->ControlIndices) {
      if (at == index && CanonicalControl(control) == control) return control;
    }
  }
  return fmt::format("key{}", index + 1);
}

// Every setting the records read back after the save hold other than they
// were written, field by field as the probe's decoders read them.
std::vector<pad::Mismatch> mismatchesOf(const std::vector<readBackRecord>& records, const DeviceLayout* layout,
                                        ProtocolVersion protocol) {
  const bool first = protocol == 1;
  auto light = [first](const Packet& p) {
    return first ? DecodeLightV1(std::span(p).subspan(kLightStartV1, kLightSizeV1))
                 : DecodeLightV2(std::span(p).subspan(kLightStartV2, kLightSizeV2));
  };
  auto key = [first](std::uint8_t index, const Packet& p) {
    return first ? DecodeKeyRecordV1(index, p) : DecodeKeyRecordV2(index, p);
  };
  std::vector<pad::Mismatch> out;
  for (const readBackRecord& r : records) {
    const Packet& held = *r.Held;
    if (r.Light) {
      const std::string of = r.Index == 0 ? "" : fmt::format(" (record {})", r.Index + 1);
      const Lighting wrote = light(r.Written);
      const Lighting kept = light(held);
      if (wrote.Mode != kept.Mode) out.push_back({"lighting" + of, kept.Mode, wrote.Mode});
      if (wrote.Colour != kept.Colour) out.push_back({"colour" + of, kept.Colour, wrote.Colour});
      continue;
    }
    const std::string control = controlAt(layout, r.Index);
    const RawSlotRecord wrote = key(r.Index, r.Written);
    const RawSlotRecord kept = key(r.Index, held);
    if (wrote.KeyType != kept.KeyType) {
      out.push_back({control + " (key type)", std::to_string(kept.KeyType), std::to_string(wrote.KeyType)});
    }
    for (int layer = 1; layer <= kLayers; ++layer) {
      const SlotBinding& w = wrote.Layers[static_cast<std::size_t>(layer - 1)];
      const SlotBinding& k = kept.Layers[static_cast<std::size_t>(layer - 1)];
      if (w != k) out.push_back({rowLabel(control, layer), NeutralBinding(k), NeutralBinding(w)});
    }
  }
  return out;
}

}  // namespace

base::Result<pad::Plan> LightingPlan(const pad::Change& change, int recordCount, const DeviceLayout* layout) {
  auto step = lightingChange(change, recordCount, lightingOf(layout));
  if (!step) return step.error();
  pad::Plan plan;
  plan.Rows = std::move(step->Rows);
  plan.Payload = std::make_shared<WriteRequest>(std::move(step->Request));
  return plan;
}

const WriteRequest& RequestOf(const pad::Plan& plan) { return *static_cast<const WriteRequest*>(plan.Payload.get()); }

namespace {

struct release {
  FirmwareManifest Manifest;
  FirmwareManifestEntry Entry;
};

}  // namespace

std::string BaseProductName(const DiscoveredCandidate& candidate) {
  // The pad chooses this text; it stays as the pad gave it, and whatever
  // shows it escapes it once.
  if (!candidate.ProductName.empty()) return candidate.ProductName;
  if (candidate.PID == kPID2x3P || (candidate.VID == 0 && candidate.PID == 0)) return kProduct2x3P;
  return kProductPlain;
}

std::string ProductName(const DiscoveredCandidate& candidate) {
  identity id = idOf(candidate);
  return base::Messagef(kProductName, BaseProductName(candidate), id.VID, id.PID);
}

pad::Binding NeutralBinding(const SlotBinding& binding) {
  auto type = [](SlotActionType code) {
    switch (code) {
      case kActionKeystroke:
        return pad::ActionType::keystroke;
      case kActionSequence:
        return pad::ActionType::sequence;
      case kActionMedia:
        return pad::ActionType::media;
      case kActionMouse:
        return pad::ActionType::mouse;
      default:
        return pad::ActionType::none;
    }
  };
  return pad::BindingOf(type(binding.ActionType), binding);
}

Driver::Driver(usb::System& system, std::string sysfsRoot, std::string usbfsRoot, Downloads& downloads,
               std::shared_ptr<usb::VendorIDs> seen)
    : system_(system),
      downloads_(downloads),
      sysfsRoot_(std::move(sysfsRoot)),
      usbfsRoot_(std::move(usbfsRoot)),
      seen_(std::move(seen)) {}

std::span<const std::uint16_t> Driver::Vendors() const {
  static constexpr std::uint16_t vendors[] = {kVendorID};
  return vendors;
}

const pad::FamilyIdentity& Driver::Identity() const {
  static const pad::FamilyIdentity identity = [] {
    auto hexList = [](auto begin, auto end) {
      std::string out;
      for (auto it = begin; it != end; ++it) out += (out.empty() ? "" : ", ") + fmt::format("{:04x}", *it);
      return out;
    };
    // SayoDevice pads speak on whichever plain HID interface has the
    // vendor's endpoints, so the class, subclass and protocol are matched
    // and the interface number is not.
    const std::string interface = fmt::format("ic{:02X}isc{:02X}ip{:02X}in*", kVendorInterfaceClass,
                                              kVendorInterfaceSubclass, kVendorInterfaceProtocol);
    pad::FamilyIdentity id;
    id.Family = "SayoDevice";
    pad::RuleGroup pads{"SayoDevice pads: the hidraw nodes of their plain HID interfaces", {}};
    for (std::uint16_t pid : kV1FamilyPIDs) pads.Rules.push_back({pad::NodeRule::Kind::hidraw, kVendorID, pid, interface, ""});
    for (std::uint16_t pid : kV2FamilyPIDs) pads.Rules.push_back({pad::NodeRule::Kind::hidraw, kVendorID, pid, interface, ""});
    pad::RuleGroup boot{"SayoDevice bootloaders, which a firmware update waits for", {}};
    for (std::uint16_t pid : kBootloaderPIDs) boot.Rules.push_back({pad::NodeRule::Kind::hidraw, kVendorID, pid, interface, ""});
    id.Rules = {pads, boot};
    std::string products = hexList(kV1FamilyPIDs.begin(), kV1FamilyPIDs.end()) + ", " +
                           hexList(kV2FamilyPIDs.begin(), kV2FamilyPIDs.end());
    id.Devices = {{fmt::format("SayoDevice pads (vendor {:04x})", kVendorID),
                   fmt::format("Products {}; their bootloaders are products {}.", products,
                               hexList(kBootloaderPIDs.begin(), kBootloaderPIDs.end()))}};
    return id;
  }();
  return identity;
}

pad::Examination Driver::Examine(const pad::VendorDevice& device) {
  if (!pad::OnRules(Identity(), device.VID, device.PID)) return {};
  usb::examined seen = usb::examine(system_, USBFamily(), sysfsRoot_, usbfsRoot_, device.PhysicalPath, true);
  if (seen.Refusal) return pad::RefusedDevice({seen.Refusal->Text()});
  usb::hidrawState& node = seen.Hidraw;
  pad::Examination e =
      pad::HidrawPad(ProductName(seen.Candidate), seen.Serial, std::move(node.Interface), std::string(usb::kHIDDriver),
                     std::move(node.BoundDriver), std::move(node.Node), std::move(node.Problem));
  if (base::Result<> available = downloads_.Available(); !available) e.FirmwareUnavailable = available.error().Text();
  return e;
}

base::Result<std::vector<pad::Device>> Driver::Discover() {
  auto found = discover(system_, sysfsRoot_, seen_.get());
  if (!found) return found.error();
  return pad::DevicesOf(std::move(*found), ProductName);
}

pad::Limits Driver::LimitsOf(const pad::Device& device) const {
  pad::Limits limits;
  // Refusals are composed text, so the pad's own name goes in escaped.
  limits.Product = base::EscapeText(ProductName(candidateOf(device)));
  limits.Commands = commands();
  limits.Layers = kLayers;
  limits.BasicKeysOnly = true;
  limits.MacroStrokes = kMaxMacroStrokes;
  limits.MacroOptions = false;
  limits.PlainLaterStrokes = true;
  limits.MediaUsage = [](std::uint16_t usage) { return MediaCode(static_cast<MediaUsage>(usage)).has_value(); };
  limits.OneMouseKind = true;
  limits.RefusedRGBModes = {"toggle"};
  limits.StoresNone = true;
  return limits;
}

base::Partial<std::optional<pad::Card>> Driver::Probe(const pad::Device& device, std::optional<pad::Command> focus) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  auto probed = probe(system_, sysfsRoot_, usbfsRoot_, candidate);
  pad::Card card = cardOf(candidate, probed.value);
  if (!probed.err || focus) return {std::move(card), std::move(probed.err)};

  // An inspection that failed still says what the pad can do: a layout that
  // was read carries its own list.
  const bool bootloader = countsAsBootloader(candidate, probed.value);
  if (!probed.value.Layout) {
    card.CommandsBeforeProbe = true;
    card.Commands = bootloader ? bootloaderCommands() : commands();
  }
  if (bootloader && IsDeviceRestartErr(*probed.err)) {
    card.Restarting = probed.err->Text();
    return {std::move(card), base::Errorf(kNoBootloaderAnswer, candidate.PhysicalPath)};
  }
  return {std::move(card), std::move(probed.err)};
}

base::Partial<pad::Prepared> Driver::Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                             pad::Scope scope) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  auto probed = probeHeld(system_, sysfsRoot_, usbfsRoot_, candidate);
  const ProbeResult& result = probed.value.Result;
  if (probed.err) return {{cardOf(candidate, result), {}, true}, std::move(probed.err)};
  std::shared_ptr<heldPad> pad = std::move(probed.value.Pad);
  // A plan that goes no further gives its node back, a close error after
  // its own.
  auto release = [&pad](std::optional<base::Error> err) {
    if (!pad) return err;
    return base::Error::Join(std::move(err), base::ErrorOf(pad->Close()));
  };
  const std::string product = base::EscapeText(ProductName(candidate));
  const DeviceLayout* layout = result.Layout.get();
  if (layout && layout->Bootloader) return {{}, release(base::Errorf(kInBootloader, product, device.Number))};

  const int keys = layout ? layout->Keys : kDefaultKeys;
  const int knobs = layout ? layout->Knobs : 0;
  int count = layout ? layout->SlotCount : 0;
  if (count < 1) count = keys + 3 * knobs;

  std::vector<pad::Refusal> refused;
  std::vector<prepared> steps;
  lightState light = lightingOf(layout);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const pad::Change& change = changes[i];
    base::Result<prepared> step = base::Error("");
    if (change.command == pad::Command::rgb) {
      // Each lighting change starts from what the one before it leaves.
      auto lit = lightingChange(change, count, light);
      if (lit) light = lit->After;
      step = lit ? base::Result<prepared>(prepared{i, std::move(lit->Request), std::move(lit->Rows)})
                 : base::Result<prepared>(lit.error());
    } else if (auto fits = pad::CheckControl(product, keys, knobs, change.Control); !fits) {
      step = fits.error();
    } else if (auto index = layout ? layout->SlotIndex(change.Control) : DeviceLayout{}.SlotIndex(change.Control);
               !index) {
      step = base::Errorf(pad::kNoSuchControl, product, base::Quote(change.Control));
    } else {
      step = bindingChange(change, *index, layout);
      if (step) step->Change = i;
    }
    if (!step) {
      refused.push_back({i, step.error()});
    } else {
      steps.push_back(std::move(*step));
    }
  }
  if (!refused.empty()) {
    pad::Prepared none;
    none.Refused = std::move(refused);
    return {std::move(none), release(std::nullopt)};
  }

  writePlan plan = scope == pad::Scope::layout ? settled(steps, layout, lightingOf(layout), light) : asked(steps);
  auto planned = std::make_shared<recordPlan>();
  planned->Requests = std::move(plan.Requests);
  planned->Pad = pad;
  planned->Layout = result.Layout;
  planned->Probed = result.Records;
  pad::Prepared out{cardOf(candidate, result), {}};
  out.Plan.Rows = std::move(plan.Rows);
  out.Plan.Payload = std::move(planned);
  out.Plan.Node = std::move(pad);
  out.Plan.SavedLine = base::Messagef(kSaved, BaseProductName(candidate));
  return {std::move(out), std::nullopt};
}

base::Partial<pad::WriteOutcome> Driver::Apply(const pad::Device& device, const pad::Plan& plan) {
  const auto& planned = *static_cast<const recordPlan*>(plan.Payload.get());
  auto applied =
      apply(system_, sysfsRoot_, usbfsRoot_, candidateOf(device), *planned.Pad, planned.Requests, planned.Probed);
  pad::WriteOutcome outcome;
  outcome.Attempted = applied.value.Attempted;
  outcome.Written = applied.value.Acknowledged;
  const auto& records = applied.value.ReadBack;
  const bool readBack =
      !records.empty() && std::ranges::all_of(records, [](const readBackRecord& r) { return r.Held.has_value(); });
  if (readBack) {
    outcome.Mismatches = mismatchesOf(records, planned.Layout.get(), planned.Pad->Located.Version);
    outcome.Saved = outcome.Mismatches.empty();
  }
  return {std::move(outcome), std::move(applied.err)};
}

base::Result<pad::Release> Driver::Latest(const pad::Device& device, const pad::FirmwareState& state) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  base::Result<FirmwareManifest> manifest = downloads_.Manifest(idOf(candidate).PID);
  if (!manifest) return manifest.error();
  const std::optional<FirmwareManifestEntry> entry = manifest->FindEntry(state.ModelCode);
  if (!entry) return base::Errorf(kModelNotFound, state.ModelCode, base::EscapeText(ProductName(candidate)));
  pad::Release out{entry->Model, entry->ModelCode, entry->Version, entry->FilePath, nullptr};
  out.Detail = std::make_shared<release>(release{std::move(*manifest), *entry});
  return out;
}

base::Result<std::vector<std::uint8_t>> Driver::Download(const pad::Device& device, const pad::Release& release) {
  const auto& detail = *static_cast<const struct release*>(release.Detail.get());
  // The flash refuses the same, but nothing needs downloading for a
  // release that cannot go onto this pad, and a dry run says so too.
  const identity id = idOf(candidateOf(device));
  if (auto fits = CheckManifestForPad(detail.Manifest, detail.Entry, id.VID, id.PID); !fits) return fits.error();
  base::Result<base::Bytes> image = downloads_.Image(id.PID, detail.Entry.FilePath);
  if (!image) return image.error();
  if (auto valid = ValidateFirmwareBinary(*image, detail.Entry); !valid) return valid.error();
  return image;
}

base::Partial<pad::FlashOutcome> Driver::Flash(const pad::Device& device, const pad::FirmwareState& state,
                                               const pad::Release& release, const std::vector<std::uint8_t>& image,
                                               const pad::Progress& progress) {
  const auto& detail = *static_cast<const struct release*>(release.Detail.get());
  FlashRequest request{candidateOf(device), detail.Manifest, detail.Entry, progress};
  auto flashed = flashFirmware(system_, sysfsRoot_, usbfsRoot_, state.Protocol, state.Bootloader, image, request);
  return {{flashed.value.changed}, std::move(flashed.err)};
}

pad::Restart Driver::WaitForRestart(const pad::Device& device) {
  restartObservation seen = waitForApplication(system_, sysfsRoot_, usbfsRoot_, candidateOf(device));
  pad::Device after{seen.candidate.PhysicalPath, ProductName(seen.candidate), device.Number, seen.candidate};
  return {seen.restarted, std::move(after), seen.elapsed, seen.lastSeen};
}

base::Result<pad::VersionReport> Driver::QueryVersion(const pad::Device& restarted) {
  auto version = queryFirmwareVersion(system_, sysfsRoot_, usbfsRoot_, candidateOf(restarted));
  if (!version) return version.error();
  return pad::VersionReport{version->ModelCode, version->Version, version->Bootloader};
}

}  // namespace sayo

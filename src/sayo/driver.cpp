#include "sayo/driver.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "pad/controls.h"
#include "pad/messages.h"
#include "sayo/apply.h"
#include "sayo/flash.h"
#include "sayo/identity.h"
#include "sayo/manifest.h"
#include "sayo/match.h"
#include "sayo/probe.h"
#include "sayo/records.h"
#include "sayo/restart.h"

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

const std::set<pad::Command> kCommands{pad::Command::key, pad::Command::mouse, pad::Command::media,
                                       pad::Command::macro, pad::Command::rgb, pad::Command::firmware};
const std::set<pad::Command> kBootloaderCommands{pad::Command::firmware};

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
  auto binding = layout.Binding(control, layer);
  return binding ? NeutralBinding(*binding) : pad::Binding{};
}

pad::Card cardOf(const DiscoveredCandidate& candidate, const ProbeResult& result) {
  pad::Card card;
  card.Product = ProductName(candidate);
  card.PhysicalPath = candidate.PhysicalPath;
  card.Commands = kCommands;
  card.Status = result.Status;
  card.Descriptor = result.Descriptor;
  card.DescriptorLength = result.DescriptorLength;
  card.Input = result.Input;
  card.InputLength = result.InputLength;
  const DeviceLayout* layout = result.Layout.get();
  if (!layout) return card;
  card.Firmware = pad::FirmwareState{layout->Protocol, layout->ModelCode, layout->FirmwareVersion, layout->Bootloader};
  if (layout->Bootloader) {
    card.Commands = kBootloaderCommands;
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
      const std::string name = fmt::format("key{}", key);
      bindings[name] = bindingIn(*layout, name, layer);
    }
    for (int knob = 1; knob <= layout->Knobs; ++knob) {
      for (const char* side : {"left", "press", "right"}) {
        const std::string name = fmt::format("knob{}-{}", knob, side);
        bindings[name] = bindingIn(*layout, name, layer);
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
  std::vector<pad::Row> rows{
      {rowLabel(change.Control, change.Layer), beforeBinding(layout, change.Control, change.Layer), stored}};
  if (request.LayerDefaulted && request.Layer == 1) {
    pad::Shown before = beforeBinding(layout, change.Control, 2);
    const auto* held = std::get_if<pad::Binding>(&before);
    if (!held || !sameAction(*held, stored)) rows.push_back({rowLabel(change.Control, 2), std::move(before), stored});
  }
  return rows;
}

base::Result<pad::Plan> actionPlan(const pad::Change& change, std::uint8_t index, const DeviceLayout* layout) {
  const std::string& control = change.Control;
  const bool defaulted = !change.LayerGiven;
  base::Result<WriteRequest> request =
      base::Errorf(kUnsupportedCommand, base::Quote(pad::CommandName(change.command)));
  switch (change.command) {
    case pad::Command::key: {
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
  pad::Plan plan;
  plan.Rows = bindingRows(change, layout, *request);
  plan.Payload = std::make_shared<WriteRequest>(std::move(*request));
  return plan;
}

}  // namespace

base::Result<pad::Plan> LightingPlan(const pad::Change& change, int recordCount, const DeviceLayout* layout) {
  const bool known = layout && !layout->RGBMode.empty();
  const pad::Shown currentMode = known ? pad::Shown(layout->RGBMode) : pad::Shown(pad::Unknown{});
  const pad::Colour currentColour = known ? layout->RGBColour : kUnknownColour;

  auto modeSetting = setting(change, base::kSettingRgbMode);
  const std::string mode(modeSetting ? base::rgbModeName(*modeSetting) : "");
  const bool colourGiven = setting(change, base::kSettingRed).has_value();
  auto channel = [&](std::string_view name) {
    return colourGiven ? static_cast<std::uint8_t>(setting(change, name).value_or(0)) : std::uint8_t{0};
  };
  const pad::Colour asked{channel(base::kSettingRed), channel(base::kSettingGreen), channel(base::kSettingBlue)};
  auto request = PrepareRGBWrite(recordCount, mode, asked.Red, asked.Green, asked.Blue, colourGiven);
  if (!request) return request.error();

  pad::Colour colour = currentColour;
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
  pad::Plan plan;
  const bool modeChanged = !known || layout->RGBMode != stored;
  if (modeChanged || !colourGiven) plan.Rows.push_back({"lighting", currentMode, stored});
  if ((colourGiven || mode == kOff) && (colour != currentColour || plan.Rows.empty())) {
    plan.Rows.push_back({"colour", currentColour, colour});
  }
  plan.Payload = std::make_shared<WriteRequest>(std::move(*request));
  return plan;
}

const WriteRequest& RequestOf(const pad::Plan& plan) { return *static_cast<const WriteRequest*>(plan.Payload.get()); }

namespace {

struct release {
  FirmwareManifest Manifest;
  FirmwareManifestEntry Entry;
};

}  // namespace

Operations RealOperations() {
  return {DiscoverCandidates,    ProbeCandidate,      ApplyCandidate,     FetchFirmwareManifest,
          FetchFirmwareBinary,   FlashFirmware,       WaitForApplication, QueryFirmwareVersion};
}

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

Driver::Driver(Operations ops, std::string sysfsRoot, std::string usbfsRoot)
    : ops_(std::move(ops)), sysfsRoot_(std::move(sysfsRoot)), usbfsRoot_(std::move(usbfsRoot)) {}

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

base::Result<std::vector<pad::Device>> Driver::Discover() {
  auto found = ops_.Discover(sysfsRoot_);
  if (!found) return found.error();
  return pad::DevicesOf(std::move(*found), ProductName);
}

pad::Limits Driver::LimitsOf(const pad::Device& device) const {
  pad::Limits limits;
  // Refusals are composed text, so the pad's own name goes in escaped.
  limits.Product = base::EscapeText(ProductName(candidateOf(device)));
  limits.Commands = kCommands;
  limits.Layers = kLayers;
  limits.BasicKeysOnly = true;
  limits.MacroStrokes = kMaxMacroStrokes;
  limits.MacroOptions = false;
  limits.PlainLaterStrokes = true;
  limits.MediaUsage = [](std::uint16_t usage) { return MediaCode(static_cast<MediaUsage>(usage)).has_value(); };
  limits.OneMouseKind = true;
  limits.RefusedRGBModes = {"toggle"};
  return limits;
}

base::Partial<std::optional<pad::Card>> Driver::Probe(const pad::Device& device, std::optional<pad::Command> focus) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  auto probed = ops_.Probe(sysfsRoot_, usbfsRoot_, candidate);
  pad::Card card = cardOf(candidate, probed.value);
  if (!probed.err || focus) return {std::move(card), std::move(probed.err)};

  // An inspection that failed still says what the pad can do: a layout that
  // was read carries its own list.
  const bool bootloader = countsAsBootloader(candidate, probed.value);
  if (!probed.value.Layout) {
    card.CommandsBeforeProbe = true;
    card.Commands = bootloader ? kBootloaderCommands : kCommands;
  }
  if (bootloader && IsDeviceRestartErr(*probed.err)) {
    card.Restarting = probed.err->Text();
    return {std::move(card), base::Errorf(kNoBootloaderAnswer, candidate.PhysicalPath)};
  }
  return {std::move(card), std::move(probed.err)};
}

base::Partial<pad::Prepared> Driver::Prepare(const pad::Device& device, const std::vector<pad::Change>& changes) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  auto probed = ops_.Probe(sysfsRoot_, usbfsRoot_, candidate);
  const ProbeResult& result = probed.value;
  if (probed.err) return {{cardOf(candidate, result), {}, true}, std::move(probed.err)};
  const std::string product = base::EscapeText(ProductName(candidate));
  const DeviceLayout* layout = result.Layout.get();
  if (layout && layout->Bootloader) return {{}, base::Errorf(kInBootloader, product, device.Number)};

  const int keys = layout ? layout->Keys : kDefaultKeys;
  const int knobs = layout ? layout->Knobs : 0;
  int count = layout ? layout->SlotCount : 0;
  if (count < 1) count = keys + 3 * knobs;

  auto prepare = [&](const pad::Change& change) -> base::Result<pad::Plan> {
    if (change.command == pad::Command::rgb) return LightingPlan(change, count, layout);
    if (auto fits = pad::CheckControl(product, keys, knobs, change.Control); !fits) return fits.error();
    auto index = layout ? layout->SlotIndex(change.Control) : DeviceLayout{}.SlotIndex(change.Control);
    if (!index) return base::Errorf(pad::kNoSuchControl, product, base::Quote(change.Control));
    return actionPlan(change, *index, layout);
  };
  pad::Plan plan;
  auto requests = std::make_shared<std::vector<WriteRequest>>();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    base::Result<pad::Plan> one = prepare(changes[i]);
    if (!one) return {{}, one.error()};
    for (pad::Row& row : one->Rows) {
      plan.Rows.push_back({std::move(row.Setting), std::move(row.Before), std::move(row.After), i});
    }
    requests->push_back(RequestOf(*one));
  }
  plan.Payload = std::move(requests);
  plan.Saved = base::Messagef(kSaved, BaseProductName(candidate));
  return {{cardOf(candidate, result), std::move(plan)}, std::nullopt};
}

base::Partial<pad::WriteOutcome> Driver::Apply(const pad::Device& device, const pad::Plan& plan) {
  const auto& prepared = *static_cast<const std::vector<WriteRequest>*>(plan.Payload.get());
  std::vector<WriteRequest> requests;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!plan.Held.contains(i)) requests.push_back(prepared[i]);
  }
  auto applied = ops_.Apply(sysfsRoot_, usbfsRoot_, candidateOf(device), requests);
  const bool saved = !applied.err;
  return {{applied.value.Attempted, saved, false, applied.value.Acknowledged}, std::move(applied.err)};
}

base::Result<pad::Release> Driver::Latest(const pad::Device& device, const pad::FirmwareState& state) {
  const DiscoveredCandidate& candidate = candidateOf(device);
  base::Result<FirmwareManifest> manifest = ops_.FetchManifest(idOf(candidate).PID);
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
  base::Result<base::Bytes> image = ops_.FetchBinary(id.PID, detail.Entry.FilePath);
  if (!image) return image.error();
  if (auto valid = ValidateFirmwareBinary(*image, detail.Entry); !valid) return valid.error();
  return image;
}

base::Partial<pad::FlashOutcome> Driver::Flash(const pad::Device& device, const pad::FirmwareState& state,
                                               const pad::Release& release, const std::vector<std::uint8_t>& image,
                                               const pad::Progress& progress) {
  const auto& detail = *static_cast<const struct release*>(release.Detail.get());
  FlashRequest request{candidateOf(device), detail.Manifest, detail.Entry, progress};
  auto flashed = ops_.Flash(sysfsRoot_, usbfsRoot_, state.Protocol, state.Bootloader, image, request);
  return {{flashed.value.changed}, std::move(flashed.err)};
}

pad::Restart Driver::WaitForRestart(const pad::Device& device) {
  restartObservation seen = ops_.WaitForApplication(sysfsRoot_, usbfsRoot_, candidateOf(device));
  pad::Device after{seen.candidate.PhysicalPath, ProductName(seen.candidate), device.Number, seen.candidate};
  return {seen.restarted, std::move(after), seen.elapsed, seen.lastSeen};
}

base::Result<pad::VersionReport> Driver::QueryVersion(const pad::Device& restarted) {
  auto version = ops_.QueryVersion(sysfsRoot_, usbfsRoot_, candidateOf(restarted));
  if (!version) return version.error();
  return pad::VersionReport{version->ModelCode, version->Version, version->Bootloader};
}

}  // namespace sayo

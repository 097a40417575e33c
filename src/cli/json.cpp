#include "cli/json.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <variant>

#include "base/names.h"
#include "base/hex.h"

namespace cli {

namespace {

using json = jsonDocument;

struct fieldText {
  std::string_view Path;
  std::string_view Meaning;
};

// The field whose values are the families' names.
constexpr std::string_view kFamilyField = "devices[].family";

constexpr std::array kFields = {
    fieldText{"devices[]", "one object per pad, in the order of the cards"},
    fieldText{"devices[].number", "the pad's number, as --device takes it"},
    fieldText{kFamilyField, ""},
    fieldText{"devices[].product", "the product name of the card's heading"},
    fieldText{"devices[].vendor_id", "the USB vendor id, four lower-case hexadecimal digits"},
    fieldText{"devices[].product_id", "the USB product id, four lower-case hexadecimal digits"},
    fieldText{"devices[].usb_path", "the USB path, as --device takes it"},
    fieldText{"devices[].commands[]", "the commands the pad carries, as typed"},
    fieldText{"devices[].status",
              "how far the probe came: \"refused\", \"report-descriptor-failed\", \"get-report-failed\", "
              "\"invalid-report\", \"raw-report-only\" (read through) or \"close-failed\"; null for a pad "
              "that answers without a probe status"},
    fieldText{"devices[].layout", "the keys and knobs, null when the probe did not tell them"},
    fieldText{"devices[].layout.keys", "the number of keys"},
    fieldText{"devices[].layout.knobs", "the number of knobs"},
    fieldText{"devices[].settings_readable", "false for a pad whose bindings cannot be read back"},
    fieldText{"devices[].layers[]", "the bindings read, one object per layer; empty when none were read"},
    fieldText{"devices[].layers[].layer", "the layer, from 1"},
    fieldText{"devices[].layers[].bindings[]", "one object per control, keys first, then each knob's left, press, right"},
    fieldText{"devices[].layers[].bindings[].control", "\"key1\", \"knob1-left\", \"knob1-press\", ..."},
    fieldText{"devices[].layers[].bindings[].type",
              "\"none\", \"keystroke\", \"sequence\", \"media\", \"mouse\" or \"unsupported\""},
    fieldText{"devices[].layers[].bindings[].trigger", "when a single-key pad sends its keystroke, as the trigger command names it"},
    fieldText{"devices[].layers[].bindings[].strokes[]", "a keystroke's or sequence's strokes in order"},
    fieldText{"devices[].layers[].bindings[].strokes[].key", "the key's name, null for a stroke of modifiers only"},
    fieldText{"devices[].layers[].bindings[].strokes[].usage", "the HID keyboard usage, 0 for modifiers only"},
    fieldText{"devices[].layers[].bindings[].strokes[].modifiers[]", "the modifier names, right-hand ones included"},
    fieldText{"devices[].layers[].bindings[].interval", "a sequence's milliseconds between strokes, where stored"},
    fieldText{"devices[].layers[].bindings[].repeat", "how often a sequence plays, where stored"},
    fieldText{"devices[].layers[].bindings[].media", "a media binding's consumer usage and name"},
    fieldText{"devices[].layers[].bindings[].media.usage", "the HID consumer usage"},
    fieldText{"devices[].layers[].bindings[].media.name", "the media name, null for an unnamed usage"},
    fieldText{"devices[].layers[].bindings[].mouse", "a mouse binding's buttons and movement"},
    fieldText{"devices[].layers[].bindings[].mouse.buttons[]", "\"left\", \"right\", \"middle\""},
    fieldText{"devices[].layers[].bindings[].mouse.x", "the horizontal movement"},
    fieldText{"devices[].layers[].bindings[].mouse.y", "the vertical movement"},
    fieldText{"devices[].layers[].bindings[].mouse.wheel", "the wheel movement"},
    fieldText{"devices[].lighting", "the lighting, null when the pad has none or did not tell it"},
    fieldText{"devices[].lighting.mode", "the lighting mode, as the card shows it"},
    fieldText{"devices[].lighting.colour", "the colour as #RRGGBB"},
    fieldText{"devices[].bootloader", "a pad in its bootloader: its model and version; null otherwise"},
    fieldText{"devices[].bootloader.model_code", "the model code"},
    fieldText{"devices[].bootloader.version", "the bootloader's version"},
    fieldText{"devices[].undecoded", "a single-key pad whose settings could not be decoded; null otherwise"},
    fieldText{"devices[].undecoded.type", "byte 0 of its settings"},
    fieldText{"devices[].undecoded.bytes", "bytes 0 to 15 of its settings in hexadecimal"},
    fieldText{"devices[].restarting", "a bootloader that did not answer: the error that said so; null otherwise"},
    fieldText{"devices[].error", "what failed while probing this pad; null when nothing did"},
    fieldText{"unsupported[]", "a USB device of a served vendor that no family takes"},
    fieldText{"unsupported[].vendor_id", "its USB vendor id"},
    fieldText{"unsupported[].product_id", "its USB product id"},
    fieldText{"unsupported[].usb_path", "its USB path"},
    fieldText{"device", "a changing command's pad, with the first six fields of devices[]"},
    fieldText{"device.number", "as in devices[]"},
    fieldText{"device.family", "as in devices[]"},
    fieldText{"device.product", "as in devices[]"},
    fieldText{"device.vendor_id", "as in devices[]"},
    fieldText{"device.product_id", "as in devices[]"},
    fieldText{"device.usb_path", "as in devices[]"},
    fieldText{"command", "the command word"},
    fieldText{"changes[]", "the rows of the change list, in its order"},
    fieldText{"changes[].setting", "the setting the row changes"},
    fieldText{"changes[].before", "its value before, as the change list shows it"},
    fieldText{"changes[].after", "its value after, as the change list shows it"},
    fieldText{"outcome",
              "\"untouched\" (nothing was written), \"uncertain\" (a write may have reached the pad), "
              "\"confirmed\" (reading the pad back proved the change) or \"unverified\" (the change was written, but the "
              "pad cannot report its settings, so nothing read it back)"},
    fieldText{"reports_written",
              "apply, when its write stopped with the pad uncertain: how many reports the pad took before it "
              "stopped, as the last lines say; absent otherwise"},
    fieldText{"firmware", "for the firmware command: the pad's firmware and the latest release"},
    fieldText{"firmware.model", "the release's model name"},
    fieldText{"firmware.model_code", "the pad's model code"},
    fieldText{"firmware.current", "the pad's firmware version"},
    fieldText{"firmware.latest", "the latest release's version"},
    fieldText{"firmware.file", "the release's file"},
    fieldText{"firmware.bootloader", "true when the pad is in its bootloader"},
    fieldText{"firmware.status", "firmware check only: \"update-available\", \"up-to-date\" or \"bootloader\""},
    fieldText{"firmware.layout_file",
              "firmware update only: the file the pad's layout was saved to before the flash; null when none was "
              "(a pad in its bootloader, a dry run, a pad already up to date, a run that stopped before it)"},
    fieldText{"firmware.restore",
              "firmware update only: what writing the saved layout back after the restart did; null when that did "
              "not run (--no-restore, no layout saved, an update that did not end confirmed)"},
    fieldText{"firmware.restore.changes[]", "the rows of its change list, in its order; empty when the pad held the "
                                            "layout or refused part of it"},
    fieldText{"firmware.restore.changes[].setting", "as in changes[]"},
    fieldText{"firmware.restore.changes[].before", "as in changes[]"},
    fieldText{"firmware.restore.changes[].after", "as in changes[]"},
    fieldText{"firmware.restore.outcome", "the state it left the pad's settings in, as outcome names them"},
};

constexpr fieldText kErrorField{"error", "what failed, as standard error says it; null when nothing did"};

std::string hex4(std::uint16_t value) { return fmt::format("{:04x}", value); }

json nameOrNull(std::string_view name) { return name.empty() ? json(nullptr) : json(std::string(name)); }

json names(std::span<const base::NamedValue> table, int bits) {
  json out = json::array();
  for (const base::NamedValue& row : table) {
    if ((bits & row.Value) != 0) out.push_back(std::string(row.Name));
  }
  return out;
}

json strokeJson(int modifiers, int usage) {
  return {{"key", usage == 0 ? json(nullptr) : nameOrNull(base::keyName(usage))},
          {"usage", usage},
          {"modifiers", names(base::ModifierNameTable(), modifiers)}};
}

json mouseJson(int buttons, int x, int y, int wheel) {
  return {{"buttons", names(base::MouseButtonTable(), buttons)}, {"x", x}, {"y", y}, {"wheel", wheel}};
}

json mediaJson(int usage) { return {{"usage", usage}, {"name", nameOrNull(base::mediaName(usage))}}; }

std::string_view typeWord(pad::ActionType type) {
  switch (type) {
    case pad::ActionType::none:
      return "none";
    case pad::ActionType::keystroke:
      return "keystroke";
    case pad::ActionType::media:
      return "media";
    case pad::ActionType::mouse:
      return "mouse";
    case pad::ActionType::sequence:
      return "sequence";
  }
  return "none";
}

json bindingJson(std::string_view control, const pad::Binding& binding) {
  // What the card shows as none is none here too: a stroke list or a media
  // usage that holds nothing.
  pad::ActionType type = binding.Type;
  const bool stroked = type == pad::ActionType::keystroke || type == pad::ActionType::sequence;
  if ((stroked && binding.Strokes.empty()) || (type == pad::ActionType::media && binding.MediaUsage == 0)) {
    type = pad::ActionType::none;
  }
  json out = {{"control", std::string(control)}, {"type", std::string(typeWord(type))}};
  switch (type) {
    case pad::ActionType::keystroke:
    case pad::ActionType::sequence: {
      json strokes = json::array();
      for (const base::Stroke& stroke : binding.Strokes) strokes.push_back(strokeJson(stroke.Modifiers, stroke.Usage));
      out["strokes"] = std::move(strokes);
      break;
    }
    case pad::ActionType::media:
      out["media"] = mediaJson(binding.MediaUsage);
      break;
    case pad::ActionType::mouse:
      out["mouse"] = mouseJson(binding.Mouse.Buttons, binding.Mouse.DX, binding.Mouse.DY, binding.Mouse.Wheel);
      break;
    case pad::ActionType::none:
      break;
  }
  return out;
}

// A single-key pad's one action, in the shape of every other binding.
json actionJson(const std::optional<base::Action>& action) {
  if (!action) return {{"control", "key1"}, {"type", "unsupported"}};
  return std::visit(
      [](const auto& a) -> json {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, base::KeyboardAction>) {
          return {{"control", "key1"},
                  {"type", "keystroke"},
                  {"trigger", std::string(base::triggerName(a.Trigger))},
                  {"strokes", json::array({strokeJson(a.Modifiers, a.Key)})}};
        } else if constexpr (std::is_same_v<T, base::MouseAction>) {
          return {{"control", "key1"}, {"type", "mouse"}, {"mouse", mouseJson(a.Buttons, a.X, a.Y, a.Wheel)}};
        } else if constexpr (std::is_same_v<T, base::MediaAction>) {
          return {{"control", "key1"}, {"type", "media"}, {"media", mediaJson(a.Usage)}};
        } else {
          json strokes = json::array();
          for (std::uint8_t key : a.Keys) strokes.push_back(strokeJson(0, key));
          return {{"control", "key1"},
                  {"type", "sequence"},
                  {"strokes", std::move(strokes)},
                  {"interval", a.Interval},
                  {"repeat", a.Repeat}};
        }
      },
      *action);
}

json layersJson(const pad::Card& card) {
  if (card.SingleAction) return json::array({{{"layer", 1}, {"bindings", json::array({actionJson(card.Action)})}}});
  if (!card.BindingsRead) return json::array();
  // Every layer the pad reads back, each in the card's order, with the
  // controls the pad did not report as none.
  std::map<int, std::map<std::string, pad::Binding>> layers = card.Layers;
  if (layers.empty()) layers[1] = card.Bindings;
  json out = json::array();
  for (const auto& [layer, held] : layers) {
    json bindings = json::array();
    auto add = [&](const std::string& control) {
      auto it = held.find(control);
      bindings.push_back(bindingJson(control, it == held.end() ? pad::Binding{} : it->second));
    };
    for (int key = 1; key <= card.Keys; ++key) add(fmt::format("key{}", key));
    for (int knob = 1; knob <= card.Knobs; ++knob) {
      for (const char* side : {"left", "press", "right"}) add(fmt::format("knob{}-{}", knob, side));
    }
    if (!bindings.empty()) out.push_back({{"layer", layer}, {"bindings", std::move(bindings)}});
  }
  return out;
}

json errorValue(const std::optional<base::Error>& err) { return err ? json(err->Text()) : json(nullptr); }

json rowsJson(const std::vector<base::changeView>& rows) {
  json out = json::array();
  for (const base::changeView& row : rows) {
    out.push_back({{"setting", row.Setting}, {"before", row.Before}, {"after", row.After}});
  }
  return out;
}

}  // namespace

std::string_view outcomeWord(outcome state) {
  switch (state) {
    case outcome::untouched:
      return "untouched";
    case outcome::uncertain:
      return "uncertain";
    case outcome::confirmed:
      return "confirmed";
    case outcome::unverified:
      return "unverified";
  }
  return "untouched";
}

namespace {

// "\"a\", \"b\" or \"c\"".
std::string quotedWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += "\"" + std::string(words[i]) + "\"";
  }
  return out;
}

// doctor's fields, whose words come from the diagnosis's own tables.
std::vector<jsonField> doctorFields() {
  const std::string levels = quotedWords(doctor::LevelWords()) +
                             ": a warning is something that does not work although the pad can still be used, a "
                             "problem what keeps the pad from being used";
  return {
      {"examined[]", "doctor: one object per USB device of a served vendor, in USB path order"},
      {"examined[].usb_path", "its USB path, as --device takes it"},
      {"examined[].vendor_id", "its USB vendor id"},
      {"examined[].product_id", "its USB product id"},
      {"examined[].number", "its number as a pad, as --device takes it; null for a device that is no pad"},
      {"examined[].family", "the family whose ids it has; null when it has no family's"},
      {"examined[].product", "its name as a pad, as its card shows it; null for a device that is no pad"},
      {"examined[].usable", "true for a supported pad that commands can work on here"},
      {"examined[].findings[]", "one object per finding, in the order of its lines"},
      {"examined[].findings[].check", "what the finding is about: " + quotedWords(doctor::CheckWords())},
      {"examined[].findings[].status", levels},
      {"examined[].findings[].cause", "the cause it tells apart: " + quotedWords(doctor::CauseWords())},
      {"examined[].findings[].text", "the finding's line, with what to do"},
      {"system[]", "doctor: one object per finding about the system as a whole"},
      {"system[].check", "as in examined[].findings[]"},
      {"system[].status", "as in examined[].findings[]"},
      {"system[].cause", "as in examined[].findings[]"},
      {"system[].text", "as in examined[].findings[]"},
      {"usable", "doctor: true when there is a supported pad and every one examined can be used"},
  };
}

}  // namespace

std::vector<jsonField> jsonFields(const pad::Registry& drivers) {
  std::vector<std::string> names;
  for (const auto& driver : drivers) names.push_back(driver->Identity().Family);
  const std::string families = quotedWords(std::vector<std::string_view>(names.begin(), names.end()));
  std::vector<jsonField> out;
  for (const fieldText& field : kFields) {
    out.push_back({field.Path, field.Path == kFamilyField ? families : std::string(field.Meaning)});
  }
  for (jsonField& field : doctorFields()) out.push_back(std::move(field));
  out.push_back({kErrorField.Path, std::string(kErrorField.Meaning)});
  return out;
}

json deviceJson(const pad::Device& device, std::string_view family) {
  return {{"number", device.Number},         {"family", std::string(family)}, {"product", device.Product},
          {"vendor_id", hex4(device.VID)},   {"product_id", hex4(device.PID)}, {"usb_path", device.PhysicalPath}};
}

json cardJson(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
              const std::optional<base::Error>& err) {
  json out = deviceJson(device, family);
  out["commands"] = json::array();
  out["status"] = nullptr;
  out["layout"] = nullptr;
  out["settings_readable"] = false;
  out["layers"] = json::array();
  out["lighting"] = nullptr;
  out["bootloader"] = nullptr;
  out["undecoded"] = nullptr;
  out["restarting"] = nullptr;
  out["error"] = errorValue(err);
  if (!card) return out;

  out["product"] = card->Product;
  for (pad::Command command : card->Commands) out["commands"].push_back(std::string(pad::CommandName(command)));
  if (card->Status) out["status"] = std::string(pad::StatusWord(*card->Status));
  if (card->HasLayout) out["layout"] = {{"keys", card->Keys}, {"knobs", card->Knobs}};
  if (card->SingleAction) out["layout"] = {{"keys", 1}, {"knobs", 0}};
  out["settings_readable"] = card->BindingsRead || (card->SingleAction && !card->Undecoded);
  out["layers"] = layersJson(*card);
  if (card->Lighting) {
    out["lighting"] = {{"mode", card->Lighting->Mode}, {"colour", pad::ColourText(card->Lighting->Colour)}};
  }
  if (card->Bootloader) {
    out["bootloader"] = {{"model_code", card->Bootloader->ModelCode}, {"version", card->Bootloader->Version}};
  }
  if (card->Undecoded) {
    out["undecoded"] = {{"type", card->Undecoded->Type}, {"bytes", base::HexEncode(card->Undecoded->Start)}};
  }
  if (card->Restarting) out["restarting"] = *card->Restarting;
  return out;
}

json changeJson(const pad::Device& device, std::string_view family, std::string_view command,
                const changeRecord& record, const std::optional<base::Error>& err) {
  json out = {{"device", deviceJson(device, family)},
              {"command", std::string(command)},
              {"changes", rowsJson(record.Rows)},
              {"outcome", std::string(outcomeWord(record.State))}};
  if (record.Written) out["reports_written"] = *record.Written;
  out["error"] = errorValue(err);
  if (!record.Firmware.is_null()) out["firmware"] = record.Firmware;
  return out;
}

json firmwareJson(const pad::FirmwareState& state, const pad::Release& release) {
  return {{"model", release.Model},     {"model_code", state.ModelCode},   {"current", state.Version},
          {"latest", release.Version}, {"file", release.FilePath},        {"bootloader", state.Bootloader}};
}

json restoreJson(const changeRecord& record) {
  return {{"changes", rowsJson(record.Rows)}, {"outcome", std::string(outcomeWord(record.State))}};
}

json unsupportedJson(const pad::VendorDevice& device) {
  return {{"vendor_id", hex4(device.VID)}, {"product_id", hex4(device.PID)}, {"usb_path", device.PhysicalPath}};
}

json inspectionJson(json devices, json unsupported, const std::optional<base::Error>& err) {
  return {{"devices", std::move(devices)}, {"unsupported", std::move(unsupported)}, {"error", errorValue(err)}};
}

namespace {

json findingsJson(const std::vector<doctor::Finding>& findings) {
  json out = json::array();
  for (const doctor::Finding& f : findings) {
    out.push_back({{"check", std::string(doctor::CheckWord(f.What))},
                   {"status", std::string(doctor::LevelWord(f.Status))},
                   {"cause", std::string(doctor::CauseWord(f.Why))},
                   {"text", f.Text}});
  }
  return out;
}

}  // namespace

json doctorJson(const doctor::Report& report, const std::optional<base::Error>& err) {
  json examined = json::array();
  for (const doctor::DeviceReport& d : report.Devices) {
    const doctor::Subject& s = d.Of;
    const bool isPad = s.Exam.verdict == pad::Examination::Verdict::pad;
    examined.push_back({{"usb_path", s.Device.PhysicalPath},
                        {"vendor_id", hex4(s.Device.VID)},
                        {"product_id", hex4(s.Device.PID)},
                        {"number", s.Number > 0 ? json(s.Number) : json(nullptr)},
                        {"family", nameOrNull(s.Family)},
                        {"product", isPad ? nameOrNull(s.Exam.Product) : json(nullptr)},
                        {"usable", d.Usable},
                        {"findings", findingsJson(d.Findings)}});
  }
  return {{"examined", std::move(examined)},
          {"system", findingsJson(report.System)},
          {"usable", report.Usable},
          {"error", errorValue(err)}};
}

json errorJson(const base::Error& err) { return {{"error", err.Text()}}; }

std::string jsonText(const jsonDocument& document) {
  // Outside texts (a pad's name) may hold bytes that are not UTF-8; they are
  // written as replacement characters rather than failing the document.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace cli

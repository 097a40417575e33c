// The machine-readable form of what a run saw and did: one JSON document on
// standard output, for scripts. Every field is listed once, with what it
// means, in jsonFields(), which the manual page prints; the shapes here are
// what a script may rely on, so a field is added rather than changed.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "doctor/diagnose.h"
#include "pad/driver.h"
#include "pad/model.h"

namespace cli {

// Keys in the order they are set, so that a document reads like its card.
using jsonDocument = nlohmann::ordered_json;

// The state a changing command leaves its pad in.
enum class outcome { untouched, uncertain, confirmed, unverified };
std::string_view outcomeWord(outcome state);

// One documented field: its path in the document ("devices[].usb_path") and
// what it holds.
struct jsonField {
  std::string_view Path;
  std::string Meaning;
};
// Every documented field; the family values are those of the drivers, in
// their order.
std::vector<jsonField> jsonFields(const pad::Registry& drivers);

// A device as the list shows it, before any probe.
jsonDocument deviceJson(const pad::Device& device, std::string_view family);

// A device and what its probe read; card is none when the probe read
// nothing, err the probe's failure.
jsonDocument cardJson(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
                        const std::optional<base::Error>& err);

// What a changing command did to one pad. firmware is the firmware part of
// the document, null for a settings change.
struct changeRecord {
  std::vector<base::changeView> Rows;
  outcome State = outcome::untouched;
  jsonDocument Firmware;
  // A layout's write that stopped uncertain: the reports the pad took.
  std::optional<int> Written;
};
jsonDocument changeJson(const pad::Device& device, std::string_view family, std::string_view command,
                          const changeRecord& record, const std::optional<base::Error>& err);

// The firmware part of a firmware command's document.
jsonDocument firmwareJson(const pad::FirmwareState& state, const pad::Release& release);

// What writing a saved layout back after a firmware update did: its rows
// and the state it left the settings in.
jsonDocument restoreJson(const changeRecord& record);

// A USB device of a served vendor that no family took.
jsonDocument unsupportedJson(const pad::VendorDevice& device);

// An inspection: every pad's cardJson, the unsupportedJson of the devices
// no family took, and the run's error.
jsonDocument inspectionJson(jsonDocument devices, jsonDocument unsupported, const std::optional<base::Error>& err);

// What doctor found: every device it examined with its findings, the
// system's findings, and whether every supported pad can be used.
jsonDocument doctorJson(const doctor::Report& report, const std::optional<base::Error>& err);

// The document of a run that failed before it reached a pad.
jsonDocument errorJson(const base::Error& err);

// The document as written: indented, with a final newline.
std::string jsonText(const jsonDocument& document);

}  // namespace cli

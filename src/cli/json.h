// The machine-readable form of what a run saw and did: one JSON document on
// standard output, for scripts. Every field is listed once, with what it
// means, in jsonFields(), which the manual page prints; the shapes here are
// what a script may rely on, so a field is added rather than changed.
//
// A document is written as it is made, keys in the order of the card it
// stands for, indented by two spaces and ended by a newline; a text from
// outside (a pad's name) is written as it came, but for the bytes that are
// not UTF-8, each of which, or each broken sequence, is one replacement
// character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "doctor/diagnose.h"
#include "pad/driver.h"
#include "pad/model.h"

namespace cli {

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

// What writing a saved layout back after a firmware update did: its rows
// and the state it left the settings in.
struct restoreRecord {
  std::vector<base::changeView> Rows;
  outcome State = outcome::untouched;
};

// What a firmware check found.
enum class firmwareStatus { updateAvailable, upToDate, bootloader };

// The firmware part of a firmware command's document: the pad's firmware and
// the latest release, then a check's status, or an update's saved layout
// file and write-back.
struct firmwareRecord {
  pad::FirmwareState State;
  pad::Release Release;
  std::optional<firmwareStatus> Status;
  bool Update = false;
  std::optional<std::string> LayoutFile;
  std::optional<restoreRecord> Restore;
};

// What a changing command did to one pad.
struct changeRecord {
  std::vector<base::changeView> Rows;
  outcome State = outcome::untouched;
  // The firmware command's part, none for a settings change.
  std::optional<firmwareRecord> Firmware;
  // A layout's write that stopped uncertain: the reports the pad took.
  std::optional<int> Written;
};

// An inspection, written pad by pad as each is probed: every pad's device
// and what its probe read (card none when it read nothing, err the probe's
// failure), then the USB devices of served vendors that no family took,
// and the run's error.
class inspectionDocument {
 public:
  inspectionDocument();
  void add(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
           const std::optional<base::Error>& err);
  std::string finish(const std::vector<pad::VendorDevice>& unsupported, const std::optional<base::Error>& err) &&;

 private:
  std::string text_;
  bool empty_ = true;
};

// An exported pad: its device and what its probe read, as in an inspection.
std::string cardDocument(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
                         const std::optional<base::Error>& err);

// A changing command on one pad.
std::string changeDocument(const pad::Device& device, std::string_view family, std::string_view command,
                           const changeRecord& record, const std::optional<base::Error>& err);

// A run that failed before it reached a pad; unsupported, when given, names
// the devices of served vendors that no family took.
std::string errorDocument(const base::Error& err);
std::string errorDocument(const base::Error& err, const std::vector<pad::VendorDevice>& unsupported);

// What doctor found: every device it examined with its findings, the
// system's findings, and whether every supported pad can be used.
std::string doctorDocument(const doctor::Report& report, const std::optional<base::Error>& err);

}  // namespace cli

// The diagnosis of `tessapad doctor`: for every USB device of a served
// vendor, whether it is a pad tessapad supports, whether its node is there,
// whether this user may open it and whether another process holds it, and
// for the machine as a whole, which udev rules apply and what logind knows
// of the user. Read-only: it asks the families what they make of each
// device and the host what the machine says, and sends nothing to a pad.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "doctor/host.h"
#include "pad/driver.h"

namespace doctor {

enum class Level {
  ok,
  warning,  // something does not work, but the pad can still be used
  problem,  // what keeps a pad from being used
};

// What a finding is about.
enum class Check { support, node, access, use, firmware, twins, rules, user, pads };

// Every cause a diagnosis tells apart.
enum class Cause {
  supported,
  otherIds,
  refused,
  nodeReady,
  noDriver,
  otherDriver,
  noNode,
  nodeMissing,
  nodeUnreadable,
  canOpen,
  noRules,
  rulesMasked,
  rulesLate,
  noSession,
  notTagged,
  fileModes,
  accessFailed,
  free,
  locked,
  openElsewhere,
  firmwareReady,
  noHTTPSClient,
  noCABundle,
  firmwareUnconfigured,
  sameModel,
  rulesInstalled,
  rulesShadowed,
  root,
  sessions,
  noPad,
  listFailed,
  scanFailed,
};

// The words a script reads: "ok", "support", "no-rules", ...
std::string_view LevelWord(Level level);
std::string_view CheckWord(Check check);
std::string_view CauseWord(Cause cause);
// Every value's word, in the order above, for what lists them.
std::vector<std::string_view> LevelWords();
std::vector<std::string_view> CheckWords();
std::vector<std::string_view> CauseWords();

struct Finding {
  Check What = Check::support;
  Level Status = Level::ok;
  Cause Why = Cause::supported;
  std::string Text;  // one sentence, with what to do where something is wrong
};

// One USB device of a served vendor, with what its family made of it.
struct Subject {
  pad::VendorDevice Device;
  int Number = 0;      // its number in the pad list, as --device takes it; 0: none
  std::string Family;  // the family that examined it; "" when none did
  pad::Examination Exam;
  bool UpdatesFirmware = false;  // its family updates firmware
};

struct DeviceReport {
  Subject Of;
  std::vector<Finding> Findings;
  bool Usable = false;  // a supported pad that commands can work on
};

struct Inputs {
  std::vector<Subject> Devices;  // every device of the served vendors, in path order
  std::vector<std::uint16_t> Vendors;
  std::optional<base::Error> ListFailed;  // the pad list could not be made
  std::optional<base::Error> ScanFailed;  // the USB devices could not be listed
  std::string Only;                       // the USB path of the one device to report; "" all
};

struct Report {
  std::vector<DeviceReport> Devices;
  std::vector<Finding> System;
  bool Usable = false;  // there is a supported pad, and every one reported can be used
};

Report Diagnose(Host& host, const Inputs& inputs);

// Where udev reads rules files, in its order: a file of one name is read
// from the first directory that has it.
inline constexpr std::string_view kRulesDirectories[] = {
    "/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
    "/lib/udev/rules.d",
};

}  // namespace doctor

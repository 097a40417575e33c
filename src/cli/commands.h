// The command flows every family shares: inspect a pad, change one, update
// its firmware. Each reaches the pad only through its driver, prints with
// the one card renderer and ends with lines that say which state the pad is
// in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "cli/human.h"
#include "cli/json.h"
#include "cli/layout.h"
#include "pad/driver.h"

namespace cli {

// The card of one pad; the error is the pad's alone, the output's is the
// caller's to report once.
base::Result<> runCard(const human& out, pad::Driver& driver, const pad::Device& device);
// A changing command: the card, the change list, the write and its outcome;
// record, when given, keeps the rows and the state the pad was left in.
base::Result<> runWrite(const publicCommand& cmd, const human& out, pad::Driver& driver, const pad::Device& device,
                        changeRecord* record = nullptr);
// The firmware command: check, or download, flash and confirm; record as
// for runWrite, with the firmware facts.
// apply: the lines of a layout, checked already, as one change of one pad;
// record as for runWrite.
// name is the layout's file as its refusals name it.
base::Result<> runApply(std::string_view name, const std::vector<layoutLine>& lines, bool dryRun, const human& out,
                        pad::Driver& driver, const pad::Device& device, changeRecord* record = nullptr);
// export: the layout of one pad on standard output, nothing else.
base::Result<> runExport(const human& out, pad::Driver& driver, const pad::Device& device);
base::Result<> runFirmware(const publicCommand& cmd, const human& out, pad::Driver& driver, pad::Firmware& firmware,
                           const pad::Device& device, changeRecord* record = nullptr);

// "12.3s".
std::string formatSeconds(std::chrono::nanoseconds duration);

}  // namespace cli

// The command flows every family shares: inspect a pad, change one, update
// its firmware. Each reaches the pad only through its driver, prints with
// the one card renderer and ends with lines that say which state the pad is
// in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/state_files.h"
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
// apply: the lines of a layout, checked already, as one change of one pad;
// record as for runWrite.
// name is the layout's file as its refusals name it.
base::Result<> runApply(std::string_view name, const std::vector<layoutLine>& lines, bool dryRun, const human& out,
                        pad::Driver& driver, const pad::Device& device, changeRecord* record = nullptr);
// export: the layout of one pad on standard output, nothing else.
base::Result<> runExport(const human& out, pad::Driver& driver, const pad::Device& device);
// The firmware command: check, or download, flash and confirm; record as
// for runWrite, with the firmware facts. An update of a pad in its
// application saves the pad's layout into files first and, unless the
// command says --no-restore, writes back after the restart whatever of it
// the new firmware changed; without files such an update refuses before
// anything is fetched.
base::Result<> runFirmware(const publicCommand& cmd, const human& out, pad::Driver& driver, pad::Firmware& firmware,
                           const pad::Device& device, changeRecord* record = nullptr,
                           base::StateFiles* files = nullptr);

// "12.3s".
std::string formatSeconds(std::chrono::nanoseconds duration);

}  // namespace cli

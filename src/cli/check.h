// The one capability check: refuses, before any device access, what a pad's
// limits say it cannot carry, and turns the command into the change a
// driver plans.
#pragma once

#include <optional>

#include "base/error.h"
#include "cli/command.h"
#include "pad/model.h"

namespace cli {

base::Result<> checkCapabilities(const publicCommand& cmd, const pad::Limits& limits);

// The pad command of a command word; none for an inspection.
std::optional<pad::Command> padCommand(commandWord word);

// The change a checked command asks of a pad with these limits.
pad::Change changeOf(const publicCommand& cmd, const pad::Limits& limits);

}  // namespace cli

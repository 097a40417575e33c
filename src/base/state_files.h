// The files the tool keeps for its user between runs: the layout a firmware
// update saves before it flashes, so that settings the new firmware resets
// can be written back. They live in the user's XDG state directory, private
// to the user, and a run only ever adds a file there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class StateFiles {
 public:
  virtual ~StateFiles() = default;
  // The directory the files go into ("/home/ann/.local/state/tessapad"), or
  // why there is none; nothing is created.
  virtual Result<std::string> Directory() const = 0;
  // The time a new file is named by.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // A new file of that name in Directory(), holding text and readable by
  // its owner only; gives its path. Missing directories are made, private
  // to the user. A name that exists already, as a file or as a link, is
  // never replaced: that fails with EEXIST.
  virtual Result<std::string> Create(std::string_view name, std::string_view text) = 0;
};

// Looks up an environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The user's: $XDG_STATE_HOME/tessapad when XDG_STATE_HOME is an absolute
// path (the XDG rules ignore any other), else $HOME/.local/state/tessapad
// when HOME is one. env defaults to the process environment.
std::unique_ptr<StateFiles> SystemStateFiles(EnvironmentLookup env = {});

}  // namespace base

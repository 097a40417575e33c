// The tool's state directory in memory, so that no test writes into a home
// directory: files are kept by name, the clock stands still, and the
// directory or the next file can be made to fail.
//
//   sim::StateFiles state;
//   runPublic(args, streams, drivers, {}, &state);
//   state.files.at("/state/tessapad/...txt");
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/state_files.h"

namespace sim {

class StateFiles : public base::StateFiles {
 public:
  base::Result<std::string> Directory() const override;
  std::chrono::system_clock::time_point Now() const override { return now; }
  base::Result<std::string> Create(std::string_view name, std::string_view text) override;

  std::string directory = "/state/tessapad";
  // 2025-03-04 05:06:07 UTC.
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} +
                                              std::chrono::hours{5} + std::chrono::minutes{6} +
                                              std::chrono::seconds{7};
  // Directory() fails with it (and so does every Create).
  std::optional<base::Error> directoryError;
  // The next Create fails with it, then it is cleared.
  std::optional<base::Error> createError;
  // Every file by its path.
  std::map<std::string, std::string> files;
  int creates = 0;
};

}  // namespace sim

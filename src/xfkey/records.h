// Records of the XFKEY queries and of the confirmed apply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/actions.h"
#include "base/error.h"

namespace xfkey {

struct Identity {
  std::uint16_t Model = 0;
  std::uint16_t Version = 0;
  std::string Identifier;  // 8 lower-case hexadecimal digits
  bool operator==(const Identity&) const = default;
};

struct Readback {
  std::string Configuration;  // 256 lower-case hexadecimal digits
  bool operator==(const Readback&) const = default;
};

struct QueryReport {
  bool Opened = false;  // the node opened: a failure came from the pad, not from reaching it
  std::string PhysicalPath;
  xfkey::Identity Identity;
  std::shared_ptr<xfkey::Readback> Readback;  // absent when not queried or unparsed
};

struct QueryCapture {
  xfkey::Identity Identity;
  std::shared_ptr<xfkey::Readback> Readback;
  std::vector<std::uint8_t> Settings;  // the 128 settings bytes, empty until parsed
};

struct ApplyTarget {
  std::string ExpectIdentifier;
  std::string ExpectVersion;
};

struct ApplyResult {
  std::string Outcome;
  std::vector<base::changeView> Changes;
  bool CommitEcho = false;
  bool ReadbackVerified = false;
  bool WriteAttempted = false;
  bool PersistenceVerified = false;
  std::string Error;
  std::string Warning;
};

// Asked just before the first write packet with the current and the new
// image; gives consent.
using confirmApply =
    std::function<base::Result<bool>(const std::vector<std::uint8_t>& current, const std::vector<std::uint8_t>& next)>;

}  // namespace xfkey

namespace xfkey {

// A requested change of the settings image: the new image computed from the
// current one (a refusal leaves the caller's image as it was), and the check
// of the request alone.
class configurationChanges {
 public:
  virtual ~configurationChanges() = default;
  virtual base::Result<std::vector<std::uint8_t>> configuration(const std::vector<std::uint8_t>& current) const = 0;
  virtual base::Result<> validate() const = 0;
};

}  // namespace xfkey

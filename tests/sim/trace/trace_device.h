// A pad as a trace remembers it: the sysfs tree, the nodes and every reply
// that the run which wrote the trace saw, served through usb::probeOps.
// Each call must be the trace's next line, byte for byte; the first call
// that is not ends the replay with an error and keeps a failure that names
// the trace line and the first differing byte.
//
//   sim::TraceDevice pad("tests/traces/k884x.trace");
//   usb::probeOps ops = pad.ops();
//   ... run the command code over ops ...
//   EXPECT_EQ(pad.failure(), "");
//   EXPECT_EQ(pad.unrequested(), "");
//
// Nothing here reaches the system: no root, no device node, no network.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace.h"
#include "usb/probe_ops.h"

namespace sim {

class TraceDevice {
 public:
  // Reads the file; a missing file or a malformed line becomes failure().
  explicit TraceDevice(const std::string& path);
  // The trace's own text, named name in failures.
  TraceDevice(std::string name, std::string_view text);
  TraceDevice(const TraceDevice&) = delete;
  TraceDevice& operator=(const TraceDevice&) = delete;

  // Valid while this object lives.
  usb::probeOps ops();

  // The first divergence, or "".
  const std::string& failure() const { return failure_; }
  // The first trace line the run never asked for, or "" when it asked for
  // every one.
  std::string unrequested() const;
  // The tool version the header names.
  const std::string& version() const { return version_; }

 private:
  struct entry {
    int line = 0;
    base::TraceEvent event;
  };

  void load(std::string_view text);
  // The next line, when it is this request; otherwise the failure.
  const base::TraceEvent* take(base::TraceKind kind, const std::string& subject, const base::Bytes& sent);
  std::string nodeOf(int fd) const;
  void fail(std::string text);

  std::string name_;
  std::string version_;
  std::vector<entry> entries_;
  std::size_t next_ = 0;
  std::string failure_;
  std::map<int, std::string> open_;
  usb::Clock::time_point now_{std::chrono::hours(24)};
};

}  // namespace sim

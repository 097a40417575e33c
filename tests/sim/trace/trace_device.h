// A pad as a trace remembers it: the sysfs tree, the nodes and every reply
// that the run which wrote the trace saw, served through usb::probeOps.
// The sysfs tree answers any look in any order (another family's discovery
// may have read it first); each call on a node must be the trace's next
// node line, byte for byte. The first call that is not ends the replay with
// an error and keeps a failure that names the trace line and the first
// differing byte.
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

  // For a family whose transport is not a probeOps record: the next report
  // line on the node, past the node's open, checks, lock and close, which
  // such a transport makes for itself.
  const base::TraceEvent* nextReport(base::TraceKind kind, const std::string& node, const base::Bytes& sent);
  // Passes the node lines left before the next report or the end.
  void passNodeChecks(const std::string& node);
  // Writes the recorded sysfs tree and nodes below root as plain
  // directories and files, for a discovery that reads the file system
  // itself.
  void materialize(const std::string& root) const;

  // The first divergence, or "".
  const std::string& failure() const { return failure_; }
  // The first trace line the run never asked for, or "" when it asked for
  // every one.
  std::string unrequested() const;
  // The tool version the header names.
  const std::string& version() const { return version_; }
  // The command line the trace was recorded with, --verbose left out.
  const std::vector<std::string>& command() const { return command_; }
  // What the recorded run printed on standard output.
  const std::string& output() const { return output_; }
  // "" when printed is the recorded output; otherwise the first line that
  // differs, named by the trace line that holds it.
  std::string outputDifference(std::string_view printed) const;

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
  // A divergence at the trace's next request: the run went another way
  // than the recording, usually because of the answer before it.
  void diverge(std::string text);

  std::string name_;
  std::string version_;
  std::vector<entry> entries_;
  std::size_t next_ = 0;
  // The looks at sysfs by kind and path, each with the answers in the
  // order they were given; the last one stands for every later look.
  struct looks {
    std::vector<entry> answers;
    std::size_t next = 0;
  };
  std::map<std::pair<base::TraceKind, std::string>, looks> tree_;
  // The trace line of the last answer the run was given, 0 before any.
  int lastAnswer_ = 0;
  std::string failure_;
  std::vector<std::string> command_;
  std::string output_;
  // The offset in output_ at which each output line of the trace begins.
  std::vector<std::pair<std::size_t, int>> outputLines_;
  std::map<int, std::string> open_;
  usb::Clock::time_point now_{std::chrono::hours(24)};
};

}  // namespace sim

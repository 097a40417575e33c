// The record of a run that a bug report carries: every look at sysfs, every
// node opened and every report exchanged, one line each, in a format that
// a test can read back and replay. The tracer knows no family; the tracing
// system that a --verbose run puts over the system every family reaches
// feeds it.
//
//   tessapad-trace 2 tessapad 0.1.0 (git 808bf4a1c2d3)
//   0.000412 sysfs-read /sys/bus/usb/devices/1-2/idVendor 00100000 ="1189\n"
//   0.002950 report-out /dev/hidraw3 0312... =41000000
//   0.003100 report-in /dev/hidraw3 41000000e8030000 !110:"i/o timeout"
//
// After the time since start and the kind come the subject (a path, or the
// path a descriptor was opened on), what was sent and what came back; "-"
// stands for none, "=" starts a reply and "!" a failure: its errno and its
// text. Texts (the command line, paths, what the run printed, attribute
// files, error texts) are written in double quotes with backslash escapes,
// so that the person who sends a trace can read it; bytes on the wire and
// numbers in lower-case hexadecimal. Format 1 wrote everything in
// hexadecimal; it still reads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/bytes.h"

namespace base {

inline constexpr int kTraceFormat = 2;
// The oldest format this build still reads.
inline constexpr int kOldestTraceFormat = 1;

enum class TraceKind {
  command,
  output,
  candidate,
  sysfsList,
  sysfsRead,
  sysfsLink,
  pathStat,
  linkStat,
  pathAccess,
  nodeOpen,
  nodeStat,
  nodeLock,
  nodeClose,
  nodeIoctl,
  controlIn,
  interfaceClaim,
  interfaceRelease,
  driverDetach,
  driverAttach,
  bulkOut,
  reportOut,
  reportIn,
  httpsRequest,
};

struct TraceKindInfo {
  TraceKind Kind;
  std::string_view Name;
  // What the line's subject, sent and received bytes hold, for the manual.
  std::string_view Meaning;
};

// Every kind the tracer writes, in the order the manual lists them. The
// command line and standard output go into the trace too, so that one file
// says what was asked, what the pad answered and what the run printed.
extern const std::array<TraceKindInfo, 23> kTraceKinds;
std::string_view TraceKindName(TraceKind kind);
std::optional<TraceKind> TraceKindFromName(std::string_view name);

struct TraceEvent {
  TraceKind Kind = TraceKind::sysfsRead;
  std::string Subject;
  Bytes Sent;
  Bytes Received;
  // Set when the call failed: its errno (0 for none) and its text.
  std::optional<int> FailureCode;
  std::string FailureText;
};

// The reply of a candidate line for a device that discovery kept.
inline constexpr std::string_view kCandidateKept = "kept";

// The text that stands in for a serial number or anything else that tells
// one person's pad from another of the same kind.
inline constexpr std::string_view kTracePlaceholder = "(withheld)";

// The event as it may leave the machine: a serial number's value replaced,
// and of a USB device whose vendor is not among servedVendors only the ids
// of its descriptors kept (its device descriptor with every other byte
// zero, and no configuration). An empty set knows no vendor and keeps all.
TraceEvent Redacted(TraceEvent event, const std::set<std::uint16_t>& servedVendors = {});

std::string TraceHeader(std::string_view version);
std::string FormatTraceLine(std::chrono::microseconds sinceStart, const TraceEvent& event);
// True for a line that begins with a time as the tracer writes it
// ("12.000345 "): the run's own messages share standard error with it.
bool IsTraceLine(std::string_view line);
// A line the tracer wrote; the time is read and dropped. An error names
// what in the line is malformed.
Result<TraceEvent> ParseTraceLine(std::string_view line);
// The tool version a header line names, or none when the line is not a
// header of a format this build reads.
std::optional<std::string> ParseTraceHeader(std::string_view line);

// Where a tracer's lines go. A helper thread that may outlive the run (a
// write task still in the kernel) keeps one of these rather than the tracer:
// what it records once the tracer has ended is dropped.
class TraceLog {
 public:
  TraceLog(std::function<void(std::string_view)> sink, std::set<std::uint16_t> servedVendors);
  // Safe to call from more than one thread.
  void Record(const TraceEvent& event);
  void Close();

 private:
  std::mutex mu_;
  std::function<void(std::string_view)> sink_;
  std::chrono::steady_clock::time_point start_;
  std::set<std::uint16_t> servedVendors_;
};

class Tracer {
 public:
  // sink takes whole lines; the header is written at once. servedVendors:
  // the vendors some family serves, whose devices the trace shows whole.
  Tracer(std::function<void(std::string_view)> sink, std::string_view version,
         std::set<std::uint16_t> servedVendors = {});
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  // Safe to call from more than one thread.
  void Record(const TraceEvent& event) { log_->Record(event); }
  const std::shared_ptr<TraceLog>& Log() const { return log_; }

 private:
  std::shared_ptr<TraceLog> log_;
};

// The tracer of this run, when --verbose asked for one: what is traced
// beside the system's calls (the candidates discovery weighed, the HTTPS
// requests) goes to it.
Tracer* ActiveTracer();

class TraceScope {
 public:
  explicit TraceScope(Tracer* tracer);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  Tracer* previous_;
};

// The paths a traced system's descriptors were opened on, so that a line
// about a descriptor names the node. Its calls may come from more than one
// thread.
class TracedNodes {
 public:
  void Opened(int fd, std::string path);
  void Closed(int fd);
  // The path, or the number when the descriptor was not opened here.
  std::string Of(int fd);

 private:
  std::mutex mu_;
  std::map<int, std::string> paths_;
};

// Little-endian fields, as the tracing system puts numbers into a line's bytes.
void AppendLE(Bytes& out, std::uint64_t value, int width);
std::optional<std::uint64_t> ReadLE(const Bytes& in, std::size_t& at, int width);

}  // namespace base

// Pads as a trace remembers them: the sysfs tree, the nodes and every reply
// that the run which wrote the trace saw, served as a usb::System, for
// every family at once. The sysfs tree answers any look in any order
// (another family's discovery may have read it first), and in a trace of
// the first format, whose runs traced fewer families' looks, a look it does
// not hold finds nothing; each call on a node
// (its open, checks, ioctls, lock, reports and close) must be the trace's
// next node line, byte for byte. The first call that is not ends the replay
// with an error and keeps a failure that names the trace line and the first
// differing byte.
//
//   sim::TraceDevice pads("tests/traces/k884x.trace");
//   ... run the command code over pads ...
//   EXPECT_EQ(pad.failure(), "");
//   EXPECT_EQ(pad.unrequested(), "");
//
// Nothing here reaches the system: no root, no device node, no network.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace.h"
#include "usb/system.h"

namespace sim {

class TraceDevice final : public usb::System {
 public:
  // Reads the file; a missing file or a malformed line becomes failure().
  explicit TraceDevice(const std::string& path);
  // The trace's own text, named name in failures.
  TraceDevice(std::string name, std::string_view text);
  TraceDevice(const TraceDevice&) = delete;
  TraceDevice& operator=(const TraceDevice&) = delete;

  base::Result<std::vector<usb::DirEntry>> ReadDir(const std::string& path) override;
  base::Result<base::Bytes> ReadAttribute(const std::string& path, int limit) override;
  base::Result<std::string> ResolveLinks(const std::string& path) override;
  base::Result<struct ::stat> Stat(const std::string& path) override;
  base::Result<struct ::stat> Lstat(const std::string& path) override;
  base::Result<> Access(const std::string& path, int mode) override;
  base::Result<int> Open(const std::string& path, int flags) override;
  base::Result<struct ::stat> Fstat(int fd) override;
  base::Result<> Lock(int fd) override;
  base::Result<> Close(int fd) override;
  base::Result<int> Duplicate(int fd) override;
  base::Result<struct ::hidraw_devinfo> RawInfo(int fd) override;
  base::Result<int> ReportDescriptorSize(int fd) override;
  base::Result<struct ::hidraw_report_descriptor> ReportDescriptor(int fd, int size) override;
  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override;
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override;
  // Readable when the node's next line is a report it gave; a trace in
  // which none followed is a wait that ran out.
  base::Result<bool> WaitReadable(int fd, usb::Clock::time_point deadline) override;
  base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) override;
  base::Result<int> ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) override;
  base::Result<int> BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) override;
  base::Result<> ClaimInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> ReleaseInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> DetachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> AttachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  usb::Clock::time_point Now() override;
  void Sleep(std::chrono::nanoseconds duration) override;

  // After a call a fault matrix failed, the run gives back what it took
  // (closes, releases, attaches) where the recording went on: each such
  // call is then taken from wherever the trace holds it next, and the run
  // is not held to the lines it never asked for.
  void forgiveGiveBacks() { forgiving_ = true; }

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
    bool taken = false;
  };

  void load(std::string_view text);
  // The next line, when it is this request; otherwise the failure.
  const base::TraceEvent* take(base::TraceKind kind, const std::string& subject, const base::Bytes& sent);
  // A call whose only answer is success or the recorded failure, and one
  // that gives the recorded bytes back.
  base::Result<> plain(base::TraceKind kind, const std::string& subject, const base::Bytes& sent);
  base::Result<base::Bytes> reply(base::TraceKind kind, const std::string& subject, const base::Bytes& sent);
  base::Result<struct ::stat> status(base::TraceKind kind, const std::string& subject);
  // The recorded answer of an ioctl, as the record the kernel fills.
  template <class T>
  base::Result<T> ioctl(int fd, unsigned long request, const T& asked);
  std::string nodeOf(int fd) const;
  static bool sameRead(base::TraceKind kind, const base::TraceEvent& recorded, const base::Bytes& sent);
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
  int nextDuplicate_ = 10000;
  std::set<int> duplicates_;
  bool forgiving_ = false;
  // A trace of the first format; the answer of a look it does not hold.
  bool oldFormat_ = false;
  base::TraceEvent unrecorded_;
  usb::Clock::time_point now_{std::chrono::hours(24)};
  // A write task's calls come from its own thread.
  mutable std::recursive_mutex mu_;
};

}  // namespace sim

#include "sim/trace/trace_device.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"
#include "usb/traced_ops.h"

namespace sim {

namespace {

using base::Bytes;
using base::TraceEvent;
using base::TraceKind;

std::string describe(TraceKind kind, const std::string& subject) {
  return fmt::format("{} {}", base::TraceKindName(kind), subject.empty() ? "-" : subject);
}

// Where two byte strings first part, in words a failing test can show.
std::string firstDifference(const Bytes& sent, const Bytes& recorded) {
  std::size_t i = 0;
  while (i < sent.size() && i < recorded.size() && sent[i] == recorded[i]) ++i;
  if (i < sent.size() && i < recorded.size()) {
    return fmt::format("byte {} differs: {:02x} sent, {:02x} recorded", i, sent[i], recorded[i]);
  }
  return fmt::format("byte {} differs: {} bytes sent, {} recorded", i, sent.size(), recorded.size());
}

// A recorded failure given back as the call's error.
base::Error recordedError(const TraceEvent& event) { return base::Error(event.FailureText, *event.FailureCode); }

base::Error divergence() { return base::Error("request not in the trace", EIO); }

// A look at sysfs, answered from the tree in any order; what a transport
// does to its node around the reports; or a request in the recorded order.
enum class lineRole { treeLook, nodeCheck, request };

lineRole roleOf(TraceKind kind) {
  switch (kind) {
    case TraceKind::sysfsList:
    case TraceKind::sysfsRead:
    case TraceKind::sysfsLink:
    case TraceKind::pathStat:
    case TraceKind::linkStat:
      return lineRole::treeLook;
    case TraceKind::nodeOpen:
    case TraceKind::nodeStat:
    case TraceKind::nodeIoctl:
    case TraceKind::nodeLock:
    case TraceKind::nodeClose:
      return lineRole::nodeCheck;
    default:
      return lineRole::request;
  }
}

bool isTreeLook(TraceKind kind) { return roleOf(kind) == lineRole::treeLook; }
bool isNodeCheck(TraceKind kind) { return roleOf(kind) == lineRole::nodeCheck; }

}  // namespace

TraceDevice::TraceDevice(const std::string& path) : name_(path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fail(fmt::format("{}: cannot read the trace", path));
    return;
  }
  std::stringstream text;
  text << file.rdbuf();
  load(text.str());
}

TraceDevice::TraceDevice(std::string name, std::string_view text) : name_(std::move(name)) { load(text); }

void TraceDevice::load(std::string_view text) {
  int number = 0;
  bool headerSeen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!headerSeen) {
      // Whatever the run wrote before the trace began is not the pad's.
      if (std::optional<std::string> version = base::ParseTraceHeader(line)) {
        version_ = *version;
        headerSeen = true;
      }
      continue;
    }
    // The run's own messages on standard error share the stream; only
    // lines that begin with a time are the trace's.
    if (!base::IsTraceLine(line)) continue;
    base::Result<TraceEvent> event = base::ParseTraceLine(line);
    if (!event) {
      fail(fmt::format("{}:{}: {}", name_, number, event.error().Text()));
      return;
    }
    if (event->Kind == TraceKind::command) {
      std::string arg;
      for (std::uint8_t byte : event->Sent) {
        if (byte != 0) {
          arg += static_cast<char>(byte);
          continue;
        }
        command_.push_back(arg);
        arg.clear();
      }
    } else if (event->Kind == TraceKind::output) {
      outputLines_.emplace_back(output_.size(), number);
      output_.append(event->Sent.begin(), event->Sent.end());
    } else if (isTreeLook(event->Kind)) {
      tree_[{event->Kind, event->Subject}].answers.push_back({number, std::move(*event)});
    } else if (event->Kind != TraceKind::candidate) {
      // A verdict is what the run concluded, not a request it made.
      entries_.push_back({number, std::move(*event)});
    }
  }
  if (!headerSeen) fail(fmt::format("{}: no trace header", name_));
}

void TraceDevice::fail(std::string text) {
  if (failure_.empty()) failure_ = std::move(text);
}

void TraceDevice::diverge(std::string text) {
  if (lastAnswer_ > 0) text += fmt::format(" (after the answer of line {})", lastAnswer_);
  fail(std::move(text));
}

std::string TraceDevice::unrequested() const {
  if (!failure_.empty() || next_ >= entries_.size()) return "";
  const entry& left = entries_[next_];
  return fmt::format("{}:{}: {} was never requested", name_, left.line,
                     describe(left.event.Kind, left.event.Subject));
}

std::string TraceDevice::outputDifference(std::string_view printed) const {
  if (printed == output_) return "";
  std::size_t at = 0;
  while (at < printed.size() && at < output_.size() && printed[at] == output_[at]) ++at;
  // The whole line on both sides, from the last newline before the change.
  const std::size_t start = at == 0 ? 0 : output_.rfind('\n', at - 1) + 1;
  auto lineAt = [start](std::string_view text) {
    if (start >= text.size()) return std::string("(nothing)");
    return base::Quote(text.substr(start, text.find('\n', start) - start));
  };
  int line = outputLines_.empty() ? 0 : outputLines_.back().second;
  for (auto it = outputLines_.rbegin(); it != outputLines_.rend(); ++it) {
    if (it->first <= at) {
      line = it->second;
      break;
    }
  }
  return fmt::format("{}:{}: the run printed {}, the trace holds {}", name_, line, lineAt(printed), lineAt(output_));
}

void TraceDevice::passNodeChecks(const std::string& node) {
  while (next_ < entries_.size() && isNodeCheck(entries_[next_].event.Kind) && entries_[next_].event.Subject == node) {
    lastAnswer_ = entries_[next_].line;
    ++next_;
  }
}

const TraceEvent* TraceDevice::nextReport(TraceKind kind, const std::string& node, const Bytes& sent) {
  passNodeChecks(node);
  return take(kind, node, sent);
}

void TraceDevice::materialize(const std::string& root) const {
  namespace fs = std::filesystem;
  for (const auto& [key, look] : tree_) {
    const TraceEvent& event = look.answers.front().event;
    if (event.FailureCode || !event.Subject.starts_with('/')) continue;
    const fs::path path = fs::path(root) / event.Subject.substr(1);
    std::error_code ignored;
    if (event.Kind == TraceKind::sysfsList) {
      fs::create_directories(path, ignored);
      for (const usb::DirEntry& listed : usb::DirEntriesFromBytes(event.Received).value_or(std::vector<usb::DirEntry>{})) {
        if (listed.IsDir || listed.Type == S_IFLNK) fs::create_directories(path / listed.Name, ignored);
      }
    } else if (event.Kind == TraceKind::sysfsRead) {
      fs::create_directories(path.parent_path(), ignored);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(event.Received.data()), static_cast<std::streamsize>(event.Received.size()));
    } else if (event.Kind == TraceKind::pathStat || event.Kind == TraceKind::linkStat) {
      std::optional<struct ::stat> info = usb::StatFromBytes(event.Received);
      if (!info) continue;
      if (S_ISDIR(info->st_mode)) {
        fs::create_directories(path, ignored);
      } else if (!fs::exists(path, ignored)) {
        fs::create_directories(path.parent_path(), ignored);
        std::ofstream(path, std::ios::binary).flush();
      }
    }
  }
}

std::string TraceDevice::nodeOf(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? std::to_string(fd) : it->second;
}

const TraceEvent* TraceDevice::take(TraceKind kind, const std::string& subject, const Bytes& sent) {
  if (!failure_.empty()) return nullptr;
  if (isTreeLook(kind)) {
    auto it = tree_.find({kind, subject});
    if (it == tree_.end()) {
      diverge(fmt::format("{}: the trace holds no {}", name_, describe(kind, subject)));
      return nullptr;
    }
    looks& look = it->second;
    const entry& e = look.answers[look.next];
    if (e.event.Sent != sent) {
      diverge(fmt::format("{}:{}: {} not as recorded: {}", name_, e.line, describe(kind, subject),
                          firstDifference(sent, e.event.Sent)));
      return nullptr;
    }
    if (look.next + 1 < look.answers.size()) ++look.next;
    return &e.event;
  }
  if (next_ >= entries_.size()) {
    diverge(fmt::format("{}: the trace ends, but the run asked for {}", name_, describe(kind, subject)));
    return nullptr;
  }
  const entry& e = entries_[next_];
  if (e.event.Kind != kind || e.event.Subject != subject) {
    diverge(fmt::format("{}:{}: the trace holds {}, the run asked for {}", name_, e.line,
                     describe(e.event.Kind, e.event.Subject), describe(kind, subject)));
    return nullptr;
  }
  if (e.event.Sent != sent) {
    diverge(fmt::format("{}:{}: {} not as recorded: {}", name_, e.line, describe(kind, subject),
                     firstDifference(sent, e.event.Sent)));
    return nullptr;
  }
  ++next_;
  lastAnswer_ = e.line;
  return &e.event;
}

usb::probeOps TraceDevice::ops() {
  usb::probeOps ops;
  // A call whose only answer is success or the recorded failure.
  auto plain = [this](TraceKind kind, const std::string& subject, const Bytes& sent) -> base::Result<> {
    const TraceEvent* event = take(kind, subject, sent);
    if (!event) return divergence();
    if (event->FailureCode) return recordedError(*event);
    return {};
  };
  // A call that gives the recorded bytes back.
  auto reply = [this](TraceKind kind, const std::string& subject, const Bytes& sent) -> base::Result<Bytes> {
    const TraceEvent* event = take(kind, subject, sent);
    if (!event) return divergence();
    if (event->FailureCode) return recordedError(*event);
    return event->Received;
  };
  auto status = [this, reply](TraceKind kind, const std::string& subject,
                              struct ::stat& out) -> base::Result<> {
    base::Result<Bytes> bytes = reply(kind, subject, {});
    if (!bytes) return bytes.error();
    std::optional<struct ::stat> info = usb::StatFromBytes(*bytes);
    if (!info) {
      fail(fmt::format("{}: malformed status record for {}", name_, describe(kind, subject)));
      return divergence();
    }
    out = *info;
    return {};
  };
  auto count = [](const Bytes& bytes) -> int {
    std::size_t at = 0;
    return static_cast<int>(base::ReadLE(bytes, at, 4).value_or(0));
  };

  ops.readDir = [this, reply](const std::string& path) -> base::Result<std::vector<usb::DirEntry>> {
    base::Result<Bytes> bytes = reply(TraceKind::sysfsList, path, {});
    if (!bytes) return bytes.error();
    std::optional<std::vector<usb::DirEntry>> entries = usb::DirEntriesFromBytes(*bytes);
    if (!entries) {
      fail(fmt::format("{}: malformed listing of {}", name_, path));
      return divergence();
    }
    return *entries;
  };
  ops.readProbeFile = [reply](const std::string& path, int limit) {
    return reply(TraceKind::sysfsRead, path, usb::TraceNumber(static_cast<std::uint32_t>(limit)));
  };
  ops.evalSymlinks = [reply](const std::string& path) -> base::Result<std::string> {
    base::Result<Bytes> bytes = reply(TraceKind::sysfsLink, path, {});
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
  };
  ops.stat = [this, reply](const std::string& path) -> base::Result<usb::FileInfo> {
    base::Result<Bytes> bytes = reply(TraceKind::pathStat, path, {});
    if (!bytes) return bytes.error();
    usb::FileInfo info;
    if (!bytes->empty()) {
      info.Linux = usb::StatFromBytes(*bytes);
      if (!info.Linux) {
        fail(fmt::format("{}: malformed status record for {}", name_, path));
        return divergence();
      }
    }
    return info;
  };
  ops.lstat = [status](const std::string& path, struct ::stat& out) {
    return status(TraceKind::linkStat, path, out);
  };
  ops.access = [plain](const std::string& path, int mode) {
    return plain(TraceKind::pathAccess, path, usb::TraceNumber(static_cast<std::uint32_t>(mode)));
  };
  ops.open = [this, reply, count](const std::string& path, int flags, mode_t mode) -> base::Result<int> {
    base::Result<Bytes> bytes = reply(TraceKind::nodeOpen, path, usb::OpenRequest(flags, mode));
    if (!bytes) return bytes.error();
    const int fd = count(*bytes);
    open_[fd] = path;
    return fd;
  };
  ops.fstat = [this, status](int fd, struct ::stat& out) { return status(TraceKind::nodeStat, nodeOf(fd), out); };
  ops.close = [this, plain](int fd) {
    const std::string node = nodeOf(fd);
    open_.erase(fd);
    return plain(TraceKind::nodeClose, node, {});
  };
  ops.flock = [this, plain](int fd, int operation) {
    return plain(TraceKind::nodeLock, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(operation)));
  };
  ops.controlIN = [this, reply](int fd, unsigned long, usb::usbControlTransfer* transfer) -> base::Result<int> {
    base::Result<Bytes> bytes =
        reply(TraceKind::controlIn, nodeOf(fd), transfer ? usb::ControlSetup(*transfer) : Bytes{});
    if (!bytes) return bytes.error();
    if (transfer && transfer->data) {
      std::memcpy(transfer->data, bytes->data(), std::min<std::size_t>(bytes->size(), transfer->wLength));
    }
    return static_cast<int>(bytes->size());
  };
  auto interfaceCall = [this, plain](TraceKind kind) {
    return [this, plain, kind](int fd, int interfaceNumber) {
      return plain(kind, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(interfaceNumber)));
    };
  };
  ops.claimUSBInterface = interfaceCall(TraceKind::interfaceClaim);
  ops.releaseUSBInterface = interfaceCall(TraceKind::interfaceRelease);
  ops.detachUSBDriver = interfaceCall(TraceKind::driverDetach);
  ops.attachUSBDriver = interfaceCall(TraceKind::driverAttach);
  ops.writeBulkOut = [this, reply, count](int fd, usb::usbBulkTransfer* transfer) -> base::Result<int> {
    base::Result<Bytes> bytes = reply(TraceKind::bulkOut, nodeOf(fd), transfer ? usb::BulkOut(*transfer) : Bytes{});
    if (!bytes) return bytes.error();
    return count(*bytes);
  };
  ops.writeHidrawReport = [this, reply, count](int fd, std::span<const std::uint8_t> report) -> base::Result<int> {
    base::Result<Bytes> bytes = reply(TraceKind::reportOut, nodeOf(fd), Bytes(report.begin(), report.end()));
    if (!bytes) return bytes.error();
    return count(*bytes);
  };
  ops.readHidrawReport = [this](int fd, std::span<std::uint8_t> buffer, int timeoutMilliseconds) -> base::Result<int> {
    const TraceEvent* event =
        take(TraceKind::reportIn, nodeOf(fd), usb::ReportInRequest(buffer.size(), timeoutMilliseconds));
    if (!event) return divergence();
    if (event->FailureCode) {
      // A pad that stayed silent kept the reader waiting its whole timeout.
      if (*event->FailureCode == ETIMEDOUT) now_ += std::chrono::milliseconds(timeoutMilliseconds);
      return recordedError(*event);
    }
    const std::size_t size = std::min(buffer.size(), event->Received.size());
    std::copy_n(event->Received.begin(), size, buffer.begin());
    return static_cast<int>(size);
  };
  ops.sleep = [this](std::chrono::nanoseconds duration) { now_ += duration; };
  ops.now = [this] { return now_; };
  return ops;
}

}  // namespace sim

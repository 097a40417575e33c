/*
 * Parses a recorded trace once, then answers USB system calls from it. Loading sorts the lines
 * into sysfs looks kept by kind and path, an ordered list of other requests, the command line and
 * the printed output. Nearly every call turns its arguments into the bytes the recorder would have
 * written and hands them to take(), which compares them with the recording and yields the stored
 * event; thin helpers turn that event into a value or an error. The first failure is kept, and
 * from then on every request ends in the same EIO error. The system calls hold the mutex, and the
 * private helpers rely on their caller for it.
 */
#include "sim/trace/trace_device.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "usb/trace_bytes.h"

namespace sim {

namespace {

using base::Bytes;
using base::TraceEvent;
using base::TraceKind;

// Some events have no subject; the dash keeps the message readable then.
std::string describe(TraceKind kind, const std::string& subject) {
  return fmt::format("{} {}", base::TraceKindName(kind), subject.empty() ? "-" : subject);
}

// Where two byte strings first part, in words a failing test can show.
std::string firstDifference(const Bytes& sent, const Bytes& recorded) {
  std::size_t i = 0;
  while (i < sent.size() && i < recorded.size() && sent[i] == recorded[i]) ++i;
  // Both strings still have a byte at i, so the values differ. Otherwise one is a prefix of the
  // other and only the lengths can be told: 3 bytes sent against 5 recorded with the same start
  // gives "byte 3 differs: 3 bytes sent, 5 recorded".
  if (i < sent.size() && i < recorded.size()) {
    return fmt::format("byte {} differs: {:02x} sent, {:02x} recorded", i, sent[i], recorded[i]);
  }
  return fmt::format("byte {} differs: {} bytes sent, {} recorded", i, sent.size(), recorded.size());
}

// A recorded failure given back as the call's error.
base::Error recordedError(const TraceEvent& event) { return base::Error(event.FailureText, *event.FailureCode); }

// The caller gets only this general error; which line and byte parted is kept in failure_.
base::Error divergence() { return base::Error("request not in the trace", EIO); }

// A look at sysfs, answered from the tree in any order; anything else is a
// request in the recorded order.
bool isTreeLook(TraceKind kind) {
  switch (kind) {
    case TraceKind::sysfsList:
    case TraceKind::sysfsRead:
    case TraceKind::sysfsLink:
    case TraceKind::pathStat:
    case TraceKind::linkStat:
      return true;
    // An access check lands here as well, so unlike the two path stats it must come in recorded
    // order.
    default:
      return false;
  }
}

// What a run gives back of what it took: after a failure it may come
// where the recording made other requests.
bool isGiveBack(TraceKind kind) {
  // Opens, claims and detaches are left out: they take something, so they stay bound to the
  // recorded order even when forgiving.
  return kind == TraceKind::nodeClose || kind == TraceKind::interfaceRelease || kind == TraceKind::driverAttach;
}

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

// Runs only from the constructors. Afterwards the stored events are neither added to nor moved,
// which is why take() can hand out pointers to them.
void TraceDevice::load(std::string_view text) {
  int number = 0;
  bool headerSeen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // For a last line without a newline, end is the text's size, so this goes one past it and the
    // loop ends.
    at = end + 1;
    // Counts skipped lines too, so that the numbers in failures match the lines of the text.
    ++number;
    if (!headerSeen) {
      // Whatever the run wrote before the trace began is not the pad's.
      if (std::optional<std::string> version = base::ParseTraceHeader(line)) {
        version_ = *version;
        headerSeen = true;
        // The space after the 1 matters: without it a header of format 10 would pass for the first
        // format.
        oldFormat_ = line.starts_with("tessapad-trace 1 ");
      }
      continue;
    }
    // The run's own messages on standard error share the stream; only
    // lines that begin with a time are the trace's.
    if (!base::IsTraceLine(line)) continue;
    base::Result<TraceEvent> event = base::ParseTraceLine(line);
    if (!event) {
      // Stops at the first malformed line; what was read before it stays, but the failure keeps
      // take() from serving any of it.
      fail(fmt::format("{}:{}: {}", name_, number, event.error().Text()));
      return;
    }
    // The arguments stand in one byte string, each ended by a zero byte: "a", 0, "bc", 0 becomes
    // the two arguments "a" and "bc".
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
      // The offset is taken before the append, so it is where this line's text starts.
      // outputDifference() relies on the offsets rising.
      outputLines_.emplace_back(output_.size(), number);
      output_.append(event->Sent.begin(), event->Sent.end());
    } else if (isTreeLook(event->Kind)) {
      // The key is built before the event is moved from, since C++17 evaluates the object of a
      // call before its arguments. The same look recorded again adds another answer under the same
      // key.
      tree_[{event->Kind, event->Subject}].answers.push_back({number, std::move(*event)});
    } else if (event->Kind != TraceKind::candidate) {
      // A verdict is what the run concluded, not a request it made.
      entries_.push_back({number, std::move(*event)});
    }
  }
  if (!headerSeen) fail(fmt::format("{}: no trace header", name_));
}

void TraceDevice::fail(std::string text) {
  // Only the first failure is kept, because later ones tend to follow from it.
  if (failure_.empty()) failure_ = std::move(text);
}

void TraceDevice::diverge(std::string text) {
  if (lastAnswer_ > 0) text += fmt::format(" (after the answer of line {})", lastAnswer_);
  fail(std::move(text));
}

// Empty after a failure, which already explains why the rest was not asked for. Otherwise next_
// stands on the first untaken entry, since every taking moves it past taken ones. Sysfs looks are
// not in that list, so unused ones are not reported.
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
  // Both texts agree before start, so one offset serves both. With "a\n" printed and "a\nb\n"
  // recorded they part at 2, the line starts at 2, and the printed side has "(nothing)".
  auto lineAt = [start](std::string_view text) {
    if (start >= text.size()) return std::string("(nothing)");
    return base::Quote(text.substr(start, text.find('\n', start) - start));
  };
  int line = outputLines_.empty() ? 0 : outputLines_.back().second;
  // Searches backwards for the last trace line that starts at or before the difference: with lines
  // starting at 0 and 10, a difference at 12 belongs to the second. Without any output lines the
  // number stays 0.
  for (auto it = outputLines_.rbegin(); it != outputLines_.rend(); ++it) {
    if (it->first <= at) {
      line = it->second;
      break;
    }
  }
  return fmt::format("{}:{}: the run printed {}, the trace holds {}", name_, line, lineAt(printed), lineAt(output_));
}




namespace {

// A read of an attribute with another limit gets the same answer when the
// recorded one was whole (shorter than its limit) and fits the new one.
bool sameReadImpl(TraceKind kind, const TraceEvent& recorded, const Bytes& sent) {
  // A recorded failure is not carried over to another limit; it needs the exact request.
  if (kind != TraceKind::sysfsRead || recorded.FailureCode) return false;
  std::size_t at = 0, again = 0;
  const std::optional<std::uint64_t> was = base::ReadLE(recorded.Sent, at, 4);
  const std::optional<std::uint64_t> now = base::ReadLE(sent, again, 4);
  // Both requests must be the four-byte limit and nothing more.
  if (!was || !now || at != recorded.Sent.size() || again != sent.size()) return false;
  // Ten bytes read under a limit of 64 were the whole attribute, so a limit of 32 gets them too,
  // but a limit of 8 does not. Ten bytes under a limit of 10 may have been cut short, so they
  // answer no other limit.
  return recorded.Received.size() < *was && recorded.Received.size() <= *now;
}

}  // namespace

bool TraceDevice::sameRead(TraceKind kind, const TraceEvent& recorded, const Bytes& sent) {
  return sameReadImpl(kind, recorded, sent);
}

// Trace lines name a node by its path, so each descriptor is turned back into the path it was
// opened with. One that is not open gives its number as text.
std::string TraceDevice::nodeOf(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? std::to_string(fd) : it->second;
}

// Matches one request against the recording and marks it as used. The result is nullptr after any
// divergence, now or earlier; otherwise it points into this object, and callers must still look at
// FailureCode, since a recorded failure is an answer too.
const TraceEvent* TraceDevice::take(TraceKind kind, const std::string& subject, const Bytes& sent) {
  if (!failure_.empty()) return nullptr;
  if (isTreeLook(kind)) {
    auto it = tree_.find({kind, subject});
    if (it == tree_.end() && oldFormat_) {
      // The first format's runs traced the looks of fewer families than
      // this build has: where the recording never looked, there is nothing.
      unrecorded_ = TraceEvent{};
      unrecorded_.Kind = kind;
      unrecorded_.Subject = subject;
      unrecorded_.FailureCode = ENOENT;
      unrecorded_.FailureText = base::Error::FromErrno(describe(kind, subject), ENOENT).Text();
      // Held in a member so that the pointer outlives this call; the next look of this sort
      // overwrites it.
      return &unrecorded_;
    }
    if (it == tree_.end()) {
      diverge(fmt::format("{}: the trace holds no {}", name_, describe(kind, subject)));
      return nullptr;
    }
    looks& look = it->second;
    // Always in range: load() creates a key only together with its first answer, and next stops at
    // the last one.
    const entry& e = look.answers[look.next];
    if (e.event.Sent != sent && !sameRead(kind, e.event, sent)) {
      diverge(fmt::format("{}:{}: {} not as recorded: {}", name_, e.line, describe(kind, subject),
                          firstDifference(sent, e.event.Sent)));
      return nullptr;
    }
    // Three recorded answers are served as 1, 2, 3, 3 and so on. A look that does not match leaves
    // the position alone.
    if (look.next + 1 < look.answers.size()) ++look.next;
    return &e.event;
  }
  if (forgiving_ && isGiveBack(kind)) {
    // The first line of this give-back from here on, wherever it stands.
    for (std::size_t i = next_; i < entries_.size(); ++i) {
      entry& e = entries_[i];
      // Entries already taken are skipped, so two closes of the same node use up two lines. If no
      // line fits, the request goes on to the ordered check below and is judged like any other.
      if (e.taken || e.event.Kind != kind || e.event.Subject != subject || e.event.Sent != sent) continue;
      e.taken = true;
      lastAnswer_ = e.line;
      while (next_ < entries_.size() && entries_[next_].taken) ++next_;
      return &e.event;
    }
  }
  if (next_ >= entries_.size()) {
    diverge(fmt::format("{}: the trace ends, but the run asked for {}", name_, describe(kind, subject)));
    return nullptr;
  }
  entry& e = entries_[next_];
  // Kind and subject are compared before the bytes, so the message tells a different request apart
  // from the same request with other contents.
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
  // Entries further on may already have been taken by a give-back or a duplicate's close. If entry
  // 6 went early, answering entry 5 moves next_ straight to 7.
  e.taken = true;
  while (next_ < entries_.size() && entries_[next_].taken) ++next_;
  lastAnswer_ = e.line;
  return &e.event;
}

base::Result<> TraceDevice::plain(TraceKind kind, const std::string& subject, const Bytes& sent) {
  const TraceEvent* event = take(kind, subject, sent);
  if (!event) return divergence();
  if (event->FailureCode) return recordedError(*event);
  return {};
}

// Gives a copy of the recorded bytes, so the caller may change or keep them without touching the
// trace.
base::Result<Bytes> TraceDevice::reply(TraceKind kind, const std::string& subject, const Bytes& sent) {
  const TraceEvent* event = take(kind, subject, sent);
  if (!event) return divergence();
  if (event->FailureCode) return recordedError(*event);
  return event->Received;
}

base::Result<struct ::stat> TraceDevice::status(TraceKind kind, const std::string& subject) {
  base::Result<Bytes> bytes = reply(kind, subject, {});
  if (!bytes) return bytes.error();
  // A record the run had no stat for is one of no kind.
  if (bytes->empty()) return base::Result<struct ::stat>(std::in_place);
  // An answer that cannot be decoded is a fault of the trace, not of the run, so it is set down as
  // a failure here; take() has already accepted the request.
  std::optional<struct ::stat> info = usb::StatFromBytes(*bytes);
  if (!info) {
    fail(fmt::format("{}: malformed status record for {}", name_, describe(kind, subject)));
    return divergence();
  }
  return *info;
}

// The request code and the bytes of asked are both part of the comparison, so the caller must fill
// asked just as the recorded run did. T must be a plain record, as it is copied byte by byte.
template <class T>
base::Result<T> TraceDevice::ioctl(int fd, unsigned long request, const T& asked) {
  base::Result<Bytes> bytes = reply(TraceKind::nodeIoctl, nodeOf(fd), usb::IoctlRequest(request, usb::BytesOf(asked)));
  if (!bytes) return bytes.error();
  // Checked before the copy, which would otherwise read past a short answer.
  if (bytes->size() != sizeof(T)) {
    fail(fmt::format("{}: an ioctl answer of {} bytes for a record of {}", name_, bytes->size(), sizeof(T)));
    return divergence();
  }
  T out{};
  std::memcpy(&out, bytes->data(), sizeof(T));
  return out;
}

namespace {

int countOf(const Bytes& bytes) {
  std::size_t at = 0;
  // An answer from which no four-byte number can be read counts as 0.
  return static_cast<int>(base::ReadLE(bytes, at, 4).value_or(0));
}

}  // namespace

base::Result<std::vector<usb::DirEntry>> TraceDevice::ReadDir(const std::string& path) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::sysfsList, path, {});
  if (!bytes) return bytes.error();
  std::optional<std::vector<usb::DirEntry>> entries = usb::DirEntriesFromBytes(*bytes);
  if (!entries) {
    fail(fmt::format("{}: malformed listing of {}", name_, path));
    return divergence();
  }
  return *entries;
}

base::Result<Bytes> TraceDevice::ReadAttribute(const std::string& path, int limit) {
  std::lock_guard lock(mu_);
  // The limit is part of the request, but take() accepts a different one when the recorded answer
  // was complete.
  return reply(TraceKind::sysfsRead, path, usb::TraceNumber(static_cast<std::uint32_t>(limit)));
}

base::Result<std::string> TraceDevice::ResolveLinks(const std::string& path) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::sysfsLink, path, {});
  if (!bytes) return bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

base::Result<struct ::stat> TraceDevice::Stat(const std::string& path) {
  std::lock_guard lock(mu_);
  return status(TraceKind::pathStat, path);
}

base::Result<struct ::stat> TraceDevice::Lstat(const std::string& path) {
  std::lock_guard lock(mu_);
  return status(TraceKind::linkStat, path);
}

base::Result<> TraceDevice::Access(const std::string& path, int mode) {
  std::lock_guard lock(mu_);
  return plain(TraceKind::pathAccess, path, usb::TraceNumber(static_cast<std::uint32_t>(mode)));
}

base::Result<int> TraceDevice::Open(const std::string& path, int flags) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::nodeOpen, path, usb::OpenRequest(flags, 0));
  if (!bytes) return bytes.error();
  // The descriptor is the number the recorded run got, not a real one.
  const int fd = countOf(*bytes);
  // Later calls on this descriptor find their node here; a number that was closed and given out
  // again simply gets its new path.
  open_[fd] = path;
  return fd;
}

base::Result<struct ::stat> TraceDevice::Fstat(int fd) {
  std::lock_guard lock(mu_);
  return status(TraceKind::nodeStat, nodeOf(fd));
}

base::Result<> TraceDevice::Lock(int fd) {
  std::lock_guard lock(mu_);
  // The flags are part of the comparison, so the recorded lock must have been exclusive and
  // non-blocking as well.
  return plain(TraceKind::nodeLock, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(LOCK_EX | LOCK_NB)));
}

base::Result<> TraceDevice::Close(int fd) {
  std::lock_guard lock(mu_);
  // Looked up before the erase; afterwards nodeOf() would only give the number, which matches no
  // recorded path.
  const std::string node = nodeOf(fd);
  open_.erase(fd);
  // The erase comes first in the condition, so a duplicate is forgotten even after a failure. An
  // ordinary descriptor takes the normal path, where its close must be next in order unless
  // give-backs are forgiven.
  if (duplicates_.erase(fd) == 0 || !failure_.empty()) return plain(TraceKind::nodeClose, node, {});
  // A write task closes its duplicate on its own thread: the recording put
  // that line wherever the task got to it, after its write. It is the
  // node's next close from here on.
  for (std::size_t i = next_; i < entries_.size(); ++i) {
    entry& e = entries_[i];
    if (e.taken || e.event.Kind != TraceKind::nodeClose || e.event.Subject != node) continue;
    e.taken = true;
    while (next_ < entries_.size() && entries_[next_].taken) ++next_;
    if (e.event.FailureCode) return recordedError(e.event);
    return {};
  }
  diverge(fmt::format("{}: the trace holds no further node-close {}", name_, node));
  return divergence();
}

base::Result<int> TraceDevice::Duplicate(int fd) {
  // Duplicates are numbered from 10000 up, which keeps them apart from recorded descriptors below
  // that.
  std::lock_guard lock(mu_);
  // No line of its own: the duplicate's lines name the node.
  const int copy = nextDuplicate_++;
  // Stores the path rather than the first descriptor, so the duplicate still names its node after
  // the original is closed.
  open_[copy] = nodeOf(fd);
  duplicates_.insert(copy);
  return copy;
}

base::Result<struct ::hidraw_devinfo> TraceDevice::RawInfo(int fd) {
  std::lock_guard lock(mu_);
  // Zeroed, because these bytes are compared with the recorded request.
  const struct ::hidraw_devinfo asked {};
  return ioctl(fd, HIDIOCGRAWINFO, asked);
}

base::Result<int> TraceDevice::ReportDescriptorSize(int fd) {
  std::lock_guard lock(mu_);
  return ioctl(fd, HIDIOCGRDESCSIZE, 0);
}

base::Result<struct ::hidraw_report_descriptor> TraceDevice::ReportDescriptor(int fd, int size) {
  std::lock_guard lock(mu_);
  // The record holds a buffer of several kilobytes, so it is kept off the stack. make_unique also
  // zeroes it, which gives the compared bytes a fixed value beyond the size.
  auto asked = std::make_unique<struct ::hidraw_report_descriptor>();
  asked->size = static_cast<std::uint32_t>(size);
  return ioctl(fd, HIDIOCGRDESC, *asked);
}

base::Result<int> TraceDevice::WriteReport(int fd, const usb::ReportShape&, std::span<const std::uint8_t> report) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::reportOut, nodeOf(fd), Bytes(report.begin(), report.end()));
  if (!bytes) return bytes.error();
  // The count is the one recorded, not the report's size, so a short write is replayed as it
  // happened.
  return countOf(*bytes);
}

base::Result<int> TraceDevice::ReadReport(int fd, const usb::ReportShape&, std::span<std::uint8_t> buffer,
                                          int timeoutMilliseconds) {
  std::lock_guard lock(mu_);
  // Uses take() rather than reply() because a timeout must also move the clock. Buffer size and
  // timeout are both part of the request, so a run that waits for another length of time diverges.
  const TraceEvent* event =
      take(TraceKind::reportIn, nodeOf(fd), usb::ReportInRequest(buffer.size(), timeoutMilliseconds));
  if (!event) return divergence();
  if (event->FailureCode) {
    // A pad that stayed silent kept the reader waiting its whole timeout.
    if (*event->FailureCode == ETIMEDOUT) now_ += std::chrono::milliseconds(timeoutMilliseconds);
    return recordedError(*event);
  }
  // Never more than the buffer holds; the returned count is what was copied.
  const std::size_t size = std::min(buffer.size(), event->Received.size());
  std::copy_n(event->Received.begin(), size, buffer.begin());
  return static_cast<int>(size);
}

// Only peeks at the next entry: nothing is taken, the clock stays put and the deadline is not
// used. The Read() that follows takes the report.
base::Result<bool> TraceDevice::WaitReadable(int fd, usb::Clock::time_point) {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return divergence();
  if (next_ >= entries_.size()) return false;
  const TraceEvent& next = entries_[next_].event;
  return next.Kind == TraceKind::reportIn && next.Subject == nodeOf(fd);
}

base::Result<std::size_t> TraceDevice::Read(int fd, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mu_);
  // The read follows a wait for the node, so it has no timeout of its own.
  base::Result<Bytes> bytes = reply(TraceKind::reportIn, nodeOf(fd), usb::ReportInRequest(buffer.size(), 0));
  if (!bytes) return bytes.error();
  const std::size_t size = std::min(buffer.size(), bytes->size());
  std::copy_n(bytes->begin(), size, buffer.begin());
  return size;
}

base::Result<int> TraceDevice::ControlIn(int fd, const usb::UsbfsShape&, usb::usbControlTransfer& transfer) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::controlIn, nodeOf(fd), usb::ControlSetup(transfer));
  if (!bytes) return bytes.error();
  // At most wLength bytes are copied, as that is the room the caller announced. Without a data
  // pointer nothing is copied, but the recorded count is still returned.
  if (transfer.data) std::memcpy(transfer.data, bytes->data(), std::min<std::size_t>(bytes->size(), transfer.wLength));
  return static_cast<int>(bytes->size());
}

base::Result<int> TraceDevice::BulkOut(int fd, const usb::UsbfsShape&, usb::usbBulkTransfer& transfer) {
  std::lock_guard lock(mu_);
  base::Result<Bytes> bytes = reply(TraceKind::bulkOut, nodeOf(fd), usb::BulkOut(transfer));
  if (!bytes) return bytes.error();
  // As with reports, the number of bytes sent comes from the trace.
  return countOf(*bytes);
}

base::Result<> TraceDevice::ClaimInterface(int fd, const usb::UsbfsShape&, int n) {
  std::lock_guard lock(mu_);
  return plain(TraceKind::interfaceClaim, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(n)));
}

// Counts as a give-back, so after forgiveGiveBacks() its line may stand further on in the trace;
// claiming has no such leeway.
base::Result<> TraceDevice::ReleaseInterface(int fd, const usb::UsbfsShape&, int n) {
  std::lock_guard lock(mu_);
  return plain(TraceKind::interfaceRelease, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(n)));
}

base::Result<> TraceDevice::DetachDriver(int fd, const usb::UsbfsShape&, int n) {
  std::lock_guard lock(mu_);
  return plain(TraceKind::driverDetach, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(n)));
}

// A give-back like the release, while detaching must always be the next entry.
base::Result<> TraceDevice::AttachDriver(int fd, const usb::UsbfsShape&, int n) {
  std::lock_guard lock(mu_);
  return plain(TraceKind::driverAttach, nodeOf(fd), usb::TraceNumber(static_cast<std::uint32_t>(n)));
}

usb::Clock::time_point TraceDevice::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

void TraceDevice::Sleep(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mu_);
  // Returns at once and only moves the virtual clock, without using up a trace line. A sleep of
  // 300 ms and a read that timed out after 100 ms put Now() 400 ms further on.
  now_ += duration;
}

}  // namespace sim

/*
 * Stands between a write sequence and the usb::System it wraps, so that each call on files,
 * descriptors or the device can be recorded and made to go wrong. Most calls go through one
 * template, which enters them in the FaultLog with a role and the faults they can meet, then acts
 * on the log's answer: a failing fault replaces the inner call, a silent one alters its real
 * result. WaitReadable follows the same path by hand, while the clock and sleep pass straight on.
 * One mutex guards the log and the set of duplicated descriptors, and it is not held while an
 * inner call runs.
 */
#include "sim/faults/faulty_system.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/hex.h"

namespace sim {

namespace {

base::Error injected(Fault fault) { return base::Error::FromErrno("injected", errnoOf(fault)); }

// For calls whose result is left as it is even when a silent fault is due. The auto parameter lets
// one object serve every result type.
constexpr auto kNoBend = [](Fault, auto&) {};

std::string fdDetail(int fd) { return fmt::format("fd {}", fd); }

// Raises only the inode number, so the file looks like another one to a check of identity while
// its type, mode and device stay the same.
void bendStat(Fault, base::Result<struct ::stat>& got) { ++got->st_ino; }

}  // namespace

FaultySystem::FaultySystem(usb::System& inner, FaultLog& log, bool armed) : inner_(inner), log_(log), armed_(armed) {}

std::optional<Fault> FaultySystem::enter(std::string name, std::string detail, CallRole role, std::vector<Fault> ways) {
  // An unarmed instance leaves the log alone, so its calls do not shift the indexes by which a
  // later run picks the call to fail.
  if (!armed_) return std::nullopt;
  // A write task records from its own thread.
  std::lock_guard lock(mu_);
  // The lock ends with this return, before the inner call starts, so a long wait in one thread
  // does not keep another from recording.
  return log_.enter(std::move(name), std::move(detail), role, std::move(ways));
}

void FaultySystem::failed() {
  // Nothing was recorded for an unarmed instance, so the last call in the log would not be its
  // own.
  if (!armed_) return;
  std::lock_guard lock(mu_);
  log_.failed();
}

// Runs one call through the log: an injected error or timeout takes the
// place of the call; a short or wrong result is made from the real one.
template <class R, class Call, class Bend>
R FaultySystem::through(std::string name, std::string detail, CallRole role, std::vector<Fault> ways, Call call,
                        Bend bend) {
  const bool armed = armed_;
  std::optional<Fault> fault = enter(std::move(name), std::move(detail), role, std::move(ways));
  // Here the inner call does not run at all, so an injected failure has no effect on the real
  // descriptor or device, apart from the close below.
  if (fault && failsCall(*fault)) {
    // A close releases the descriptor even when it reports an error.
    if (role == CallRole::Close) (void)call();
    failed();
    return injected(*fault);
  }
  R result = call();
  // A real failure wins over a silent fault that was due: there is no value to alter, and the
  // error goes back as it came.
  if (!result) {
    if (armed) failed();
    return result;
  }
  // Reached only with a successful result, which is why the bend functions dereference it without
  // a check.
  if (fault) bend(*fault, result);
  return result;
}

base::Result<std::vector<usb::DirEntry>> FaultySystem::ReadDir(const std::string& path) {
  return through<base::Result<std::vector<usb::DirEntry>>>("readDir", path, CallRole::Other, failOnly(),
                                                            [&] { return inner_.ReadDir(path); }, kNoBend);
}

base::Result<base::Bytes> FaultySystem::ReadAttribute(const std::string& path, int limit) {
  return through<base::Result<base::Bytes>>(
      "readAttribute", path, CallRole::Other, transferFaults(), [&] { return inner_.ReadAttribute(path, limit); },
      [](Fault fault, base::Result<base::Bytes>& got) {
        // Short loses the last byte before the line end, so that the
        // attribute reads differently even once trimmed.
        std::size_t end = got->size();
        if (end > 0 && (*got)[end - 1] == '\n') --end;
        // An empty attribute, or one holding just a line end, has no byte to alter and is returned
        // unchanged.
        if (end == 0) return;
        // With "12\n", end drops from 3 to 2 and the byte at index 1 goes, leaving "1\n". A wrong
        // reply turns the same text into "02\n", since 0x31 becomes 0x30.
        if (fault == Fault::Short) got->erase(got->begin() + static_cast<std::ptrdiff_t>(end - 1));
        if (fault == Fault::WrongReply) got->front() ^= 0x01;
      });
}

base::Result<std::string> FaultySystem::ResolveLinks(const std::string& path) {
  return through<base::Result<std::string>>(
      "resolveLinks", path, CallRole::Other, lookFaults(), [&] { return inner_.ResolveLinks(path); },
      [](Fault, base::Result<std::string>& got) { *got += "x"; });
}

base::Result<struct ::stat> FaultySystem::Stat(const std::string& path) {
  return through<base::Result<struct ::stat>>("stat", path, CallRole::Other, lookFaults(),
                                              [&] { return inner_.Stat(path); }, bendStat);
}

base::Result<struct ::stat> FaultySystem::Lstat(const std::string& path) {
  return through<base::Result<struct ::stat>>("lstat", path, CallRole::Other, lookFaults(),
                                              [&] { return inner_.Lstat(path); }, bendStat);
}

base::Result<> FaultySystem::Access(const std::string& path, int mode) {
  return through<base::Result<>>("access", path, CallRole::Other, failOnly(),
                                 [&] { return inner_.Access(path, mode); }, kNoBend);
}

// An injected failure opens nothing, so it leaves no descriptor to close.
base::Result<int> FaultySystem::Open(const std::string& path, int flags) {
  return through<base::Result<int>>("open", path, CallRole::Open, failOnly(), [&] { return inner_.Open(path, flags); },
                                    kNoBend);
}

base::Result<struct ::stat> FaultySystem::Fstat(int fd) {
  return through<base::Result<struct ::stat>>("fstat", fdDetail(fd), CallRole::Other, lookFaults(),
                                              [&] { return inner_.Fstat(fd); }, bendStat);
}

base::Result<> FaultySystem::Lock(int fd) {
  return through<base::Result<>>("lock", fdDetail(fd), CallRole::Lock, lockFaults(), [&] { return inner_.Lock(fd); },
                                 kNoBend);
}

base::Result<> FaultySystem::Close(int fd) {
  bool duplicate = false;
  {
    std::lock_guard lock(mu_);
    // The number must leave the set before the descriptor is closed: once closed, the system may
    // hand it out again, and a later erase could remove the entry of a new duplicate. erase gives
    // 1 for a known duplicate, and the call is then logged under its own name, so that a verdict
    // can tell it from the close of the node.
    duplicate = duplicates_.erase(fd) > 0;
  }
  return through<base::Result<>>(duplicate ? "close duplicate" : "close", fdDetail(fd), CallRole::Close, failOnly(),
                                 [&] { return inner_.Close(fd); }, kNoBend);
}

base::Result<int> FaultySystem::Duplicate(int fd) {
  auto copy = through<base::Result<int>>("duplicate", fdDetail(fd), CallRole::Other, failOnly(),
                                         [&] { return inner_.Duplicate(fd); }, kNoBend);
  // Only a copy that really exists is noted; after an injected or real failure there is no number
  // to remember. The lock is taken anew because Close may use the set from another thread.
  if (copy) {
    std::lock_guard lock(mu_);
    duplicates_.insert(*copy);
  }
  return copy;
}

base::Result<struct ::hidraw_devinfo> FaultySystem::RawInfo(int fd) {
  // The sum is computed as int and cast back to 16 bits, so 0x7fff wraps to the lowest value
  // instead of overflowing. Bus type and vendor stay right, so only a check of the product
  // notices.
  return through<base::Result<struct ::hidraw_devinfo>>(
      "rawInfo", fdDetail(fd), CallRole::Other, lookFaults(), [&] { return inner_.RawInfo(fd); },
      [](Fault, base::Result<struct ::hidraw_devinfo>& got) { got->product = static_cast<__s16>(got->product + 1); });
}

base::Result<int> FaultySystem::ReportDescriptorSize(int fd) {
  return through<base::Result<int>>("reportDescriptorSize", fdDetail(fd), CallRole::Other, lookFaults(),
                                    [&] { return inner_.ReportDescriptorSize(fd); },
                                    [](Fault, base::Result<int>& got) { ++*got; });
}

base::Result<struct ::hidraw_report_descriptor> FaultySystem::ReportDescriptor(int fd, int size) {
  return through<base::Result<struct ::hidraw_report_descriptor>>(
      "reportDescriptor", fdDetail(fd), CallRole::Other, lookFaults(), [&] { return inner_.ReportDescriptor(fd, size); },
      [](Fault, base::Result<struct ::hidraw_report_descriptor>& got) {
        // The size stays true and one bit of the first byte flips, so only a look at the content
        // can notice. An empty descriptor stays as it is.
        if (got->size > 0) got->value[0] ^= 0x01;
      });
}

base::Result<int> FaultySystem::WriteReport(int fd, const usb::ReportShape& shape,
                                            std::span<const std::uint8_t> report) {
  // Without a reportRole every report counts as handing bytes to the device, the stricter reading.
  // When set, it decides from the report's bytes.
  const CallRole role = reportRole ? reportRole(report) : CallRole::Submit;
  // At most five bytes go into the log, and min keeps first() within a report shorter than that.
  const std::string detail =
      fmt::format("fd {} {}", fd, base::HexEncode(report.first(std::min<std::size_t>(report.size(), 5))));
  return through<base::Result<int>>(
      "writeReport", detail, role, submitFaults(), [&] { return inner_.WriteReport(fd, shape, report); },
      [](Fault fault, base::Result<int>& got) {
        // The whole report has already gone out; only the count is lowered, for example from 64 to
        // 63. A count of 0 stays, as it would turn negative.
        if (fault == Fault::Short && *got > 0) --*got;
      });
}

base::Result<int> FaultySystem::ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                                           int timeoutMilliseconds) {
  return through<base::Result<int>>(
      "readReport", fdDetail(fd), CallRole::Exchange, replyFaults(),
      [&] { return inner_.ReadReport(fd, shape, buffer, timeoutMilliseconds); },
      [buffer](Fault fault, base::Result<int>& got) {
        // The last byte stays in the buffer; only the returned count hides it.
        if (fault == Fault::Short && *got > 0) --*got;
        if (fault == Fault::Empty) *got = 0;
        // Every family checks a reply's report ID, and its command.
        if (fault == Fault::WrongReply && *got > 0) buffer[0] ^= 0x01;
        // Needs two bytes read, since the second one changes: 0x04 becomes 0x05 while the report
        // ID stays right. A shorter reply passes unaltered.
        if (fault == Fault::WrongCommand && *got > 1) buffer[1] ^= 0x01;
      });
}

base::Result<bool> FaultySystem::WaitReadable(int fd, usb::Clock::time_point deadline) {
  // Not sent through the template, which would turn the timeout into an errno error. Both faults
  // return before the inner wait, so an injected timeout takes no real time.
  std::optional<Fault> fault = enter("waitReadable", fdDetail(fd), CallRole::Exchange, {Fault::Error, Fault::Timeout});
  if (fault) {
    failed();
    // A wait that runs out is a deadline, not an error of the call.
    if (*fault == Fault::Timeout) return false;
    return injected(*fault);
  }
  auto result = inner_.WaitReadable(fd, deadline);
  // A real wait that runs out is marked as failed too, just like an injected one, although the
  // caller gets a plain false and no error.
  if (!result || !*result) failed();
  return result;
}

base::Result<std::size_t> FaultySystem::Read(int fd, std::span<std::uint8_t> buffer) {
  // The reply as a node without report numbers gives it: AF, the command,
  // then what the command answers.
  return through<base::Result<std::size_t>>(
      "read", fdDetail(fd), CallRole::Exchange,
      {Fault::Error, Fault::Timeout, Fault::Short, Fault::WrongReply, Fault::Empty, Fault::WrongCommand,
       Fault::ErrorThenClose},
      [&] { return inner_.Read(fd, buffer); },
      [buffer](Fault fault, base::Result<std::size_t>& got) {
        // The count is unsigned here, so lowering 0 would wrap to a huge length.
        if (fault == Fault::Short && *got > 0) --*got;
        if (fault == Fault::Empty) *got = 0;
        if (fault == Fault::WrongReply && *got > 1) buffer[1] ^= 0x01;
        if (fault == Fault::WrongCommand && *got > 2) buffer[2] ^= 0x01;
      });
}

base::Result<int> FaultySystem::ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) {
  // A request of type 0xa1, request 0x01 and value 0x0300 on descriptor 3 is logged as "fd 3 0xa1
  // 0x01 0x0300".
  const std::string detail =
      fmt::format("fd {} {:#04x} {:#04x} {:#06x}", fd, transfer.bRequestType, transfer.bRequest, transfer.wValue);
  return through<base::Result<int>>(
      "controlIn", detail, CallRole::Exchange, replyFaults(), [&] { return inner_.ControlIn(fd, shape, transfer); },
      [&transfer](Fault fault, base::Result<int>& got) {
        // The inner call has filled this buffer by now, so the flips below change what the caller
        // reads through its own transfer.
        auto* data = static_cast<std::uint8_t*>(transfer.data);
        if (fault == Fault::Short && *got > 0) --*got;
        if (fault == Fault::Empty) *got = 0;
        if (fault == Fault::WrongReply && *got > 0) data[0] ^= 0x01;
        if (fault == Fault::WrongCommand && *got > 1) data[1] ^= 0x01;
      });
}

base::Result<int> FaultySystem::BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) {
  // After an injected error the device has received nothing, but the sequence cannot know that and
  // must still call its state uncertain.
  return through<base::Result<int>>(
      "bulkOut", fmt::format("fd {} ep {:#04x}", fd, transfer.ep), CallRole::Submit, submitFaults(),
      [&] { return inner_.BulkOut(fd, shape, transfer); },
      [](Fault fault, base::Result<int>& got) {
        if (fault == Fault::Short && *got > 0) --*got;
      });
}

base::Result<> FaultySystem::ClaimInterface(int fd, const usb::UsbfsShape& shape, int n) {
  return through<base::Result<>>("claim", fmt::format("fd {} interface {}", fd, n), CallRole::Claim, failOnly(),
                                 [&] { return inner_.ClaimInterface(fd, shape, n); }, kNoBend);
}

base::Result<> FaultySystem::ReleaseInterface(int fd, const usb::UsbfsShape& shape, int n) {
  // Unlike a close, a release that is made to fail does not run, so the inner system still holds
  // the claim afterwards.
  return through<base::Result<>>("release", fmt::format("fd {} interface {}", fd, n), CallRole::Release, failOnly(),
                                 [&] { return inner_.ReleaseInterface(fd, shape, n); }, kNoBend);
}

base::Result<> FaultySystem::DetachDriver(int fd, const usb::UsbfsShape& shape, int n) {
  // A detach that is made to fail leaves the driver bound, so there is nothing to attach again for
  // it.
  return through<base::Result<>>("detach", fmt::format("fd {} interface {}", fd, n), CallRole::Detach, failOnly(),
                                 [&] { return inner_.DetachDriver(fd, shape, n); }, kNoBend);
}

base::Result<> FaultySystem::AttachDriver(int fd, const usb::UsbfsShape& shape, int n) {
  return through<base::Result<>>("attach", fmt::format("fd {} interface {}", fd, n), CallRole::Attach, failOnly(),
                                 [&] { return inner_.AttachDriver(fd, shape, n); }, kNoBend);
}

// Neither this nor Sleep is recorded, so the number of looks at the clock, which may vary between
// runs, does not move the index of any call.
usb::Clock::time_point FaultySystem::Now() { return inner_.Now(); }

void FaultySystem::Sleep(std::chrono::nanoseconds duration) { inner_.Sleep(duration); }

}  // namespace sim

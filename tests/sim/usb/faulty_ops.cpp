/*
 * Wraps a record of USB operations so that a test can fail or distort one chosen call. The
 * returned record starts as a copy of the inner one, and its members are then replaced by lambdas
 * that hand the real call to through. That asks the log for a fault before the call runs, then
 * either reports an injected error, passes the real result on, or lets a small bend function alter
 * it. The lambdas keep pointers to the inner record and the log, and look the inner member up at
 * call time.
 */
#include "sim/usb/faulty_ops.h"

#include <sys/file.h>

#include <cerrno>
#include <fmt/format.h>

namespace sim {

namespace {

base::Error injected(Fault fault) { return base::Error::FromErrno("injected", errnoOf(fault)); }

// Runs one operation through the log: an injected error or timeout takes
// the place of the call; a short or wrong result is made from the real one.
template <class R, class Call, class Bend>
R through(FaultLog& log, std::string name, std::string detail, CallRole role, std::vector<Fault> ways, Call call,
          Bend bend) {
  // Entering comes before the call, so the log holds operations in the order they were asked for,
  // including those that then fail.
  std::optional<Fault> fault = log.enter(std::move(name), std::move(detail), role, std::move(ways));
  if (fault && failsCall(*fault)) {
    // A close releases the descriptor even when it reports an error.
    if (role == CallRole::Close) (void)call();
    log.failed();
    return injected(*fault);
  }
  R result = call();
  if (!result) {
    // A real failure is noted in the log like an injected one and returned as it came. The bend is
    // skipped, since there is no value to alter.
    log.failed();
    return result;
  }
  if (fault) bend(*fault, result);
  return result;
}

// Leaves the result as the real call gave it, for operations with nothing to distort.
constexpr auto kNoBend = [](Fault, auto&) {};

std::string fdDetail(int fd) { return fmt::format("fd {}", fd); }

}  // namespace

usb::probeOps faultyOps(const usb::probeOps& inner, FaultLog& log) {
  // Starting from a copy keeps members that are empty in the inner record empty here too, so a
  // caller that tests for an optional operation gets the same answer. A member not replaced below
  // would go straight to the inner function, unlogged.
  usb::probeOps ops = inner;
  const usb::probeOps* in = &inner;
  FaultLog* l = &log;
  using Stat = struct ::stat;

  ops.readDir = [in, l](const std::string& path) {
    return through<base::Result<std::vector<usb::DirEntry>>>(
        *l, "readDir", path, CallRole::Other, failOnly(), [&] { return in->readDir(path); }, kNoBend);
  };
  ops.readProbeFile = [in, l](const std::string& path, int limit) {
    return through<base::Result<base::Bytes>>(
        *l, "readProbeFile", path, CallRole::Other, transferFaults(), [&] { return in->readProbeFile(path, limit); },
        [](Fault fault, base::Result<base::Bytes>& got) {
          // Short loses the last byte before the line end, so that the
          // attribute reads differently even once trimmed.
          std::size_t end = got->size();
          // Stepping over a final newline makes the faults hit the text itself: "1234\n" becomes
          // "123\n" when short, and "0234\n" for a wrong reply, as '1' is 0x31 and its lowest bit
          // is flipped. Content that is empty or only a newline stays as it is.
          if (end > 0 && (*got)[end - 1] == '\n') --end;
          if (end == 0) return;
          if (fault == Fault::Short) got->erase(got->begin() + static_cast<std::ptrdiff_t>(end - 1));
          if (fault == Fault::WrongReply) got->front() ^= 0x01;
        });
  };
  ops.evalSymlinks = [in, l](const std::string& path) {
    return through<base::Result<std::string>>(
        *l, "evalSymlinks", path, CallRole::Other, lookFaults(), [&] { return in->evalSymlinks(path); },
        [](Fault, base::Result<std::string>& got) { *got += "x"; });
  };
  ops.stat = [in, l](const std::string& path) {
    return through<base::Result<usb::FileInfo>>(
        *l, "stat", path, CallRole::Other, lookFaults(), [&] { return in->stat(path); },
        [](Fault, base::Result<usb::FileInfo>& got) {
          // The changed inode number makes the path look like another file. Without the Linux part
          // there is nothing to change, and the result passes unaltered.
          if (got->Linux) ++got->Linux->st_ino;
        });
  };
  // Builds the bend for calls that answer through an out parameter instead of their result. It
  // holds a reference to the caller's struct, so it must not be kept beyond the call it was made
  // for.
  auto bendStat = [](Stat& out) { return [&out](Fault, base::Result<>&) { ++out.st_ino; }; };
  ops.lstat = [in, l, bendStat](const std::string& path, Stat& out) {
    return through<base::Result<>>(*l, "lstat", path, CallRole::Other, lookFaults(),
                                   [&] { return in->lstat(path, out); }, bendStat(out));
  };
  ops.open = [in, l](const std::string& path, int flags, mode_t mode) {
    return through<base::Result<int>>(*l, "open", path, CallRole::Open, failOnly(),
                                      [&] { return in->open(path, flags, mode); }, kNoBend);
  };
  ops.fstat = [in, l, bendStat](int fd, Stat& out) {
    return through<base::Result<>>(*l, "fstat", fdDetail(fd), CallRole::Other, lookFaults(),
                                   [&] { return in->fstat(fd, out); }, bendStat(out));
  };
  ops.close = [in, l](int fd) {
    return through<base::Result<>>(*l, "close", fdDetail(fd), CallRole::Close, failOnly(),
                                   [&] { return in->close(fd); }, kNoBend);
  };

  // Optional operations are wrapped only when the inner record has them. The test is made once,
  // here, so the inner record must be filled in before it is wrapped.
  if (inner.controlIN) {
    ops.controlIN = [in, l](int fd, unsigned long request, usb::usbControlTransfer* transfer) {
      // A control transfer is logged with its type, request and value, for example "fd 5 0xa1 0x01
      // 0x0300", so that transfers on one descriptor can be told apart. A null transfer is logged
      // by descriptor alone.
      const std::string detail =
          transfer ? fmt::format("fd {} {:#04x} {:#04x} {:#06x}", fd, transfer->bRequestType, transfer->bRequest,
                                 transfer->wValue)
                   : fdDetail(fd);
      return through<base::Result<int>>(
          *l, "controlIN", detail, CallRole::Exchange, replyFaults(), [&] { return in->controlIN(fd, request, transfer); },
          [transfer](Fault fault, base::Result<int>& got) {
            // The device has already answered, so only what the caller sees changes: Short and
            // Empty lower the count and leave the data, while the other two flip one bit in a byte
            // that the count shows was received.
            if (fault == Fault::Short && *got > 0) --*got;
            if (fault == Fault::Empty) *got = 0;
            if (fault == Fault::WrongReply && *got > 0) static_cast<std::uint8_t*>(transfer->data)[0] ^= 0x01;
            if (fault == Fault::WrongCommand && *got > 1) static_cast<std::uint8_t*>(transfer->data)[1] ^= 0x01;
          });
    };
  }
  // The pointer to member lets one wrapper serve calls of the same signature while still finding
  // the function in the inner record at call time. The name is kept as a bare pointer, so pass a
  // string literal.
  auto interfaceCall = [in, l](const char* name, CallRole role,
                               std::function<base::Result<>(int, int)> usb::probeOps::*member) {
    return [in, l, name, role, member](int fd, int interfaceNumber) {
      return through<base::Result<>>(*l, name, fmt::format("fd {} interface {}", fd, interfaceNumber), role,
                                     failOnly(), [&] { return (in->*member)(fd, interfaceNumber); }, kNoBend);
    };
  };
  // Claim stands for the whole group: a record that sets it must set release, detach and attach as
  // well, because those are wrapped without a test of their own.
  if (inner.claimUSBInterface) {
    ops.claimUSBInterface = interfaceCall("claim", CallRole::Claim, &usb::probeOps::claimUSBInterface);
    ops.releaseUSBInterface = interfaceCall("release", CallRole::Release, &usb::probeOps::releaseUSBInterface);
    ops.detachUSBDriver = interfaceCall("detach", CallRole::Detach, &usb::probeOps::detachUSBDriver);
    ops.attachUSBDriver = interfaceCall("attach", CallRole::Attach, &usb::probeOps::attachUSBDriver);
  }
  // The real write has gone out in full by now; only the reported count drops, for example from 64
  // to 63. A count of zero stays zero.
  auto shortCount = [](Fault fault, base::Result<int>& got) {
    if (fault == Fault::Short && *got > 0) --*got;
  };
  if (inner.writeBulkOut) {
    ops.writeBulkOut = [in, l, shortCount](int fd, usb::usbBulkTransfer* transfer) {
      const std::string detail = transfer ? fmt::format("fd {} ep {:#04x}", fd, transfer->ep) : fdDetail(fd);
      return through<base::Result<int>>(*l, "writeBulkOut", detail, CallRole::Submit, submitFaults(),
                                        [&] { return in->writeBulkOut(fd, transfer); }, shortCount);
    };
  }
  if (inner.writeHidrawReport) {
    ops.writeHidrawReport = [in, l, shortCount](int fd, std::span<const std::uint8_t> report) {
      // Up to five leading bytes identify the report in the log. The minimum matters because
      // taking more bytes than a span holds is undefined.
      const std::string detail =
          fmt::format("fd {} {}", fd, base::HexEncode(report.first(std::min<std::size_t>(report.size(), 5))));
      return through<base::Result<int>>(*l, "writeHidrawReport", detail, CallRole::Submit, submitFaults(),
                                        [&] { return in->writeHidrawReport(fd, report); }, shortCount);
    };
  }
  if (inner.readHidrawReport) {
    ops.readHidrawReport = [in, l](int fd, std::span<std::uint8_t> buffer, int timeout) {
      return through<base::Result<int>>(
          *l, "readHidrawReport", fdDetail(fd), CallRole::Exchange, replyFaults(),
          [&] { return in->readHidrawReport(fd, buffer, timeout); },
          [buffer](Fault fault, base::Result<int>& got) {
            if (fault == Fault::Short && *got > 0) --*got;
            if (fault == Fault::Empty) *got = 0;
            // Every family checks a reply's report ID, and its command.
            if (fault == Fault::WrongReply && *got > 0) buffer[0] ^= 0x01;
            if (fault == Fault::WrongCommand && *got > 1) buffer[1] ^= 0x01;
          });
    };
  }
  if (inner.access) {
    ops.access = [in, l](const std::string& path, int mode) {
      return through<base::Result<>>(*l, "access", path, CallRole::Other, failOnly(),
                                     [&] { return in->access(path, mode); }, kNoBend);
    };
  }
  if (inner.flock) {
    ops.flock = [in, l](int fd, int operation) {
      // Testing the bit instead of comparing the whole value recognises an unlock even when
      // LOCK_NB is combined with it. Anything else counts as taking a lock.
      const CallRole role = (operation & LOCK_UN) ? CallRole::Unlock : CallRole::Lock;
      return through<base::Result<>>(*l, "flock", fmt::format("fd {} {}", fd, operation), role, lockFaults(),
                                     [&] { return in->flock(fd, operation); }, kNoBend);
    };
  }
  return ops;
}

}  // namespace sim

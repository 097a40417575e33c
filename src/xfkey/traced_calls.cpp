/*
 * Wraps a table of hidraw calls so that the calls are written to a trace log as they happen. Each
 * wrapper runs the original call and returns its result unchanged; all but duplicate also record
 * an event with the bytes that went in and came out. The wrappers share one log and one map from
 * descriptor to path, which open and duplicate fill, close clears and the others use to name the
 * node.
 */
#include "xfkey/traced_calls.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "usb/kernel_calls.h"
#include "usb/traced_ops.h"

namespace xfkey {

namespace {

using base::Bytes;
using base::TraceEvent;
using base::TraceKind;

// Records a kernel-form result (negative with errno on failure) and leaves
// errno as the call set it.
void record(base::TraceLog& tracer, TraceKind kind, std::string subject, Bytes sent, bool failed, Bytes received = {}) {
  // errno is saved before anything else can overwrite it and put back at the end, because the
  // caller reads it after the wrapper returns as if the call had not been traced.
  const int code = errno;
  TraceEvent event;
  event.Kind = kind;
  event.Subject = std::move(subject);
  event.Sent = std::move(sent);
  if (failed) {
    event.FailureCode = code;
    event.FailureText = usb::systemError(code).Text();
  } else {
    event.Received = std::move(received);
  }
  tracer.Record(event);
  errno = code;
}

// Little-endian: 3 at the default width becomes 03 00 00 00.
Bytes number(std::uint64_t value, int width = 4) {
  Bytes out;
  base::AppendLE(out, value, width);
  return out;
}

}  // namespace

hidrawCalls tracedHidrawCalls(hidrawCalls calls, base::Tracer& tracer) {
  // Held jointly by the wrappers, so it lives as long as the last copy of one of them.
  auto nodes = std::make_shared<base::TracedNodes>();
  // The write task's calls may come after the run, and its tracer, ended.
  std::shared_ptr<base::TraceLog> t = tracer.Log();
  // Starting from a copy keeps any call that is not replaced below working, untraced.
  hidrawCalls out = calls;
  out.open = [call = calls.open, t, nodes](const std::string& path, int flags) {
    const int fd = call(path, flags);
    if (fd >= 0) nodes->Opened(fd, path);
    record(*t, TraceKind::nodeOpen, path, usb::OpenRequest(flags, 0), fd < 0, fd < 0 ? Bytes{} : number(static_cast<std::uint32_t>(fd)));
    return fd;
  };
  out.close = [call = calls.close, t, nodes](int fd) {
    // The path is fetched while fd still stands for this node; once closed, the kernel may give
    // the same number to another file.
    const std::string path = nodes->Of(fd);
    const int result = call(fd);
    nodes->Closed(fd);
    record(*t, TraceKind::nodeClose, path, {}, result != 0);
    return result;
  };
  out.fstat = [call = calls.fstat, t, nodes](int fd, struct ::stat* info) {
    const int result = call(fd, info);
    // The stat structure is read only on success, since a failed call need not have filled it.
    record(*t, TraceKind::nodeStat, nodes->Of(fd), {}, result != 0,
           result == 0 && info ? usb::StatBytes(*info) : Bytes{});
    return result;
  };
  out.lstat = [call = calls.lstat, t](const std::string& path, struct ::stat* info) {
    const int result = call(path, info);
    record(*t, TraceKind::linkStat, path, {}, result != 0, result == 0 && info ? usb::StatBytes(*info) : Bytes{});
    return result;
  };
  out.realpath = [call = calls.realpath, t](const std::string& path) {
    std::string resolved = call(path);
    // An empty string is this call's sign of failure, in place of a negative result.
    record(*t, TraceKind::sysfsLink, path, {}, resolved.empty(), Bytes(resolved.begin(), resolved.end()));
    return resolved;
  };
  // The argument's size is part of the request code, so the bytes the
  // kernel read and wrote can be shown without knowing the request.
  out.ioctl = [call = calls.ioctl, t, nodes](int fd, unsigned long request, void* argument) {
    // A request code built for an 8-byte structure yields 8 here. A null argument yields 0, so
    // nothing is read through it.
    const std::size_t size = argument ? _IOC_SIZE(request) : 0;
    const auto* bytes = static_cast<const std::uint8_t*>(argument);
    Bytes sent = number(request, 8);
    // Copied before the call, because the kernel may write its answer into the same memory; the
    // received bytes are taken from there afterwards.
    if (bytes) sent.insert(sent.end(), bytes, bytes + size);
    const int result = call(fd, request, argument);
    // Only a negative result is a failure: some hidraw requests return a positive length on
    // success.
    record(*t, TraceKind::nodeIoctl, nodes->Of(fd), sent, result < 0, bytes ? Bytes(bytes, bytes + size) : Bytes{});
    return result;
  };
  out.duplicate = [call = calls.duplicate, nodes](int fd) {
    const int copy = call(fd);
    // The copy is entered under the original's path, so later calls on it are traced with the
    // right node name. The duplication itself leaves no event.
    if (copy >= 0) nodes->Opened(copy, nodes->Of(fd));
    return copy;
  };
  out.write = [call = calls.write, t, nodes](int fd, const void* data, std::size_t size) {
    const ssize_t n = call(fd, data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The event holds the whole buffer offered and, separately, the count accepted, so a short
    // write is visible: a full 65 is recorded as 41 00 00 00.
    record(*t, TraceKind::reportOut, nodes->Of(fd), Bytes(bytes, bytes + size), n < 0,
           n < 0 ? Bytes{} : number(static_cast<std::uint64_t>(n)));
    return n;
  };
  out.read = [call = calls.read, t, nodes](int fd, void* data, std::size_t size) {
    // The count decides how much of the buffer is recorded. Zero is a success without bytes; a
    // negative count is a failure, and the buffer is left out.
    const ssize_t n = call(fd, data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The read follows a wait for the node, so it has no timeout of its own.
    record(*t, TraceKind::reportIn, nodes->Of(fd), usb::ReportInRequest(size, 0), n < 0,
           n > 0 ? Bytes(bytes, bytes + n) : Bytes{});
    return n;
  };
  out.flock = [call = calls.flock, t, nodes](int fd, int operation) {
    const int result = call(fd, operation);
    record(*t, TraceKind::nodeLock, nodes->Of(fd), number(static_cast<std::uint32_t>(operation)), result != 0);
    return result;
  };
  return out;
}

}  // namespace xfkey

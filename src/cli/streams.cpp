#include "cli/streams.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/signals.h"

namespace cli {

namespace {

// The most one write may hand a descriptor that polled ready without
// waiting: a pipe takes PIPE_BUF bytes whole into a free slot, a terminal a
// few hundred once its queue has room; a file takes any amount.
std::size_t readyChunk(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 256;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return std::numeric_limits<std::size_t>::max();
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return PIPE_BUF;
  return 256;
}

// One at a time for every writer of the process: standard output and
// standard error may be one pipe, and room that one poll saw must still be
// there for the write that follows it.
std::mutex readyWrites;

// Writes what the descriptor takes without waiting, piece by piece while it
// polls ready; the count written, and the error of a write that failed.
std::size_t writeReady(int fd, std::string_view bytes, std::optional<int>& failed) {
  std::lock_guard lock(readyWrites);
  const std::size_t chunk = readyChunk(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    // An error or a hang-up shows in the write, which then fails at once.
    if (ready <= 0) break;
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(chunk, bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) failed = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

base::Error FdWriter::failure(int code) const {
  return base::Error::FromErrno("write", fd_ == 1 ? "/dev/stdout" : fd_ == 2 ? "/dev/stderr" : "", code);
}

WriteResult FdWriter::writeAll(std::string_view bytes) {
  WriteResult result;
  while (result.value < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + result.value, bytes.size() - result.value);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.err = failure(errno);
      return result;
    }
    if (n == 0) break;
    result.value += static_cast<std::size_t>(n);
  }
  return result;
}

WriteResult FdWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!base::InWriteSequence()) {
    if (!kept_.empty()) {
      WriteResult earlier = writeAll(kept_);
      kept_.clear();
      if (earlier.err) return {0, std::move(earlier.err)};
    }
    return writeAll(bytes);
  }
  // Behind bytes kept already, or the order would change.
  std::optional<int> failed;
  std::size_t written = 0;
  if (kept_.empty()) {
    written = writeReady(fd_, bytes, failed);
    if (!failed) kept_.assign(bytes.substr(written));
  } else {
    kept_.append(bytes);
    kept_.erase(0, writeReady(fd_, kept_, failed));
  }
  if (failed) {
    // Nothing more reaches a stream that failed; what it still held is lost
    // with it.
    kept_.clear();
    return {written, failure(*failed)};
  }
  return {bytes.size(), std::nullopt};
}

std::optional<base::Error> FdWriter::Flush() {
  std::lock_guard lock(mu_);
  if (kept_.empty()) return std::nullopt;
  WriteResult earlier = writeAll(kept_);
  kept_.clear();
  return earlier.err;
}

}  // namespace cli

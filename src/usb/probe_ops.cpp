/*
 * Supplies the real file system, lock and clock operations behind the probe, as tables of
 * functions that can be replaced. Attribute reads go through boundedRead, which opens, checks,
 * reads and closes by way of its own small table; directory listings are sorted so that results
 * come in a stable order. Failures become errors built from errno, and interrupted reads and locks
 * are repeated.
 */
#include "usb/probe_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/message.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "usb/messages.h"

namespace usb {

namespace {

constexpr std::size_t kFirstReadSize = 4096;

}  // namespace

// A negative limit still reads one byte, so an empty file passes and any content is refused.
base::Result<base::Bytes> boundedRead(const attributeFileOps& ops, const std::string& path, int limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before the type check can refuse it, and
  // O_NOFOLLOW refuses a path whose last part is a symbolic link.
  auto fd = ops.open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return fd.error();

  // The work sits in a lambda so that its early returns all lead to the one close below.
  auto body = [&]() -> base::Result<base::Bytes> {
    struct ::stat st {};
    if (auto r = ops.fstat(*fd, st); !r) return r.error();
    if (!S_ISREG(st.st_mode)) return base::Error(msg::kNotRegularFile);
    // One byte beyond the limit tells an over-long attribute from one that
    // fills the limit exactly.
    const std::size_t cap = limit < 0 ? 1 : static_cast<std::size_t>(limit) + 1;
    // A generous limit is not paid for up front: the buffer starts at a page
    // and grows only while the file fills it.
    base::Bytes out(std::min<std::size_t>(cap, kFirstReadSize));
    std::size_t got = 0;
    while (got < cap) {
      // Doubling stops at cap: a limit of 5000 gives cap 5001, so the buffer goes from 4096 to
      // 5001 bytes, not 8192.
      if (got == out.size()) out.resize(std::min(cap, 2 * out.size()));
      auto n = ops.read(*fd, std::span<std::uint8_t>(out).subspan(got));
      if (!n) return n.error();
      // Zero bytes means the end of the file. A short read does not, so the loop goes on after
      // one.
      if (*n == 0) break;
      got += *n;
    }
    if (got > static_cast<std::size_t>(std::max(limit, 0))) {
      return base::Errorf(msg::kAttributeTooLong, limit);
    }
    out.resize(got);
    return out;
  };

  // A close error turns a good read into a failure, and when both fail the read error comes first
  // in the joined one.
  auto result = body();
  auto closed = ops.close(*fd);
  if (closed) return result;
  if (result) return closed.error();
  return *base::Error::Join(result.error(), closed.error());
}

namespace {

attributeFileOps systemAttributeOps() {
  attributeFileOps ops;
  ops.open = [](const std::string& path, int flags) -> base::Result<int> {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return base::Error::FromErrno("open", path, errno);
    return fd;
  };
  ops.fstat = [](int fd, struct ::stat& out) -> base::Result<> {
    if (::fstat(fd, &out) != 0) return base::Error::FromErrno("fstat", errno);
    return {};
  };
  ops.read = [](int fd, std::span<std::uint8_t> buffer) -> base::Result<std::size_t> {
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Error::FromErrno("read", errno);
    }
  };
  ops.close = [](int fd) -> base::Result<> {
    // Linux releases the descriptor even when close fails, so never retry.
    if (::close(fd) != 0) return base::Error::FromErrno("close", errno);
    return {};
  };
  return ops;
}

base::Result<std::vector<DirEntry>> systemReadDir(const std::string& path) {
  // The owner closes the directory on every return, including the error returns inside the loop.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return base::Error::FromErrno("open", path, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir gives null both at the end and on failure; errno tells them apart only if it was
    // cleared before the call.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return base::Error::FromErrno("readdirent", path, errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::uint32_t type = 0;
    // Some file systems do not fill in d_type. Both branches end in the S_IF form, so the
    // comparison with S_IFDIR holds for either.
    if (e->d_type != DT_UNKNOWN) {
      type = DTTOIF(e->d_type);
    } else {
      struct ::stat st {};
      // The look is relative to the open directory and does not follow links, so a link to a
      // directory is recorded as a link, just as d_type would have it.
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone between the listing and the look: not an entry any more.
        if (errno == ENOENT) continue;
        return base::Error::FromErrno("lstat", path + "/" + name, errno);
      }
      type = st.st_mode & S_IFMT;
    }
    entries.push_back(DirEntry{std::move(name), type == S_IFDIR, type});
  }
  // The order is by bytes, not by number: 1-10 comes before 1-2.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

}  // namespace

base::Result<base::Bytes> readProbeFile(const std::string& path, int limit) {
  // Built on the first call and shared by the later ones.
  static const attributeFileOps ops = systemAttributeOps();
  return boundedRead(ops, path, limit);
}

probeOps systemFileOps() {
  probeOps ops;
  ops.readDir = systemReadDir;
  ops.readProbeFile = readProbeFile;
  ops.evalSymlinks = [](const std::string& path) -> base::Result<std::string> {
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved) return base::Error::FromErrno("lstat", path, errno);
    return std::string(resolved.get());
  };
  // Follows symbolic links and so describes the target, where lstat below describes the link
  // itself.
  ops.stat = [](const std::string& path) -> base::Result<FileInfo> {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno("stat", path, errno);
    return FileInfo{st};
  };
  ops.lstat = [](const std::string& path, struct ::stat& out) -> base::Result<> {
    if (::lstat(path.c_str(), &out) != 0) return base::Error::FromErrno("lstat", path, errno);
    return {};
  };
  ops.open = [](const std::string& path, int flags, mode_t mode) -> base::Result<int> {
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return base::Error::FromErrno("open", path, errno);
    return fd;
  };
  ops.fstat = [](int fd, struct ::stat& out) -> base::Result<> {
    if (::fstat(fd, &out) != 0) return base::Error::FromErrno("fstat", errno);
    return {};
  };
  ops.close = [](int fd) -> base::Result<> {
    if (::close(fd) != 0) return base::Error::FromErrno("close", errno);
    return {};
  };
  // The kernel answers for the real user and group, not the effective ones that an open would use.
  ops.access = [](const std::string& path, int mode) -> base::Result<> {
    if (::access(path.c_str(), mode) != 0) return base::Error::FromErrno("access", path, errno);
    return {};
  };
  // Whether this waits depends on the operation: with LOCK_NB a lock held elsewhere fails at once
  // with EWOULDBLOCK, which the caller can recognise by the code kept in the error.
  ops.flock = [](int fd, int operation) -> base::Result<> {
    for (;;) {
      if (::flock(fd, operation) == 0) return {};
      // The plain system text: the caller says what the lock was for.
      if (errno != EINTR) return base::Error(base::SystemText(errno), errno);
    }
  };
  ops.sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); };
  ops.now = [] { return Clock::now(); };
  return ops;
}

}  // namespace usb

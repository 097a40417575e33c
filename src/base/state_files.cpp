#include "base/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/message.h"
#include "base/text.h"

namespace base {

namespace {

constexpr std::string_view kNoDirectory =
    "neither XDG_STATE_HOME nor HOME is an absolute path, so there is no directory to save the pad's layout in";
constexpr std::string_view kBadName = "invalid state file name {}";
constexpr std::string_view kCreateDirectory = "create directory";
constexpr std::string_view kOpenDirectory = "open directory";
constexpr std::string_view kCreate = "create";
constexpr std::string_view kWrite = "write";
constexpr std::string_view kSync = "sync";
constexpr const char* kOwnFolder = "tessapad";
constexpr const char* kDefaultBelowHome = ".local/state";
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += name;
  return out;
}

// Every missing directory of path, from the root down, made private to the
// user whatever the umask; those that exist stay as they are.
Result<> makeDirectories(const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), kDirectoryMode) == 0) {
        if (::chmod(prefix.c_str(), kDirectoryMode) != 0) return Error::FromErrno(kCreateDirectory, prefix, errno);
      } else if (errno != EEXIST) {
        return Error::FromErrno(kCreateDirectory, prefix, errno);
      }
    }
    if (at == std::string::npos) return {};
  }
}

Result<> writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(kWrite, path, errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class systemStateFiles final : public StateFiles {
 public:
  explicit systemStateFiles(EnvironmentLookup env) : env_(std::move(env)) {}

  Result<std::string> Directory() const override {
    if (const char* state = env_("XDG_STATE_HOME"); absolute(state)) return joined(state, kOwnFolder);
    if (const char* home = env_("HOME"); absolute(home)) return joined(joined(home, kDefaultBelowHome), kOwnFolder);
    return Errorf(kNoDirectory);
  }

  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }

  Result<std::string> Create(std::string_view name, std::string_view text) override {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return Errorf(kBadName, Quote(name));
    }
    Result<std::string> dir = Directory();
    if (!dir) return dir.error();
    if (auto made = makeDirectories(*dir); !made) return made.error();
    const int dirFd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Error::FromErrno(kOpenDirectory, *dir, errno);
    const std::string path = joined(*dir, name);
    const std::string file(name);
    // O_EXCL creates the name or fails, a link at it included; O_NOFOLLOW
    // says the same to any reader of this call.
    const int fd = ::openat(dirFd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      const int code = errno;
      ::close(dirFd);
      return Error::FromErrno(kCreate, path, code);
    }
    // Written to stable storage before the caller flashes: a machine that
    // loses power during the flash still has the layout.
    Result<> done = writeAll(fd, text, path);
    if (done && ::fchmod(fd, kFileMode) != 0) done = Error::FromErrno(kCreate, path, errno);
    // A file system that cannot sync (EINVAL) keeps the file as well as it can.
    if (done && ::fsync(fd) != 0 && errno != EINVAL) done = Error::FromErrno(kSync, path, errno);
    if (::close(fd) != 0 && done) done = Error::FromErrno(kWrite, path, errno);
    // The new name in its directory, as far as the file system syncs one.
    if (done) (void)::fsync(dirFd);
    // A file cut short would read as a layout with less in it.
    if (!done) ::unlinkat(dirFd, file.c_str(), 0);
    ::close(dirFd);
    if (!done) return done.error();
    return path;
  }

 private:
  EnvironmentLookup env_;
};

}  // namespace

std::unique_ptr<StateFiles> SystemStateFiles(EnvironmentLookup env) {
  if (!env) env = [](const char* name) -> const char* { return std::getenv(name); };
  return std::make_unique<systemStateFiles>(std::move(env));
}

}  // namespace base

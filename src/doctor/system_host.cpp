// The machine as the system calls see it. Nothing here opens a device node:
// access(2) answers for the real user without opening, and the access list
// is the file's attribute, read like its mode.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/libraries.h"
#include "base/message.h"
#include "doctor/host.h"

namespace doctor {

namespace {

// These errors have no full stop, so that they can be set into a longer sentence.
constexpr std::string_view kLoad = "load {}: {}";
constexpr std::string_view kMissingSymbol = "{} has no {}";
constexpr std::string_view kClientSetUp = "set up {}: curl_easy_init failed";
constexpr const char* kACLAttribute = "system.posix_acl_access";

// getpwuid_r and getgrgid_r want a buffer of a size only sysconf knows.
std::size_t nameBufferSize(int which) {
  // sysconf gives -1 when it has no figure to offer; a fixed size then stands in.
  const long size = sysconf(which);
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

// Holds no data: each call asks the system anew, so two answers about one path can differ if the
// machine changes in between.
class systemHost : public Host {
 public:
  Identity RealIdentity() override {
    Identity id{getuid(), getgid(), {}};
    // With a size of 0, getgroups only reports how many groups there are and writes nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      // On failure this is -1, the loop does not run and the list of groups stays empty.
      const int got = getgroups(count, groups.data());
      for (int i = 0; i < got; ++i) id.Groups.push_back(groups[static_cast<std::size_t>(i)]);
    }
    return id;
  }

  std::string UserName(unsigned uid) override {
    std::vector<char> buffer(nameBufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd entry{};
    passwd* found = nullptr;
    // An unknown id is no error for getpwuid_r: it returns 0 and leaves found null, so both must
    // be tested.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
    // The name lies inside buffer, so it has to be copied into the returned string before the
    // buffer goes away.
    return found->pw_name ? found->pw_name : "";
  }

  std::string GroupName(unsigned gid) override {
    std::vector<char> buffer(nameBufferSize(_SC_GETGR_R_SIZE_MAX));
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
    return found->gr_name ? found->gr_name : "";
  }

  base::Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno("stat", path, errno);
    // The values are matched to FileInfo's members by position. Several have types that convert
    // into each other, so reordering the members there could mix them up without an error.
    return FileInfo{st.st_mode, st.st_uid, st.st_gid, st.st_dev, st.st_ino, st.st_rdev, st.st_size};
  }

  base::Result<> Access(const std::string& path, int mode) override {
    // A refusal and a missing path both come back as errors; only the errno passed on tells them
    // apart.
    if (::access(path.c_str(), mode) != 0) return base::Error::FromErrno("access", path, errno);
    return {};
  }

  base::Result<base::Bytes> AccessList(const std::string& path) override {
    while (true) {
      // A size of 0 asks for the length alone, which then sizes the buffer for the real read.
      const ssize_t size = getxattr(path.c_str(), kACLAttribute, nullptr, 0);
      // No list on this file and no support for lists in its file system mean the same here: an
      // empty result, not a failure.
      if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return base::Bytes{};
      if (size < 0) return base::Error::FromErrno("read the access list of", path, errno);
      base::Bytes value(static_cast<std::size_t>(size));
      const ssize_t got = getxattr(path.c_str(), kACLAttribute, value.data(), value.size());
      // The list grew between the two calls: ask again.
      if (got < 0 && errno == ERANGE) continue;
      // The list was removed between the two calls.
      if (got < 0 && errno == ENODATA) return base::Bytes{};
      if (got < 0) return base::Error::FromErrno("read the access list of", path, errno);
      // The list may also have shrunk in between. Zero bytes left at the end would be read as
      // further entries, and AccessListGrants depends on the exact length.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
  }

  base::Result<std::vector<std::string>> ListDirectory(const std::string& path) override {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return base::Error::FromErrno("list", path, errno);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      // The entry belongs to the directory stream and may be overwritten by the next readdir, so
      // the name is copied.
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the result the same from run to run.
    std::ranges::sort(names);
    return names;
  }

  base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) override {
    // Not blocking: a FIFO where a file is expected must not stall the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::Error::FromErrno("read", path, errno);
    std::string text;
    char buffer[4096];
    // Reads up to the end or the limit without asking for the file's size, which files under /proc
    // give as 0. With a limit of 5000, the first read asks for 4096 bytes and the next for at most
    // 904.
    while (text.size() < limit) {
      const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
      // A signal that arrives before any data is no failure, so the read is repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // close may change errno, so the code of the failed read is saved first.
        const int code = errno;
        ::close(fd);
        return base::Error::FromErrno("read", path, code);
      }
      if (got == 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
  }

  base::Result<std::string> ReadLink(const std::string& path) override {
    std::string target(256, '\0');
    while (true) {
      const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
      if (got < 0) return base::Error::FromErrno("read the link", path, errno);
      // readlink cuts a long target off without saying so. A result that fills the buffer may
      // therefore be incomplete: a target of exactly 256 bytes is read again with 512.
      if (static_cast<std::size_t>(got) < target.size()) {
        target.resize(static_cast<std::size_t>(got));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  base::Result<HTTPSClient> LoadHTTPSClient() override {
    const char* library = base::kHTTPSClientLibrary;
    void* handle = dlopen(library, base::kHTTPSClientLoadFlags);
    // dlerror tells of the latest failure only, so it is read before any other call to the loader.
    if (handle == nullptr) return base::Errorf(kLoad, library, dlerror());
    // decltype takes just the function's type from the curl header, so the call is type-checked
    // without linking against libcurl.
    auto easyInit = reinterpret_cast<decltype(&curl_easy_init)>(dlsym(handle, "curl_easy_init"));
    auto easyGetinfo = reinterpret_cast<decltype(&curl_easy_getinfo)>(dlsym(handle, "curl_easy_getinfo"));
    auto easyCleanup = reinterpret_cast<decltype(&curl_easy_cleanup)>(dlsym(handle, "curl_easy_cleanup"));
    // All three functions are checked before the first is called, so no curl handle is created
    // that could not be released.
    if (easyInit == nullptr) return base::Errorf(kMissingSymbol, library, "curl_easy_init");
    if (easyGetinfo == nullptr) return base::Errorf(kMissingSymbol, library, "curl_easy_getinfo");
    if (easyCleanup == nullptr) return base::Errorf(kMissingSymbol, library, "curl_easy_cleanup");
    CURL* easy = easyInit();
    if (easy == nullptr) return base::Errorf(kClientSetUp, library);
    HTTPSClient client{library, "", ""};
    // libcurl's built-in defaults; a libcurl older than 7.84 does not tell
    // them, and the diagnosis then looks where Debian's does.
    char* where = nullptr;
    // The path is copied into client at once, because curl owns the text and the handle is cleaned
    // up below.
    if (easyGetinfo(easy, CURLINFO_CAINFO, &where) == CURLE_OK && where != nullptr) client.CAFile = where;
    where = nullptr;
    if (easyGetinfo(easy, CURLINFO_CAPATH, &where) == CURLE_OK && where != nullptr) client.CADirectory = where;
    easyCleanup(easy);
    // The handle stays loaded: the TLS library under it is not made to be
    // unloaded, and the process ends soon.
    return client;
  }
};

}  // namespace

// The caller owns the host.
std::unique_ptr<Host> SystemHost() { return std::make_unique<systemHost>(); }

}  // namespace doctor

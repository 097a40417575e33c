// Everything a diagnosis asks of the machine that is no family's business:
// who the user is, what the file system says of a node (its mode, owner and
// access list, and whether this user may open it), the udev rules
// directories, logind's session records, /proc, and whether the firmware
// download's HTTPS client loads. Nothing here opens a device node or sends
// anything to a device. One real implementation looks at the system
// (doctor::SystemHost); tests put a fake machine in its place. Every member
// is pure, so that no implementation leaves one out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/bytes.h"

namespace doctor {

// The real user and group ids of the process, and its supplementary groups:
// what access(2) checks against.
struct Identity {
  unsigned UID = 0;
  unsigned GID = 0;
  std::vector<unsigned> Groups;
};

// What stat(2) tells of a path, links followed.
struct FileInfo {
  mode_t Mode = 0;  // file type and permission bits
  unsigned UID = 0;
  unsigned GID = 0;
  dev_t Device = 0;  // of the file system that holds the file
  ino_t Inode = 0;
  dev_t Represents = 0;  // the device a device node stands for
  off_t Size = 0;
};

// The HTTPS client loaded as the firmware download loads it, and where it
// looks for the certificates it trusts ("" for what it does not say).
struct HTTPSClient {
  std::string Library;  // the file name it was loaded by
  std::string CAFile;
  std::string CADirectory;
};

class Host {
 public:
  virtual ~Host() = default;

  virtual Identity RealIdentity() = 0;
  // The name of a user or group, "" when the system knows none.
  virtual std::string UserName(unsigned uid) = 0;
  virtual std::string GroupName(unsigned gid) = 0;

  virtual base::Result<FileInfo> Stat(const std::string& path) = 0;
  // Whether the real user may use the path so (access(2) mode bits).
  virtual base::Result<> Access(const std::string& path, int mode) = 0;
  // The POSIX access list of a path as the system.posix_acl_access
  // attribute holds it; empty when the path has none.
  virtual base::Result<base::Bytes> AccessList(const std::string& path) = 0;
  // The names in a directory, in byte order, "." and ".." left out.
  virtual base::Result<std::vector<std::string>> ListDirectory(const std::string& path) = 0;
  // A file's text, of at most limit bytes (the rest is not read).
  virtual base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) = 0;
  // Where a symbolic link points, as it is written.
  virtual base::Result<std::string> ReadLink(const std::string& path) = 0;

  // Loads the firmware download's HTTPS client and asks it where it looks
  // for its CA certificates.
  virtual base::Result<HTTPSClient> LoadHTTPSClient() = 0;
};

// The machine this process runs on.
std::unique_ptr<Host> SystemHost();

}  // namespace doctor

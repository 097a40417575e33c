// A machine for the diagnosis, in memory: files with their modes, owners
// and access lists, directories, symbolic links, users and groups, and the
// HTTPS client's answer. Access is granted as the kernel grants it (root
// always; else the owner's, a named user entry's under the mask, the
// group's or the others' bits), so a test sets up a node the way udev and
// logind would leave it and the diagnosis has to explain what follows.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doctor/host.h"

namespace sim {

// One entry of a POSIX access list.
struct AccessEntry {
  std::uint16_t Tag;  // 0x01 owner, 0x02 named user, 0x04 owning group, 0x08 named group, 0x10 mask, 0x20 others
  std::uint16_t Perm;  // 4 read, 2 write, 1 execute
  std::uint32_t ID = 0xffffffff;
};
// The system.posix_acl_access attribute holding the entries.
base::Bytes AccessListOf(const std::vector<AccessEntry>& entries);
// The list logind leaves on a node for the user of the active session:
// the owner's bits, the user's rw and a mask of rw.
base::Bytes SeatAccessList(unsigned uid, mode_t mode);

class FakeHost : public doctor::Host {
 public:
  FakeHost();

  doctor::Identity identity{1000, 1000, {1000}};
  std::map<unsigned, std::string> users{{0, "root"}, {1000, "alice"}, {1001, "bob"}};
  std::map<unsigned, std::string> groups{{0, "root"}, {1000, "alice"}, {46, "plugdev"}};
  base::Result<doctor::HTTPSClient> https =
      doctor::HTTPSClient{"libcurl.so.4", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"};

  // A regular file, its parent directories with it.
  void file(const std::string& path, const std::string& text, mode_t mode = 0644, unsigned uid = 0,
            unsigned gid = 0);
  // A character device node.
  void node(const std::string& path, dev_t represents, mode_t mode = 0600, unsigned uid = 0, unsigned gid = 0);
  void link(const std::string& path, const std::string& target);
  void directory(const std::string& path);
  void accessList(const std::string& path, base::Bytes list);
  void remove(const std::string& path);
  // A process with its name and the files its descriptors point at;
  // visible: whether this user may list its descriptors.
  void process(long pid, const std::string& comm, const std::vector<std::string>& open, bool visible = true);
  // A flock(2) on the file, as /proc/locks lists it.
  void lock(long pid, const std::string& path);
  // A logind session of the user, with its record under /run/systemd.
  void session(const std::string& id, unsigned uid, const std::string& seat, bool active, bool remote = false);
  // The udev rules of the build, in a directory udev reads.
  void rules(const std::string& path, const std::string& text);

  // Every path the diagnosis looked at, in order.
  std::vector<std::string> looked;

  doctor::Identity RealIdentity() override { return identity; }
  std::string UserName(unsigned uid) override;
  std::string GroupName(unsigned gid) override;
  base::Result<doctor::FileInfo> Stat(const std::string& path) override;
  base::Result<> Access(const std::string& path, int mode) override;
  base::Result<base::Bytes> AccessList(const std::string& path) override;
  base::Result<std::vector<std::string>> ListDirectory(const std::string& path) override;
  base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) override;
  base::Result<std::string> ReadLink(const std::string& path) override;
  base::Result<doctor::HTTPSClient> LoadHTTPSClient() override { return https; }

 private:
  struct entry {
    doctor::FileInfo Info;
    std::string Text;
    base::Bytes ACL;
  };
  std::string resolve(const std::string& path) const;
  void parents(const std::string& path);
  std::map<std::string, entry> files_;
  std::map<std::string, std::string> links_;
  std::set<std::string> dirs_;
  std::set<std::string> hidden_;  // directories this user may not list
  std::map<unsigned, std::vector<std::string>> sessionsOf_;
  ino_t nextInode_ = 100;
};

}  // namespace sim

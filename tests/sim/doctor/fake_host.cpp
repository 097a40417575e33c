/*
 * Answers the diagnosis's questions about a machine from three stores keyed by absolute path:
 * files and nodes, links, and directories. The setup methods fill the stores under the path
 * exactly as given, and process, lock and session build their /proc and /run records out of the
 * simpler ones. Most queries note the path in looked, follow links with resolve and then search
 * the stores; ReadLink searches for the path as spelled. A failed query is noted in looked as
 * well.
 */
#include "sim/doctor/fake_host.h"

#include <fmt/format.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// The filesystem a file lives on, not the device a node represents: nodes get 0:5, regular files
// and directories 8:1.
const dev_t kDevtmpfs = makedev(0, 5);
const dev_t kRootFs = makedev(8, 1);

// Lowest byte first: the value 2 at width 4 becomes 02 00 00 00.
void putLittle(base::Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

base::Bytes AccessListOf(const std::vector<AccessEntry>& entries) {
  base::Bytes out;
  // The attribute's version, a four-byte header that Access skips. Eight bytes per entry follow.
  putLittle(out, 2, 4);
  for (const AccessEntry& e : entries) {
    putLittle(out, e.Tag, 2);
    putLittle(out, e.Perm, 2);
    putLittle(out, e.ID, 4);
  }
  return out;
}

// Entries stand in ascending tag order, and those without a uid keep the default ID. Mode 0660
// gives the owner 6, the group 6 and others 0, in 4 + 5 * 8 = 44 bytes.
base::Bytes SeatAccessList(unsigned uid, mode_t mode) {
  return AccessListOf({{0x01, static_cast<std::uint16_t>((mode >> 6) & 7)},
                       {0x02, 6, uid},
                       {0x04, static_cast<std::uint16_t>((mode >> 3) & 7)},
                       {0x10, 6},
                       {0x20, static_cast<std::uint16_t>(mode & 7)}});
}

FakeHost::FakeHost() {
  directory("/proc");
  // A relative target, so /proc/self resolves to /proc/4242; that directory exists only once a
  // test adds process 4242.
  link("/proc/self", "4242");
  // lock() appends to this entry and throws if it is absent.
  file("/proc/locks", "");
  directory("/run/systemd/sessions");
  file("/etc/ssl/certs/ca-certificates.crt", "-----BEGIN CERTIFICATE-----\n");
}

void FakeHost::parents(const std::string& path) {
  // Stops at the first directory already known, since its own parents were added with it. The root
  // is its own parent, hence the second condition.
  for (std::string dir = parentOf(path); dirs_.insert(dir).second && dir != "/"; dir = parentOf(dir)) {
  }
}

void FakeHost::file(const std::string& path, const std::string& text, mode_t mode, unsigned uid, unsigned gid) {
  parents(path);
  doctor::FileInfo info{S_IFREG | mode, uid, gid, kRootFs, nextInode_++, 0, static_cast<off_t>(text.size())};
  // Setting a path again replaces the whole entry: it gets a new inode and loses its access list,
  // so accessList() and lock() belong after the last file() or node() for a path.
  files_[path] = entry{info, text, {}};
}

void FakeHost::node(const std::string& path, dev_t represents, mode_t mode, unsigned uid, unsigned gid) {
  parents(path);
  doctor::FileInfo info{S_IFCHR | mode, uid, gid, kDevtmpfs, nextInode_++, represents, 0};
  files_[path] = entry{info, "", {}};
}

void FakeHost::link(const std::string& path, const std::string& target) {
  parents(path);
  links_[path] = target;
}

void FakeHost::directory(const std::string& path) {
  parents(path);
  dirs_.insert(path);
}

// Throws unless the path was added by file() or node(); links are not followed.
void FakeHost::accessList(const std::string& path, base::Bytes list) { files_.at(path).ACL = std::move(list); }

void FakeHost::remove(const std::string& path) {
  files_.erase(path);
  links_.erase(path);
  dirs_.erase(path);
}

void FakeHost::process(long pid, const std::string& comm, const std::vector<std::string>& open, bool visible) {
  const std::string dir = fmt::format("/proc/{}", pid);
  file(dir + "/comm", comm + "\n");
  directory(dir + "/fd");
  if (!visible) hidden_.insert(dir + "/fd");
  // Descriptors 0 to 2 are the standard streams, so open[0] becomes fd/3.
  for (std::size_t fd = 0; fd < open.size(); ++fd) link(fmt::format("{}/fd/{}", dir, fd + 3), open[fd]);
}

void FakeHost::lock(long pid, const std::string& path) {
  const doctor::FileInfo& info = files_.at(path).Info;
  entry& locks = files_.at("/proc/locks");
  // One more than the lines already there. A lock by pid 77 on a node with inode 102 reads "1:
  // FLOCK  ADVISORY  WRITE 77 00:05:102 0 EOF": device numbers in hex, inode in decimal.
  const std::size_t n = std::count(locks.Text.begin(), locks.Text.end(), '\n') + 1;
  locks.Text += fmt::format("{}: FLOCK  ADVISORY  WRITE {} {:02x}:{:02x}:{} 0 EOF\n", n, pid, major(info.Device),
                            minor(info.Device), info.Inode);
}

void FakeHost::session(const std::string& id, unsigned uid, const std::string& seat, bool active, bool remote) {
  file("/run/systemd/sessions/" + id,
       fmt::format("# This is private data. Do not parse.\nUID={}\nUSER={}\nACTIVE={}\nIS_DISPLAY=0\nSTATE={}\n"
                   "REMOTE={}\nTYPE=tty\nCLASS=user\n{}",
                   uid, users[uid], active ? 1 : 0, active ? "active" : "online", remote ? 1 : 0,
                   seat.empty() ? "" : "SEAT=" + seat + "\nTTY=tty2\n"));
  // The user's record names all sessions on one line and is rewritten each time, so the ids are
  // remembered here: "2" and then "5" give "SESSIONS=2 5".
  std::vector<std::string>& ids = sessionsOf_[uid];
  ids.push_back(id);
  std::string list;
  for (const std::string& s : ids) list += (list.empty() ? "" : " ") + s;
  file(fmt::format("/run/systemd/users/{}", uid),
       fmt::format("# This is private data. Do not parse.\nNAME={}\nSTATE=active\nSESSIONS={}\n", users[uid], list));
}

void FakeHost::rules(const std::string& path, const std::string& text) { file(path, text); }

std::string FakeHost::UserName(unsigned uid) {
  auto it = users.find(uid);
  return it == users.end() ? "" : it->second;
}

std::string FakeHost::GroupName(unsigned gid) {
  auto it = groups.find(gid);
  return it == groups.end() ? "" : it->second;
}

// Every link on the way followed, as the kernel walks a path.
std::string FakeHost::resolve(const std::string& path) const {
  std::string done;
  std::string rest = path;
  // The bound on hops ends the walk when links point at each other. "." and ".." are taken as
  // plain names, so link targets must do without them.
  for (int hops = 0; hops < 32 && !rest.empty();) {
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) break;
    const std::size_t end = rest.find('/', start);
    const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest = end == std::string::npos ? "" : rest.substr(end);
    const std::string at = done + "/" + part;
    auto it = links_.find(at);
    if (it == links_.end()) {
      done = at;
      continue;
    }
    ++hops;
    // The target replaces the link's name and the walk restarts from the root, so links inside the
    // target are followed too: /proc/self/fd becomes /proc/4242/fd.
    rest = (it->second.starts_with('/') ? it->second : done + "/" + it->second) + rest;
    done.clear();
  }
  return done.empty() ? "/" : done;
}

base::Result<doctor::FileInfo> FakeHost::Stat(const std::string& path) {
  looked.push_back(path);
  const std::string real = resolve(path);
  if (auto it = files_.find(real); it != files_.end()) return it->second.Info;
  if (dirs_.contains(real)) return doctor::FileInfo{S_IFDIR | 0755, 0, 0, kRootFs, 1, 0, 0};
  return base::Error::FromErrno("stat", path, ENOENT);
}

base::Result<> FakeHost::Access(const std::string& path, int mode) {
  looked.push_back(path);
  auto it = files_.find(resolve(path));
  if (it == files_.end()) return base::Error::FromErrno("access", path, ENOENT);
  const doctor::FileInfo& info = it->second.Info;
  // Only reading and writing are judged; F_OK asks for no bits and succeeds on any entry found.
  const unsigned want = ((mode & R_OK) ? 4u : 0u) | ((mode & W_OK) ? 2u : 0u);
  unsigned have = info.Mode & 7;
  bool named = false;
  unsigned mask = 7;
  const base::Bytes& acl = it->second.ACL;
  // An empty list gives no rounds and leaves the mode bits to decide.
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    const unsigned tag = acl[at] | acl[at + 1] << 8;
    const unsigned perm = acl[at + 2] | acl[at + 3] << 8;
    const unsigned id = acl[at + 4] | acl[at + 5] << 8 | acl[at + 6] << 16 | static_cast<unsigned>(acl[at + 7]) << 24;
    if (tag == 0x02 && id == identity.UID) {
      named = true;
      have = perm;
    }
    // Kept for later, because the mask entry comes after the named user's in the list.
    if (tag == 0x10) mask = perm;
  }
  const bool inGroup = identity.GID == info.GID ||
                       std::ranges::find(identity.Groups, info.GID) != identity.Groups.end();
  // The first class that matches decides, even if a later one would grant more: an owner with no
  // bits is refused although others may read. A named user with 6 under a mask of 4 keeps 4, so
  // asking to write gives EACCES.
  if (identity.UID == 0) {
    have = 7;
  } else if (identity.UID == info.UID) {
    have = (info.Mode >> 6) & 7;
  } else if (named) {
    have &= mask;
  } else if (inGroup) {
    have = (info.Mode >> 3) & 7;
  }
  if ((have & want) != want) return base::Error::FromErrno("access", path, EACCES);
  return {};
}

base::Result<base::Bytes> FakeHost::AccessList(const std::string& path) {
  looked.push_back(path);
  auto it = files_.find(resolve(path));
  if (it == files_.end()) return base::Error::FromErrno("read the access list of", path, ENOENT);
  return it->second.ACL;
}

base::Result<std::vector<std::string>> FakeHost::ListDirectory(const std::string& path) {
  looked.push_back(path);
  const std::string real = resolve(path);
  if (!dirs_.contains(real)) return base::Error::FromErrno("list", path, ENOENT);
  if (hidden_.contains(real) && identity.UID != 0) return base::Error::FromErrno("list", path, EACCES);
  // A set, so names come out sorted and once each, whichever stores hold them.
  std::set<std::string> names;
  const std::string prefix = real == "/" ? "/" : real + "/";
  auto add = [&](const std::string& p) {
    // Direct children only: under "/proc/", "/proc/42" yields "42" and "/proc/42/comm" is passed
    // over. The size test keeps the root out of its own listing.
    if (p.size() > prefix.size() && p.starts_with(prefix) && p.find('/', prefix.size()) == std::string::npos) {
      names.insert(p.substr(prefix.size()));
    }
  };
  for (const auto& [p, e] : files_) add(p);
  for (const auto& [p, t] : links_) add(p);
  for (const std::string& p : dirs_) add(p);
  return std::vector<std::string>(names.begin(), names.end());
}

base::Result<std::string> FakeHost::ReadFile(const std::string& path, std::size_t limit) {
  looked.push_back(path);
  auto it = files_.find(resolve(path));
  if (it == files_.end()) return base::Error::FromErrno("read", path, ENOENT);
  // A longer text is cut at limit without an error.
  return it->second.Text.substr(0, limit);
}

base::Result<std::string> FakeHost::ReadLink(const std::string& path) {
  looked.push_back(path);
  // Not resolved first, as that would follow the very link being asked about. Any path that is not
  // a link, even a missing one, gives EINVAL.
  auto it = links_.find(path);
  if (it == links_.end()) return base::Error::FromErrno("read the link", path, EINVAL);
  return it->second;
}

}  // namespace sim

/*
 * Keeps a file tree in memory, builds the sysfs and /dev entries of each plugged-in model in it,
 * and answers system calls from that tree and from the models. Calls that carry a shape check it
 * first, then take mu_, apply injected failures, and reach the model through a device call that
 * finds it by the node's device number. Locked methods call one another, so mu_ has to be
 * recursive. Time is virtual in now_, moved by sleeps and by reads that run out, except in
 * WaitReadable, which waits in real time. Models are held by pointer and must outlive their use
 * here.
 */
#include "sim/usb/fake_usb_system.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/usbdevice_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "usb/attribute.h"
#include "usb/guards.h"
#include "usb/real_system.h"

namespace sim {

namespace {

// What stat gives as st_dev, picked by path in devFor. Together with the inode number it
// identifies a node for Lock.
constexpr std::uint64_t kSysfsDev = 0x16;
constexpr std::uint64_t kDevtmpfsDev = 0x5;
constexpr std::uint64_t kOtherDev = 0x801;
// The relative links made in buildDevice count their ".." steps from the depth of this path, so a
// path with more or fewer elements would break them.
constexpr const char* kHostController = "/sys/devices/pci0000:00/0000:00:14.0";
constexpr const char* kDevChar = "/sys/dev/char";

// Empty and "." elements are dropped, so "/sys//bus/./usb" gives sys, bus, usb. ".." is kept,
// because resolve can apply it only after the links before it have been followed.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i && path.compare(i, j - i, ".") != 0) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// "/sys/bus" gives "/sys"; "/sys", "/" and a name without a slash give "/", so walking upwards
// ends at the root.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

std::string child(const std::string& dir, const std::string& name) {
  std::string out = dir;
  if (out != "/") out += '/';
  out += name;
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

base::Error sysError(int code) { return usb::SystemError(code); }

}  // namespace

// The calls under the bounded attribute read, each through the system's
// failure knobs.
struct attributeFiles {
  // Used by ReadAttribute, which holds mu_ for the whole read; ReadFile takes no lock of its own.
  FakeUsbSystem& sys;
  base::Result<int> OpenFile(const std::string& path, int flags) { return sys.openFile(path, flags); }
  base::Result<struct ::stat> FstatFile(int fd) { return sys.Fstat(fd); }
  base::Result<std::size_t> ReadFile(int fd, std::span<std::uint8_t> buffer) {
    auto it = sys.files_.find(fd);
    if (it == sys.files_.end()) return base::Error::FromErrno("read", EBADF);
    if (auto r = sys.enter(Op::Read, it->second.path); !r) return base::Error::FromErrno("read", r.error().SysCode());
    FakeUsbSystem::OpenFile& f = it->second;
    if (f.node.kind == FakeUsbSystem::Node::Kind::Directory) return base::Error::FromErrno("read", EISDIR);
    // A sparse file stores its size alone, and the bytes past its content read as 0.
    const std::size_t size = std::max(f.node.content.size(), f.node.sparse);
    // The inner min keeps the subtraction from wrapping below zero. With size 4100, offset 4096
    // and a buffer of 512, n is 4; at the end of the file it is 0.
    const std::size_t n = std::min(buffer.size(), size - std::min(f.offset, size));
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = f.offset + i;
      buffer[i] = at < f.node.content.size() ? f.node.content[at] : 0;
    }
    f.offset += n;
    return n;
  }
  base::Result<> CloseFile(int fd) { return sys.Close(fd); }
};

FakeUsbSystem::FakeUsbSystem() {
  put("/", Node{});
  makeDir(kSysfsRoot);
  makeDir(kDeviceRoot);
  makeDir(kHostController);
  makeDir(kDevChar);
}

FakeUsbSystem::~FakeUsbSystem() {
  // A write task closes its duplicate through here, on its own thread.
  std::unique_lock lock(mu_);
  // Woken by the notify in Close. A duplicate that is not closed holds destruction up for ten
  // seconds, and then it goes ahead regardless.
  closed_.wait_for(lock, std::chrono::seconds(10), [this] {
    return std::none_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.duplicate; });
  });
}

// Replaces the whole state but keeps this object's own mutex and condition variable. ready_ and
// lastWrite_ are keyed by device address, which stays right because devices_ owns the devices
// through pointers that move along. A new state member has to be added here too, or it would
// survive the assignment.
FakeUsbSystem& FakeUsbSystem::operator=(FakeUsbSystem&& fresh) {
  std::scoped_lock lock(mu_, fresh.mu_);
  beforeCall = std::move(fresh.beforeCall);
  failing = std::move(fresh.failing);
  nodes_ = std::move(fresh.nodes_);
  files_ = std::move(fresh.files_);
  locks_ = std::move(fresh.locks_);
  ready_ = std::move(fresh.ready_);
  lastWrite_ = std::move(fresh.lastWrite_);
  now_ = fresh.now_;
  sleeps_ = std::move(fresh.sleeps_);
  failures_ = std::move(fresh.failures_);
  counts_ = std::move(fresh.counts_);
  kernelCounts_ = std::move(fresh.kernelCounts_);
  kernelFailures_ = std::move(fresh.kernelFailures_);
  devices_ = std::move(fresh.devices_);
  nextIno_ = fresh.nextIno_;
  nextHidraw_ = fresh.nextHidraw_;
  nextHidSequence_ = fresh.nextHidSequence_;
  return *this;
}

// Editing through a linked directory edits its target, as it would on a
// real file system; the last element itself is never followed.
std::string FakeUsbSystem::throughLinks(const std::string& given) const {
  if (given == "/" || given.empty()) return given;
  auto parent = resolve(parentOf(given), true);
  // A parent that does not exist yet leaves the path as given, so that put can create it. Where it
  // does exist, a path ending in hidraw0/device/power becomes the power entry of the directory
  // that the device link points to.
  if (!parent) return given;
  return child(*parent, given.substr(given.rfind('/') + 1));
}

// Stores the node under its real path and replaces what was there. The inode number is new each
// time, even when a file is just rewritten, so a lock held on the earlier node does not cover this
// one.
FakeUsbSystem::Node& FakeUsbSystem::put(const std::string& given, Node node) {
  const std::string path = throughLinks(given);
  ensureParents(path);
  node.dev = devFor(path);
  node.ino = nextIno_++;
  return nodes_[path] = std::move(node);
}

// Climbs until it meets a node that exists, then creates the missing directories from there down.
// It may stop there because a stored node has its ancestors stored as well; removeLocked keeps to
// that by taking whole subtrees.
void FakeUsbSystem::ensureParents(const std::string& path) {
  if (path == "/") return;
  const std::string parent = parentOf(path);
  if (nodes_.count(parent)) return;
  ensureParents(parent);
  Node dir;
  dir.dev = devFor(parent);
  dir.ino = nextIno_++;
  nodes_[parent] = dir;
}

// The slash at the end of each prefix keeps a path such as "/system" out of sysfs.
std::uint64_t FakeUsbSystem::devFor(const std::string& path) const {
  if (path.starts_with("/sys/")) return kSysfsDev;
  if (path.starts_with("/dev/")) return kDevtmpfsDev;
  return kOtherDev;
}

void FakeUsbSystem::writeFile(const std::string& path, const Bytes& content) {
  std::lock_guard lock(mu_);
  Node n;
  n.kind = Node::Kind::File;
  n.content = content;
  put(path, std::move(n));
}

void FakeUsbSystem::writeFile(const std::string& path, const std::string& content) {
  writeFile(path, bytesOf(content));
}

// Stores no bytes: stat shows the size and reads give zeros, so a huge file costs no memory.
void FakeUsbSystem::writeSparseFile(const std::string& path, std::size_t size) {
  std::lock_guard lock(mu_);
  Node n;
  n.kind = Node::Kind::File;
  n.sparse = size;
  put(path, std::move(n));
}

void FakeUsbSystem::makeDir(const std::string& path) {
  std::lock_guard lock(mu_);
  // A directory already there keeps its inode number, mode and owner, which put would reset.
  if (auto it = nodes_.find(path); it != nodes_.end() && it->second.kind == Node::Kind::Directory) return;
  put(path, Node{});
}

void FakeUsbSystem::makeLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mu_);
  Node n;
  n.kind = Node::Kind::Symlink;
  n.target = target;
  put(path, std::move(n));
}

void FakeUsbSystem::makeCharDevice(const std::string& path, std::uint32_t major, std::uint32_t minor) {
  std::lock_guard lock(mu_);
  Node n;
  n.kind = Node::Kind::CharDevice;
  n.rdev = makedev(major, minor);
  put(path, std::move(n));
}

void FakeUsbSystem::makeFifo(const std::string& path) {
  std::lock_guard lock(mu_);
  Node n;
  n.kind = Node::Kind::Fifo;
  put(path, std::move(n));
}

void FakeUsbSystem::remove(const std::string& given) {
  std::lock_guard lock(mu_);
  removeLocked(given);
}

// Removes a link itself, not its target, and a directory with everything below it. The slash in
// the prefix matters: removing "1-2" takes "1-2/dev" but leaves "1-20" alone. Paths with one
// prefix lie side by side in the ordered map, so one run from lower_bound finds them.
void FakeUsbSystem::removeLocked(const std::string& given) {
  const std::string path = throughLinks(given);
  nodes_.erase(path);
  const std::string prefix = path + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
    it = nodes_.erase(it);
  }
}

bool FakeUsbSystem::exists(const std::string& path) const {
  std::lock_guard lock(mu_);
  return nodes_.count(throughLinks(path)) != 0;
}

// Makes the path look like a replaced file while its content stays. Descriptors opened earlier
// still report the old number, since they hold a copy of the node.
void FakeUsbSystem::renewInode(const std::string& path) {
  std::lock_guard lock(mu_);
  if (Node* n = findMutable(throughLinks(path))) n->ino = nextIno_++;
}

void FakeUsbSystem::setMode(const std::string& path, mode_t permissions) {
  std::lock_guard lock(mu_);
  // A value of 0 means no override: statOf then shows the default for the kind of node.
  if (Node* n = findMutable(throughLinks(path))) n->permissions = permissions & 07777;
}

void FakeUsbSystem::setOwner(const std::string& path, uid_t uid, gid_t gid) {
  std::lock_guard lock(mu_);
  if (Node* n = findMutable(throughLinks(path))) {
    n->uid = uid;
    n->gid = gid;
  }
}

// Lasts until it is cleared with code 0. The path must be spelled as the caller of the operation
// spells it, since links are not resolved for the comparison; for calls on a descriptor it is the
// path that was opened.
void FakeUsbSystem::failOp(Op op, const std::string& path, int code) {
  std::lock_guard lock(mu_);
  if (code == 0) {
    failures_.erase({op, path});
  } else {
    failures_[{op, path}] = code;
  }
}

// nth counts from the last resetKernelCalls, or from the start, and includes calls made before
// this one was set up.
void FakeUsbSystem::failCall(KernelCall kind, int nth, int code) {
  std::lock_guard lock(mu_);
  kernelFailures_[{kind, nth}] = code;
}

// Drops failures still pending as well as the counts. The counts per Op are separate and stay.
void FakeUsbSystem::resetKernelCalls() {
  std::lock_guard lock(mu_);
  kernelCounts_.clear();
  kernelFailures_.clear();
}

int FakeUsbSystem::calls(KernelCall kind) const {
  std::lock_guard lock(mu_);
  auto it = kernelCounts_.find(kind);
  return it == kernelCounts_.end() ? 0 : it->second;
}

int FakeUsbSystem::calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

int FakeUsbSystem::freeDescriptor() const {
  // The lowest number free, as the kernel gives.
  int fd = kFirstDescriptor;
  while (files_.contains(fd)) ++fd;
  return fd;
}

int FakeUsbSystem::openDescriptors() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(files_.size());
}

usb::Clock::time_point FakeUsbSystem::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeUsbSystem::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mu_);
  advanceLocked(duration);
}

void FakeUsbSystem::advanceLocked(std::chrono::nanoseconds duration) { now_ += duration; }

std::vector<std::chrono::nanoseconds> FakeUsbSystem::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

const FakeUsbSystem::Node* FakeUsbSystem::find(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

FakeUsbSystem::Node* FakeUsbSystem::findMutable(const std::string& path) {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

struct ::stat FakeUsbSystem::statOf(const Node& node) const {
  // Nodes carry no mode unless setMode gave one, so the permissions below are defaults for the
  // kind.
  struct ::stat st {};
  switch (node.kind) {
    case Node::Kind::Directory:
      st.st_mode = S_IFDIR | 0755;
      break;
    case Node::Kind::File:
      st.st_mode = S_IFREG | 0444;
      break;
    case Node::Kind::Symlink:
      st.st_mode = S_IFLNK | 0777;
      break;
    case Node::Kind::CharDevice:
      st.st_mode = S_IFCHR | 0660;
      break;
    case Node::Kind::Fifo:
      st.st_mode = S_IFIFO | 0644;
      break;
  }
  // Replaces the permission bits and keeps the file type, which callers test.
  if (node.permissions != 0) st.st_mode = (st.st_mode & S_IFMT) | node.permissions;
  st.st_dev = static_cast<dev_t>(node.dev);
  st.st_ino = static_cast<ino_t>(node.ino);
  st.st_rdev = node.rdev;
  st.st_uid = node.uid;
  st.st_gid = node.gid;
  st.st_nlink = 1;
  const std::size_t size = std::max(node.content.size(), node.sparse);
  // For a link the size is the length of its target, as lstat reports it.
  st.st_size = static_cast<off_t>(node.kind == Node::Kind::Symlink ? node.target.size() : size);
  return st;
}

// Walks the path element by element, with cur as the part already resolved. On success the result
// names a stored node, so callers use find() on it without a null test. With followLast false, a
// link at the very end is returned as itself. A relative path is refused with ENOENT, as there is
// no working directory.
base::Result<std::string> FakeUsbSystem::resolve(const std::string& path, bool followLast) const {
  if (path.empty() || path.front() != '/') return sysError(ENOENT);
  std::vector<std::string> rest = split(path);
  std::string cur = "/";
  int hops = 0;
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::string comp = rest[i];
    if (comp == "..") {
      cur = parentOf(cur);
      ++i;
      continue;
    }
    const std::string candidate = child(cur, comp);
    const Node* node = find(candidate);
    if (!node) return sysError(ENOENT);
    const bool last = i + 1 == rest.size();
    if (node->kind == Node::Kind::Symlink && (!last || followLast)) {
      // The 41st link ends the walk, which is what stops links that point at each other.
      if (++hops > 40) return sysError(ELOOP);
      if (!node->target.empty() && node->target.front() == '/') cur.assign(1, '/');
      std::vector<std::string> target = split(node->target);
      // The link's name is swapped for the elements of its target and i stays, so the target is
      // walked next. For "/a/l/c" with l pointing to "../b", cur is "/a" and the list becomes a,
      // .., b, c, which leads to "/b/c". An absolute target starts again from the root instead.
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i), target.begin(), target.end());
      continue;
    }
    // This also refuses "file/..", because the element before ".." has to be a directory.
    if (!last && node->kind != Node::Kind::Directory) return sysError(ENOTDIR);
    cur = candidate;
    ++i;
  }
  return cur;
}

// Counts the call, runs the hook, then asks the failing callback and last the fixed failures.
// Calls that take a path resolve it after this, so a hook that edits the tree is seen by the very
// call it interrupts. Failed calls are counted too.
base::Result<> FakeUsbSystem::enter(Op op, const std::string& path) {
  ++counts_[op];
  if (beforeCall) beforeCall(op, path);
  if (failing) {
    if (std::optional<int> code = failing(op, path)) return sysError(*code);
  }
  if (auto it = failures_.find({op, path}); it != failures_.end()) return sysError(it->second);
  return {};
}

// Counts by kind of kernel call, whichever descriptor it is for. Retries count as well: with EINTR
// set for calls 1 and 2 of Write, a single WriteReport uses up three counts and succeeds on the
// third.
std::optional<int> FakeUsbSystem::injected(KernelCall kind) {
  const int n = ++kernelCounts_[kind];
  auto it = kernelFailures_.find({kind, n});
  if (it == kernelFailures_.end()) return std::nullopt;
  return it->second;
}

// Needs mu_ held. Permissions are not checked, so a refused open has to be set up with failOp or
// the failing callback.
base::Result<int> FakeUsbSystem::openFile(const std::string& path, int flags) {
  auto fail = [&](int code) { return base::Error::FromErrno("open", path, code); };
  if (auto r = enter(Op::Open, path); !r) return fail(r.error().SysCode());
  auto real = resolve(path, (flags & O_NOFOLLOW) == 0);
  if (!real) return fail(real.error().SysCode());
  const Node* node = find(*real);
  // A link is left here only when O_NOFOLLOW stopped resolve from following it, and open answers
  // that with ELOOP.
  if (node->kind == Node::Kind::Symlink) return fail(ELOOP);
  const int fd = freeDescriptor();
  // The node is copied, so the descriptor keeps the content, inode number and mode of the moment
  // it was opened, even after the path is rewritten or removed.
  files_[fd] = OpenFile{path, *node, 0, false};
  return fd;
}

FakeUsbDevice* FakeUsbSystem::deviceOf(int fd, int* interfaceNumber) {
  std::lock_guard lock(mu_);
  return deviceOfLocked(fd, interfaceNumber);
}

// Finds the device by the node's major and minor numbers, not by its path. interfaceNumber becomes
// -1 for the usbfs node of the whole device and the interface's number for a hidraw node; callers
// use that to refuse the wrong sort of node.
FakeUsbDevice* FakeUsbSystem::deviceOfLocked(int fd, int* interfaceNumber) {
  auto it = files_.find(fd);
  if (it == files_.end() || it->second.node.kind != Node::Kind::CharDevice) return nullptr;
  const dev_t rdev = it->second.node.rdev;
  for (auto& d : devices_) {
    if (!d->Model) continue;  // unplugged
    // The same numbering as in buildDevice: bus 3, device 2 has minor 2 * 128 + 1 = 257. The two
    // must change together.
    if (major(rdev) == 189 && minor(rdev) == static_cast<unsigned>((d->Bus - 1) * 128 + (d->DeviceNumber - 1))) {
      if (interfaceNumber) *interfaceNumber = -1;
      return d.get();
    }
    if (major(rdev) == kHidrawMajor) {
      for (const auto& [n, name] : d->Hidraw) {
        if (name == fmt::format("hidraw{}", minor(rdev))) {
          if (interfaceNumber) *interfaceNumber = n;
          return d.get();
        }
      }
    }
  }
  return nullptr;
}

// The common entrance of the device calls, with mu_ held. The device is looked up after enter, so
// a hook that unplugs it makes this call fail. On success *dev has a model, since unplugged
// devices are skipped; the 0 returned has no meaning of its own.
base::Result<int> FakeUsbSystem::device(Op op, int fd, FakeUsbDevice** dev, int* interfaceNumber) {
  auto it = files_.find(fd);
  if (it == files_.end()) return sysError(EBADF);
  if (auto r = enter(op, it->second.path); !r) return r.error();
  *dev = deviceOfLocked(fd, interfaceNumber);
  // A node no device stands behind answers no hidraw ioctl, as the null
  // device does; every other call finds the device gone.
  if (!*dev) return sysError(op == Op::Ioctl ? ENOTTY : ENODEV);
  return 0;
}

std::optional<Bytes> FakeUsbSystem::takeReport(FakeUsbDevice& dev, int interfaceNumber) {
  // A report set aside earlier goes first, or a newer one would overtake it. It leaves ready_
  // here, so a caller that cannot deliver it has to put it back.
  if (auto it = ready_.find({&dev, interfaceNumber}); it != ready_.end()) {
    Bytes report = std::move(it->second.report);
    ready_.erase(it);
    return report;
  }
  for (std::uint8_t ep : dev.Endpoints[interfaceNumber]) {
    // The top bit of an endpoint address marks IN. Endpoints are asked in descriptor order, and
    // the first with a report wins.
    if (!(ep & 0x80)) continue;
    if (auto report = dev.Model->in(ep)) return report;
  }
  return std::nullopt;
}

base::Result<std::vector<usb::DirEntry>> FakeUsbSystem::ReadDir(const std::string& path) {
  std::lock_guard lock(mu_);
  auto fail = [&](int code) { return base::Error::FromErrno("open", path, code); };
  if (auto r = enter(Op::ReadDir, path); !r) return fail(r.error().SysCode());
  auto real = resolve(path, true);
  if (!real) return fail(real.error().SysCode());
  if (find(*real)->kind != Node::Kind::Directory) return fail(ENOTDIR);
  std::vector<usb::DirEntry> entries;
  // The root already ends in a slash; adding a second would match nothing.
  const std::string prefix = *real == "/" ? "/" : *real + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    std::string name = it->first.substr(prefix.size());
    // The run covers the whole subtree, so deeper paths are skipped by their slash. The empty name
    // is the root itself, which its own prefix matches.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    // The type is that of the entry itself: a link to a directory is listed as a link and not as a
    // directory.
    const auto type = static_cast<std::uint32_t>(statOf(it->second).st_mode & S_IFMT);
    entries.push_back(usb::DirEntry{std::move(name), type == S_IFDIR, type});
  }
  return entries;  // the map keeps them in name order
}

// Open, Fstat, Read and Close are counted one by one and can each be made to fail. Holding mu_
// throughout keeps other threads from changing the tree between them.
base::Result<base::Bytes> FakeUsbSystem::ReadAttribute(const std::string& path, int limit) {
  std::lock_guard lock(mu_);
  attributeFiles files{*this};
  return usb::ReadBounded(files, path, limit);
}

base::Result<std::string> FakeUsbSystem::ResolveLinks(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto r = enter(Op::EvalSymlinks, path); !r) return base::Error::FromErrno("lstat", path, r.error().SysCode());
  auto real = resolve(path, true);
  if (!real) return base::Error::FromErrno("lstat", path, real.error().SysCode());
  return *real;
}

base::Result<struct ::stat> FakeUsbSystem::Stat(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto r = enter(Op::Stat, path); !r) return base::Error::FromErrno("stat", path, r.error().SysCode());
  auto real = resolve(path, true);
  if (!real) return base::Error::FromErrno("stat", path, real.error().SysCode());
  return statOf(*find(*real));
}

base::Result<struct ::stat> FakeUsbSystem::Lstat(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto r = enter(Op::Lstat, path); !r) return base::Error::FromErrno("lstat", path, r.error().SysCode());
  auto real = resolve(path, false);
  if (!real) return base::Error::FromErrno("lstat", path, real.error().SysCode());
  return statOf(*find(*real));
}

// Tests existence alone: the requested mode and the node's permissions play no part, and a path
// that does not resolve gives ENOENT. A denied access has to be injected.
base::Result<> FakeUsbSystem::Access(const std::string& path, int) {
  std::lock_guard lock(mu_);
  if (auto r = enter(Op::Access, path); !r) return base::Error::FromErrno("access", path, r.error().SysCode());
  if (!resolve(path, true)) return base::Error::FromErrno("access", path, ENOENT);
  return {};
}

base::Result<int> FakeUsbSystem::Open(const std::string& path, int flags) {
  std::lock_guard lock(mu_);
  return openFile(path, flags);
}

base::Result<struct ::stat> FakeUsbSystem::Fstat(int fd) {
  std::lock_guard lock(mu_);
  auto it = files_.find(fd);
  if (it == files_.end()) return base::Error::FromErrno("fstat", EBADF);
  if (auto r = enter(Op::Fstat, it->second.path); !r) return base::Error::FromErrno("fstat", r.error().SysCode());
  // Describes the copy made at open, so after renewInode or a rewrite it differs from what Stat
  // gives for the same path.
  return statOf(it->second.node);
}

base::Result<> FakeUsbSystem::Lock(int fd) {
  std::lock_guard lock(mu_);
  auto it = files_.find(fd);
  if (it == files_.end()) return sysError(EBADF);
  if (auto r = enter(Op::Flock, it->second.path); !r) return r.error();
  // The lock belongs to the node, not the path, so two descriptors opened through different links
  // to one node compete. Locking again through the descriptor that holds it succeeds.
  const std::pair<std::uint64_t, std::uint64_t> key{it->second.node.dev, it->second.node.ino};
  if (auto held = locks_.find(key); held != locks_.end() && held->second != fd) return sysError(EWOULDBLOCK);
  locks_[key] = fd;
  return {};
}

base::Result<> FakeUsbSystem::Close(int fd) {
  std::lock_guard lock(mu_);
  auto it = files_.find(fd);
  if (it == files_.end()) return base::Error::FromErrno("close", EBADF);
  const std::string path = it->second.path;
  const bool duplicate = it->second.duplicate;
  int itf = -1;
  // Looked up before the entry is erased, because deviceOfLocked needs the descriptor in files_.
  FakeUsbDevice* dev = deviceOfLocked(fd, &itf);
  files_.erase(it);  // released even when the close reports an error
  // A report the device sent stays with the files open on its node, as
  // hidraw keeps one for each reader: once none is, it is gone.
  if (dev && itf >= 0 && std::ranges::none_of(files_, [&](const auto& open) {
        int other = -1;
        return deviceOfLocked(open.first, &other) == dev && other == itf;
      })) {
    ready_.erase({dev, itf});
  }
  std::erase_if(locks_, [fd](const auto& held) { return held.second == fd; });
  // Wakes the destructor, which may be waiting for the last duplicate to go.
  closed_.notify_all();
  // Comes after the work, so an injected close error still leaves the descriptor free and its
  // locks released.
  if (auto r = enter(duplicate ? Op::CloseDuplicate : Op::Close, path); !r) {
    return base::Error::FromErrno("close", r.error().SysCode());
  }
  return {};
}

// The copy gets its own offset from here on. The duplicate mark makes the destructor wait for it
// and has its close counted as Op::CloseDuplicate.
base::Result<int> FakeUsbSystem::Duplicate(int fd) {
  std::lock_guard lock(mu_);
  auto it = files_.find(fd);
  if (it == files_.end()) return sysError(EBADF);
  if (auto r = enter(Op::Duplicate, it->second.path); !r) return r.error();
  OpenFile copy = it->second;
  copy.duplicate = true;
  const int dup = freeDescriptor();
  files_[dup] = std::move(copy);
  return dup;
}

base::Result<struct ::hidraw_devinfo> FakeUsbSystem::RawInfo(int fd) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::Ioctl, fd, &dev, &itf); !r) return r.error();
  // Comes after the lookup, so a call on a closed descriptor or an unplugged device does not use
  // up a count.
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  if (itf < 0) return sysError(ENOTTY);
  const Bytes d = dev->Model->descriptors();
  struct ::hidraw_devinfo info {};
  info.bustype = BUS_USB;
  if (d.size() >= 12) {
    // The ids are stored low byte first: 0x89, 0x11 is 0x1189. The kernel's fields are signed, so
    // 0x8842 shows as -30654 and a reader has to cast back to 16 unsigned bits. A descriptor set
    // under 12 bytes leaves both ids 0.
    info.vendor = static_cast<__s16>(d[8] | (d[9] << 8));
    info.product = static_cast<__s16>(d[10] | (d[11] << 8));
  }
  return info;
}

base::Result<int> FakeUsbSystem::ReportDescriptorSize(int fd) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::Ioctl, fd, &dev, &itf); !r) return r.error();
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  if (itf < 0) return sysError(ENOTTY);
  return static_cast<int>(dev->Model->reportDescriptor(itf).size());
}

base::Result<struct ::hidraw_report_descriptor> FakeUsbSystem::ReportDescriptor(int fd, int size) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::Ioctl, fd, &dev, &itf); !r) return r.error();
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  if (itf < 0) return sysError(ENOTTY);
  // The upper bound is the size of the array in the kernel's struct, so the copy below cannot run
  // past it.
  if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return sysError(EINVAL);
  const Bytes descriptor = dev->Model->reportDescriptor(itf);
  struct ::hidraw_report_descriptor out {};
  // Gives back the size asked for, not the number of bytes copied; a shorter descriptor is
  // followed by zeros.
  out.size = static_cast<std::uint32_t>(size);
  std::memcpy(out.value, descriptor.data(), std::min<std::size_t>(descriptor.size(), static_cast<std::size_t>(size)));
  return out;
}

base::Result<int> FakeUsbSystem::WriteReport(int fd, const usb::ReportShape& shape,
                                             std::span<const std::uint8_t> report) {
  if (auto allowed = usb::CheckReportWrite(shape, report); !allowed) return allowed.error();
  std::lock_guard lock(mu_);
  // An interrupted write handed nothing to the device and is made again.
  for (;;) {
    std::optional<int> code = injected(KernelCall::Write);
    if (!code) break;
    if (*code != EINTR) return sysError(*code);
  }
  return deviceWrite(fd, report);
}

// Stands for a poll followed by a read, so both kinds of kernel call are counted, and an injected
// EINTR is retried in either. A refused shape counts nothing.
base::Result<int> FakeUsbSystem::ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                                            int timeoutMilliseconds) {
  if (auto allowed = usb::CheckReportRead(shape, fd, buffer.size(), timeoutMilliseconds); !allowed) {
    return allowed.error();
  }
  std::lock_guard lock(mu_);
  for (;;) {
    std::optional<int> code = injected(KernelCall::Poll);
    if (!code) break;
    if (*code != EINTR) return sysError(*code);
  }
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::ReadHidraw, fd, &dev, &itf); !r) return r.error();
  if (itf < 0) return sysError(EINVAL);
  std::optional<Bytes> report = takeReport(*dev, itf);
  if (!report) {
    // A silent device: the poll ran out.
    advanceLocked(std::chrono::milliseconds(timeoutMilliseconds));
    return sysError(ETIMEDOUT);
  }
  for (;;) {
    std::optional<int> code = injected(KernelCall::Read);
    if (!code) break;
    if (*code != EINTR) {
      // The report has left the device by now, so it is put back for the next read. The due time
      // at the clock's epoch lets WaitReadable return for it at once.
      ready_[{dev, itf}] = pending{std::move(*report), {}};
      return sysError(*code);
    }
  }
  const std::size_t n = std::min(buffer.size(), report->size());
  std::copy_n(report->begin(), n, buffer.begin());
  return static_cast<int>(n);
}

// Fetches the reply ahead of time and keeps it in ready_ with the moment it falls due, then
// sleeps. With a write at 0 ms, a delay of 5 ms and a deadline of 3 ms it returns false at 3 ms; a
// later call with deadline 10 ms returns true at 5 ms. The model is asked once, before the sleep,
// so without a report the wait lasts to the deadline.
base::Result<bool> FakeUsbSystem::WaitReadable(int fd, usb::Clock::time_point deadline) {
  usb::Clock::time_point due{};
  {
    // The lock ends with this block, so that other threads can use the system during the sleep.
    std::lock_guard lock(mu_);
    FakeUsbDevice* dev = nullptr;
    int itf = -1;
    if (auto r = device(Op::Wait, fd, &dev, &itf); !r) return r.error();
    if (itf < 0) return sysError(EINVAL);
    auto it = ready_.find({dev, itf});
    if (it == ready_.end()) {
      if (std::optional<Bytes> report = takeReport(*dev, itf)) {
        // For a device not yet written to, lastWrite_ yields the clock's epoch, so its report is
        // normally due at once.
        due = lastWrite_[dev] + dev->Model->replyDelay();
        it = ready_.emplace(std::pair{dev, itf}, pending{std::move(*report), due}).first;
      }
    }
    if (it == ready_.end()) {
      due = deadline;
    } else {
      due = it->second.due;
    }
  }
  // The reply comes when the pad sends it, as a select on the node sees it.
  if (due >= deadline) {
    std::this_thread::sleep_until(deadline);
    return false;
  }
  std::this_thread::sleep_until(due);
  return true;
}

base::Result<std::size_t> FakeUsbSystem::Read(int fd, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::ReadNode, fd, &dev, &itf); !r) return r.error();
  for (;;) {
    std::optional<int> code = injected(KernelCall::Read);
    if (!code) break;
    if (*code != EINTR) return sysError(*code);
  }
  if (itf < 0) return sysError(EINVAL);
  std::optional<Bytes> report = takeReport(*dev, itf);
  // Does not wait: an empty node gives EAGAIN and leaves the virtual clock alone, unlike
  // ReadReport. Nor does it look at the due time, so a caller that wants the pad's delay goes
  // through WaitReadable first.
  if (!report) return sysError(EAGAIN);
  // hidraw hands out one report per read, cut to the buffer.
  const std::size_t n = std::min(buffer.size(), report->size());
  std::copy_n(report->begin(), n, buffer.begin());
  return n;
}

// An injected EINTR is returned here and in the other usbfs calls, whereas report reads and writes
// try again.
base::Result<int> FakeUsbSystem::ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) {
  if (auto allowed = usb::CheckControl(shape, transfer); !allowed) return allowed.error();
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  return deviceControl(fd, transfer);
}

base::Result<int> FakeUsbSystem::BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) {
  if (auto allowed = usb::CheckBulk(shape, transfer); !allowed) return allowed.error();
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  return deviceBulk(fd, transfer);
}

base::Result<> FakeUsbSystem::ClaimInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = usb::CheckInterface(shape, shape.ClaimRefusal, interfaceNumber); !allowed) return allowed;
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  return deviceClaim(fd, interfaceNumber);
}

base::Result<> FakeUsbSystem::ReleaseInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = usb::CheckInterface(shape, shape.ReleaseRefusal, interfaceNumber); !allowed) return allowed;
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl)) return sysError(*code);
  return deviceRelease(fd, interfaceNumber);
}

// ENODATA means that no driver was bound, which is the state wanted, so it counts as success. An
// injected ENODATA is passed over and the call still reaches the device.
base::Result<> FakeUsbSystem::DetachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = usb::CheckInterface(shape, shape.DetachRefusal, interfaceNumber); !allowed) return allowed;
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl); code && *code != ENODATA) return sysError(*code);
  auto detached = deviceDetach(fd, interfaceNumber);
  if (!detached && detached.error().SysCode() == ENODATA) return {};
  return detached;
}

// EBUSY and ENODATA are taken as success. deviceAttach gives EBUSY for a claimed interface too, so
// the interface has to be released first for the driver really to come back.
base::Result<> FakeUsbSystem::AttachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) {
  if (auto allowed = usb::CheckInterface(shape, shape.AttachRefusal, interfaceNumber); !allowed) return allowed;
  std::lock_guard lock(mu_);
  if (auto code = injected(KernelCall::Ioctl); code && *code != EBUSY && *code != ENODATA) return sysError(*code);
  auto attached = deviceAttach(fd, interfaceNumber);
  if (!attached && (attached.error().SysCode() == EBUSY || attached.error().SysCode() == ENODATA)) return {};
  return attached;
}

usb::Clock::time_point FakeUsbSystem::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

// Returns at once: the duration is recorded for sleeps() and added to the virtual clock.
void FakeUsbSystem::Sleep(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mu_);
  sleeps_.push_back(duration);
  advanceLocked(duration);
}

// Like the other device calls below, it checks no shape and counts no KernelCall, because
// FakeKernel calls it too and keeps its own counts.
base::Result<int> FakeUsbSystem::deviceControl(int fd, usb::usbControlTransfer& t) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::ControlIN, fd, &dev, &itf); !r) return r.error();
  // Control transfers belong to the usbfs node; a hidraw node has an interface number and is
  // refused.
  if (itf != -1) return sysError(ENOTTY);
  SetupPacket setup{t.bRequestType, t.bRequest, t.wValue, t.wIndex, t.wLength};
  // Recorded before the model answers, so stalled requests show up in Calls as well.
  dev->Calls.push_back(fmt::format("control {:#04x} {} {:#06x} {}", t.bRequestType, t.bRequest, t.wValue, t.wIndex));
  Bytes outData;
  const bool in = (t.bRequestType & 0x80) != 0;
  if (!in && t.data) {
    auto* p = static_cast<const std::uint8_t*>(t.data);
    outData.assign(p, p + t.wLength);
  }
  ControlReply reply = dev->Model->control(setup, outData);
  if (reply.stall) return sysError(EPIPE);
  if (!in) return static_cast<int>(t.wLength);
  // A reply longer than wLength is cut and a shorter one gives a short count: 18 bytes for a
  // wLength of 8 return 8.
  const std::size_t n = std::min<std::size_t>(reply.data.size(), t.wLength);
  if (n > 0 && t.data) std::memcpy(t.data, reply.data.data(), n);
  return static_cast<int>(n);
}

base::Result<int> FakeUsbSystem::deviceBulk(int fd, usb::usbBulkTransfer& t) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::WriteBulkOut, fd, &dev, &itf); !r) return r.error();
  if (!t.data) return sysError(EFAULT);
  dev->Calls.push_back(fmt::format("bulk {:#04x}", t.ep));
  auto* p = static_cast<const std::uint8_t*>(t.data);
  // A model that refuses the data shows as a stalled endpoint, EPIPE; otherwise the full length
  // counts as sent.
  if (!dev->Model->out(static_cast<std::uint8_t>(t.ep), Bytes(p, p + t.len))) return sysError(EPIPE);
  return static_cast<int>(t.len);
}

// Interfaces start with a driver bound, which means absent from Detached. The order that works is
// detach, claim, release, attach; a claim without the detach gives EBUSY.
base::Result<> FakeUsbSystem::deviceClaim(int fd, int n) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::ClaimInterface, fd, &dev, &itf); !r) return r.error();
  dev->Calls.push_back(fmt::format("claim {}", n));
  // A kernel driver still bound keeps the interface busy.
  if (dev->Claimed.count(n) || !dev->Detached.count(n)) return sysError(EBUSY);
  dev->Claimed.insert(n);
  return {};
}

base::Result<> FakeUsbSystem::deviceRelease(int fd, int n) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::ReleaseInterface, fd, &dev, &itf); !r) return r.error();
  dev->Calls.push_back(fmt::format("release {}", n));
  // An interface that is not claimed gives EINVAL, so a second release fails.
  if (!dev->Claimed.erase(n)) return sysError(EINVAL);
  return {};
}

base::Result<> FakeUsbSystem::deviceDetach(int fd, int n) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::DetachDriver, fd, &dev, &itf); !r) return r.error();
  dev->Calls.push_back(fmt::format("detach {}", n));
  // insert tells whether the number was new; if it was there already, no driver is left to detach.
  if (!dev->Detached.insert(n).second) return sysError(ENODATA);
  return {};
}

base::Result<> FakeUsbSystem::deviceAttach(int fd, int n) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = 0;
  if (auto r = device(Op::AttachDriver, fd, &dev, &itf); !r) return r.error();
  dev->Calls.push_back(fmt::format("attach {}", n));
  // Refused while the interface is claimed, and also when its driver is still bound.
  if (dev->Claimed.count(n) || !dev->Detached.count(n)) return sysError(EBUSY);
  dev->Detached.erase(n);
  return {};
}

base::Result<int> FakeUsbSystem::deviceWrite(int fd, std::span<const std::uint8_t> report) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::WriteHidraw, fd, &dev, &itf); !r) return r.error();
  if (itf < 0) return sysError(EINVAL);
  dev->Calls.push_back(fmt::format("hidraw write {}", itf));
  // Report number 0 stands for a report without one, which hidraw sends
  // without that byte.
  Bytes data(report.begin() + (!report.empty() && report[0] == 0 ? 1 : 0), report.end());
  bool sent = false;
  // The first OUT endpoint, one without the top bit, gets the whole report, and later ones are not
  // tried.
  for (std::uint8_t ep : dev->Endpoints[itf]) {
    if (ep & 0x80) continue;
    if (!dev->Model->out(ep, data)) return sysError(EPIPE);
    sent = true;
    break;
  }
  if (!sent) {
    // Without an interrupt OUT endpoint hidraw sends SET_REPORT (output).
    const std::uint8_t id = data.empty() ? 0 : data[0];
    SetupPacket setup{0x21, 9, static_cast<std::uint16_t>(0x0200 | id), static_cast<std::uint16_t>(itf),
                      static_cast<std::uint16_t>(data.size())};
    if (dev->Model->control(setup, data).stall) return sysError(EPIPE);
  }
  // Real time, not now_, because WaitReadable adds the reply delay to it and sleeps on the real
  // clock. A write that failed does not get here and leaves the earlier time.
  lastWrite_[dev] = usb::Clock::now();
  // The model decides how many bytes count as taken, out of the full length including the report
  // number, so a test can present a short write.
  const int taken = static_cast<int>(dev->Model->taken(report.size()));
  return taken;
}

// The read behind FakeKernel's Poll, which turns the ETIMEDOUT of a silent device into poll's 0.
// The timeout passes on the virtual clock alone.
base::Result<int> FakeUsbSystem::deviceRead(int fd, std::span<std::uint8_t> buffer, int timeoutMilliseconds) {
  std::lock_guard lock(mu_);
  FakeUsbDevice* dev = nullptr;
  int itf = -1;
  if (auto r = device(Op::ReadHidraw, fd, &dev, &itf); !r) return r.error();
  if (itf < 0) return sysError(EINVAL);
  std::optional<Bytes> report = takeReport(*dev, itf);
  if (!report) {
    advanceLocked(std::chrono::milliseconds(timeoutMilliseconds));
    return sysError(ETIMEDOUT);
  }
  const std::size_t n = std::min(buffer.size(), report->size());
  std::copy_n(report->begin(), n, buffer.begin());
  return static_cast<int>(n);
}

// Takes the lock without asking who holds it, so that Lock on another descriptor of the same node
// fails with EWOULDBLOCK. The open is counted and can be made to fail like any other, and then -1
// comes back.
int FakeUsbSystem::holdLock(const std::string& path) {
  std::lock_guard lock(mu_);
  auto fd = openFile(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return -1;
  const OpenFile& f = files_.at(*fd);
  locks_[{f.node.dev, f.node.ino}] = *fd;
  return *fd;
}

// Skips enter, so no hook runs, no failure applies and no close is counted.
void FakeUsbSystem::closeHeld(int fd) {
  std::lock_guard lock(mu_);
  files_.erase(fd);
  std::erase_if(locks_, [fd](const auto& held) { return held.second == fd; });
}

// The reference stays valid as long as this system keeps its state, because devices_ holds
// pointers and an unplugged device is not erased from it.
FakeUsbDevice& FakeUsbSystem::addDevice(const std::string& physicalPath, UsbDeviceModel& model, int bus,
                                        int deviceNumber) {
  std::lock_guard lock(mu_);
  auto device = std::make_unique<FakeUsbDevice>();
  device->PhysicalPath = physicalPath;
  device->Bus = bus;
  device->DeviceNumber = deviceNumber;
  device->Model = &model;
  buildDevice(*device);
  devices_.push_back(std::move(device));
  return *devices_.back();
}

void FakeUsbSystem::buildDevice(FakeUsbDevice& d) {
  const std::string hubName = fmt::format("usb{}", d.Bus);
  const std::string hub = fmt::format("{}/{}", kHostController, hubName);
  // The hub directory is made with the first device on a bus and shared by the later ones;
  // removing a device leaves it there.
  if (!nodes_.count(hub)) {
    makeDir(hub);
    writeFile(hub + "/busnum", fmt::format("{}\n", d.Bus));
    // substr(4) cuts "/sys" off, and the ".." steps in front lead back to it.
    makeLink(child(kSysfsRoot, hubName), fmt::format("../../..{}", hub.substr(4)));
  }
  d.SysfsDir = hub + "/" + d.PhysicalPath;
  const Bytes descriptors = d.Model->descriptors();
  const int minor = (d.Bus - 1) * 128 + (d.DeviceNumber - 1);
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t release = 0;
  // 14 bytes reach to the end of the release number. A shorter set leaves all three ids 0, and the
  // device is still built.
  if (descriptors.size() >= 14) {
    vid = static_cast<std::uint16_t>(descriptors[8] | (descriptors[9] << 8));
    pid = static_cast<std::uint16_t>(descriptors[10] | (descriptors[11] << 8));
    release = static_cast<std::uint16_t>(descriptors[12] | (descriptors[13] << 8));
  }
  // The drivers that the links below name, as the kernel has them.
  for (const char* driver : {"/sys/bus/usb/drivers/usb", "/sys/bus/usb/drivers/usbhid", "/sys/bus/hid/drivers/hid-generic"}) {
    if (!nodes_.count(driver)) makeDir(driver);
  }
  makeDir(d.SysfsDir);
  writeFile(d.SysfsDir + "/descriptors", descriptors);
  writeFile(d.SysfsDir + "/idVendor", fmt::format("{:04x}\n", vid));
  writeFile(d.SysfsDir + "/idProduct", fmt::format("{:04x}\n", pid));
  writeFile(d.SysfsDir + "/bcdDevice", fmt::format("{:04x}\n", release));
  writeFile(d.SysfsDir + "/busnum", fmt::format("{}\n", d.Bus));
  writeFile(d.SysfsDir + "/devnum", fmt::format("{}\n", d.DeviceNumber));
  writeFile(d.SysfsDir + "/dev", fmt::format("189:{}\n", minor));
  // A model without a product name gets no product file, rather than an empty one.
  if (auto product = d.Model->product()) writeFile(d.SysfsDir + "/product", fmt::format("{}\n", *product));
  makeDir(d.SysfsDir + "/power");
  // From /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2, five steps up lead to /sys. The links of
  // an interface directory need six, and those of its HID directory seven.
  makeLink(d.SysfsDir + "/subsystem", "../../../../../bus/usb");
  makeLink(d.SysfsDir + "/driver", "../../../../../bus/usb/drivers/usb");
  makeLink(child(kSysfsRoot, d.PhysicalPath), fmt::format("../../..{}", d.SysfsDir.substr(4)));

  // Interfaces and endpoints as the kernel finds them in the configuration;
  // a bent descriptor set still gets whatever interfaces it names.
  std::map<int, int> classes;
  int current = -1;
  // Starts behind the 18-byte device descriptor and hops by each length byte. The crowd's
  // keyboards have their configuration at 18, interface 0 at 27, its HID descriptor at 36, its
  // endpoint 0x81 at 45 and interface 1 at 52.
  for (std::size_t at = 18; at + 1 < descriptors.size();) {
    const std::size_t length = descriptors[at];
    // A length under 2 could stall the walk, and one past the end would read outside the bytes.
    // Either ends it, with what was found so far kept.
    if (length < 2 || at + length > descriptors.size()) break;
    if (descriptors[at + 1] == 4 && length >= 6) {
      // A repeated interface number, as alternate settings have, adds its endpoints to the same
      // list, and the last class seen wins.
      current = descriptors[at + 2];
      classes[current] = descriptors[at + 5];
      // Creates an empty list, so that an interface without endpoints has an entry too;
      // removeDevice finds the interface links by these keys.
      d.Endpoints[current];
    } else if (descriptors[at + 1] == 5 && current >= 0) {
      d.Endpoints[current].push_back(descriptors[at + 2]);
    }
    at += length;
  }

  for (const auto& [n, cls] : classes) {
    const std::string name = fmt::format("{}:1.{}", d.PhysicalPath, n);
    const std::string itf = d.SysfsDir + "/" + name;
    makeDir(itf);
    writeFile(itf + "/bInterfaceNumber", fmt::format("{:02x}\n", n));
    writeFile(itf + "/bInterfaceClass", fmt::format("{:02x}\n", cls));
    makeDir(itf + "/power");
    makeLink(itf + "/subsystem", "../../../../../../bus/usb");
    for (std::uint8_t ep : d.Endpoints[n]) makeDir(fmt::format("{}/ep_{:02x}", itf, ep));
    makeLink(child(kSysfsRoot, name), fmt::format("../../..{}", itf.substr(4)));
    // Class 3 is HID. Other interfaces end here, without a driver link or a hidraw node.
    if (cls != 3) continue;
    makeLink(itf + "/driver", "../../../../../../bus/usb/drivers/usbhid");
    // The counters for this name and for hidraw only go up, so a device plugged in again gets new
    // names, and an old hidraw descriptor does not reach it by chance.
    const std::string hid = fmt::format("{}/0003:{:04X}:{:04X}.{:04X}", itf, vid, pid, nextHidSequence_++);
    const int k = nextHidraw_++;
    const std::string node = fmt::format("hidraw{}", k);
    writeFile(hid + "/report_descriptor", d.Model->reportDescriptor(n));
    makeDir(hid + "/power");
    makeLink(hid + "/subsystem", "../../../../../../../bus/hid");
    makeLink(hid + "/driver", "../../../../../../../bus/hid/drivers/hid-generic");
    const std::string hidraw = fmt::format("{}/hidraw/{}", hid, node);
    writeFile(hidraw + "/dev", fmt::format("{}:{}\n", kHidrawMajor, k));
    // Two steps up from hidraw/hidrawN is the HID directory.
    makeLink(hidraw + "/device", "../..");
    makeLink(fmt::format("{}/{}:{}", kDevChar, kHidrawMajor, k), fmt::format("../..{}", hidraw.substr(4)));
    makeCharDevice("/dev/" + node, kHidrawMajor, static_cast<std::uint32_t>(k));
    // deviceOfLocked compares this name with the minor number of an open node, so both must come
    // from the same k.
    d.Hidraw[n] = node;
    d.HidDir[n] = hid;
  }

  // Both numbers are padded to three digits: bus 1, device 7 ends in 001/007.
  d.NodePath = fmt::format("{}/{:03d}/{:03d}", kDeviceRoot, d.Bus, d.DeviceNumber);
  makeCharDevice(d.NodePath, 189, static_cast<std::uint32_t>(minor));
}

// The device's own directory goes as one subtree, but the links and nodes that lie elsewhere have
// to be removed by name. Open descriptors stay open, and their device calls then fail.
void FakeUsbSystem::removeDevice(FakeUsbDevice& d) {
  std::lock_guard lock(mu_);
  removeLocked(d.SysfsDir);
  removeLocked(child(kSysfsRoot, d.PhysicalPath));
  for (const auto& [n, node] : d.Endpoints) removeLocked(child(kSysfsRoot, fmt::format("{}:1.{}", d.PhysicalPath, n)));
  for (const auto& [n, node] : d.Hidraw) {
    removeLocked("/dev/" + node);
    // substr(6) leaves the number: "hidraw12" gives "12".
    removeLocked(fmt::format("{}/{}:{}", kDevChar, kHidrawMajor, node.substr(6)));
  }
  removeLocked(d.NodePath);
  std::erase_if(ready_, [&d](const auto& entry) { return entry.first.first == &d; });
  // Marks the device as unplugged. The object itself stays, so references that a test holds can
  // still be read.
  d.Model = nullptr;
}

FakeUsbDevice& FakeUsbSystem::replug(FakeUsbDevice& device, int newDeviceNumber) {
  std::lock_guard lock(mu_);
  // Read before removeDevice, which clears the model pointer. The same model goes on with its
  // state under a new device object; the one passed in stays unplugged.
  UsbDeviceModel* model = device.Model;
  const std::string path = device.PhysicalPath;
  const int bus = device.Bus;
  removeDevice(device);
  return addDevice(path, *model, bus, newDeviceNumber);
}

}  // namespace sim

#include "sim/usb/fake_usb_system.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint64_t kSysfsDev = 0x16;
constexpr std::uint64_t kDevtmpfsDev = 0x5;
constexpr std::uint64_t kOtherDev = 0x801;
constexpr const char* kHostController = "/sys/devices/pci0000:00/0000:00:14.0";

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

base::Error sysError(int code) { return base::Error(base::SystemText(code), code); }

}  // namespace

FakeUsbSystem::FakeUsbSystem() {
  put("/", Node{});
  makeDir(kSysfsRoot);
  makeDir(kDeviceRoot);
  makeDir(kHostController);
}

// Editing through a linked directory edits its target, as it would on a
// real file system; the last element itself is never followed.
std::string FakeUsbSystem::throughLinks(const std::string& given) const {
  if (given == "/" || given.empty()) return given;
  auto parent = resolve(parentOf(given), true);
  if (!parent) return given;
  return child(*parent, given.substr(given.rfind('/') + 1));
}

FakeUsbSystem::Node& FakeUsbSystem::put(const std::string& given, Node node) {
  const std::string path = throughLinks(given);
  ensureParents(path);
  node.dev = devFor(path);
  node.ino = nextIno_++;
  return nodes_[path] = std::move(node);
}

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

std::uint64_t FakeUsbSystem::devFor(const std::string& path) const {
  if (path.starts_with("/sys/")) return kSysfsDev;
  if (path.starts_with("/dev/")) return kDevtmpfsDev;
  return kOtherDev;
}

void FakeUsbSystem::writeFile(const std::string& path, const Bytes& content) {
  Node n;
  n.kind = Node::Kind::File;
  n.content = content;
  put(path, std::move(n));
}

void FakeUsbSystem::writeFile(const std::string& path, const std::string& content) {
  writeFile(path, bytesOf(content));
}

void FakeUsbSystem::makeDir(const std::string& path) {
  if (auto it = nodes_.find(path); it != nodes_.end() && it->second.kind == Node::Kind::Directory) return;
  put(path, Node{});
}

void FakeUsbSystem::makeLink(const std::string& path, const std::string& target) {
  Node n;
  n.kind = Node::Kind::Symlink;
  n.target = target;
  put(path, std::move(n));
}

void FakeUsbSystem::makeCharDevice(const std::string& path, std::uint32_t major, std::uint32_t minor) {
  Node n;
  n.kind = Node::Kind::CharDevice;
  n.rdev = makedev(major, minor);
  put(path, std::move(n));
}

void FakeUsbSystem::makeFifo(const std::string& path) {
  Node n;
  n.kind = Node::Kind::Fifo;
  put(path, std::move(n));
}

void FakeUsbSystem::remove(const std::string& given) {
  const std::string path = throughLinks(given);
  nodes_.erase(path);
  const std::string prefix = path + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);) {
    it = nodes_.erase(it);
  }
}

bool FakeUsbSystem::exists(const std::string& path) const { return nodes_.count(throughLinks(path)) != 0; }

void FakeUsbSystem::renewInode(const std::string& path) {
  if (auto it = nodes_.find(throughLinks(path)); it != nodes_.end()) it->second.ino = nextIno_++;
}

void FakeUsbSystem::failOp(Op op, const std::string& path, int code) {
  if (code == 0) {
    failures_.erase({op, path});
  } else {
    failures_[{op, path}] = code;
  }
}

int FakeUsbSystem::calls(Op op) const {
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

const FakeUsbSystem::Node* FakeUsbSystem::find(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

struct ::stat FakeUsbSystem::statOf(const Node& node) const {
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
  st.st_dev = static_cast<dev_t>(node.dev);
  st.st_ino = static_cast<ino_t>(node.ino);
  st.st_rdev = node.rdev;
  st.st_nlink = 1;
  st.st_size = static_cast<off_t>(node.kind == Node::Kind::Symlink ? node.target.size() : node.content.size());
  return st;
}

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
      if (++hops > 40) return sysError(ELOOP);
      if (!node->target.empty() && node->target.front() == '/') cur.assign(1, '/');
      std::vector<std::string> target = split(node->target);
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i), target.begin(), target.end());
      continue;
    }
    if (!last && node->kind != Node::Kind::Directory) return sysError(ENOTDIR);
    cur = candidate;
    ++i;
  }
  return cur;
}

base::Result<> FakeUsbSystem::enter(Op op, const std::string& path) {
  ++counts_[op];
  if (beforeCall) beforeCall(op, path);
  if (auto it = failures_.find({op, path}); it != failures_.end()) return sysError(it->second);
  return {};
}

base::Result<std::vector<usb::DirEntry>> FakeUsbSystem::readDir(const std::string& path) {
  auto fail = [&](int code) { return base::Error::FromErrno("open", path, code); };
  if (auto r = enter(Op::ReadDir, path); !r) return fail(r.error().SysCode());
  auto real = resolve(path, true);
  if (!real) return fail(real.error().SysCode());
  if (find(*real)->kind != Node::Kind::Directory) return fail(ENOTDIR);
  std::vector<usb::DirEntry> entries;
  const std::string prefix = *real == "/" ? "/" : *real + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    std::string name = it->first.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) continue;
    const auto type = static_cast<std::uint32_t>(statOf(it->second).st_mode & S_IFMT);
    entries.push_back(usb::DirEntry{std::move(name), type == S_IFDIR, type});
  }
  return entries;  // the map keeps them in name order
}

base::Result<int> FakeUsbSystem::openFile(const std::string& path, int flags) {
  auto fail = [&](int code) { return base::Error::FromErrno("open", path, code); };
  if (auto r = enter(Op::Open, path); !r) return fail(r.error().SysCode());
  auto real = resolve(path, (flags & O_NOFOLLOW) == 0);
  if (!real) return fail(real.error().SysCode());
  const Node* node = find(*real);
  if (node->kind == Node::Kind::Symlink) return fail(ELOOP);
  const int fd = nextFd_++;
  files_[fd] = OpenFile{path, *node, 0};
  return fd;
}

FakeUsbDevice* FakeUsbSystem::deviceOf(int fd, int* interfaceNumber) {
  auto it = files_.find(fd);
  if (it == files_.end() || it->second.node.kind != Node::Kind::CharDevice) return nullptr;
  const dev_t rdev = it->second.node.rdev;
  for (auto& d : devices_) {
    if (!d->Model) continue;  // unplugged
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

base::Result<int> FakeUsbSystem::device(Op op, int fd, FakeUsbDevice** dev, int* interfaceNumber) {
  auto it = files_.find(fd);
  if (it == files_.end()) return sysError(EBADF);
  if (auto r = enter(op, it->second.path); !r) return r.error();
  *dev = deviceOf(fd, interfaceNumber);
  if (!*dev) return sysError(ENODEV);
  return 0;
}

usb::probeOps FakeUsbSystem::ops() {
  usb::attributeFileOps files;
  files.open = [this](const std::string& path, int flags) { return openFile(path, flags); };
  files.fstat = [this](int fd, struct ::stat& out) -> base::Result<> {
    auto it = files_.find(fd);
    if (it == files_.end()) return base::Error::FromErrno("fstat", EBADF);
    if (auto r = enter(Op::Fstat, it->second.path); !r) return base::Error::FromErrno("fstat", r.error().SysCode());
    out = statOf(it->second.node);
    return {};
  };
  files.read = [this](int fd, std::span<std::uint8_t> buffer) -> base::Result<std::size_t> {
    auto it = files_.find(fd);
    if (it == files_.end()) return base::Error::FromErrno("read", EBADF);
    if (auto r = enter(Op::Read, it->second.path); !r) return base::Error::FromErrno("read", r.error().SysCode());
    OpenFile& f = it->second;
    if (f.node.kind == Node::Kind::Directory) return base::Error::FromErrno("read", EISDIR);
    const std::size_t n = std::min(buffer.size(), f.node.content.size() - std::min(f.offset, f.node.content.size()));
    std::copy_n(f.node.content.begin() + static_cast<std::ptrdiff_t>(f.offset), n, buffer.begin());
    f.offset += n;
    return n;
  };
  files.close = [this](int fd) -> base::Result<> {
    auto it = files_.find(fd);
    if (it == files_.end()) return base::Error::FromErrno("close", EBADF);
    const std::string path = it->second.path;
    files_.erase(it);  // released even when the close reports an error
    std::erase_if(locks_, [fd](const auto& lock) { return lock.second == fd; });
    if (auto r = enter(Op::Close, path); !r) return base::Error::FromErrno("close", r.error().SysCode());
    return {};
  };

  usb::probeOps ops;
  ops.readDir = [this](const std::string& path) { return readDir(path); };
  ops.readProbeFile = [files](const std::string& path, int limit) { return usb::boundedRead(files, path, limit); };
  ops.evalSymlinks = [this](const std::string& path) -> base::Result<std::string> {
    if (auto r = enter(Op::EvalSymlinks, path); !r) return base::Error::FromErrno("lstat", path, r.error().SysCode());
    auto real = resolve(path, true);
    if (!real) return base::Error::FromErrno("lstat", path, real.error().SysCode());
    return *real;
  };
  ops.stat = [this](const std::string& path) -> base::Result<usb::FileInfo> {
    if (auto r = enter(Op::Stat, path); !r) return base::Error::FromErrno("stat", path, r.error().SysCode());
    auto real = resolve(path, true);
    if (!real) return base::Error::FromErrno("stat", path, real.error().SysCode());
    return usb::FileInfo{statOf(*find(*real))};
  };
  ops.lstat = [this](const std::string& path, struct ::stat& out) -> base::Result<> {
    if (auto r = enter(Op::Lstat, path); !r) return base::Error::FromErrno("lstat", path, r.error().SysCode());
    auto real = resolve(path, false);
    if (!real) return base::Error::FromErrno("lstat", path, real.error().SysCode());
    out = statOf(*find(*real));
    return {};
  };
  ops.open = [this](const std::string& path, int flags, mode_t) { return openFile(path, flags); };
  ops.fstat = files.fstat;
  ops.close = files.close;

  ops.controlIN = [this](int fd, unsigned long request, usb::usbControlTransfer* t) -> base::Result<int> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::ControlIN, fd, &dev, &itf); !r) return r.error();
    if (!t) return sysError(EFAULT);
    if (request != USBDEVFS_CONTROL || itf != -1) return sysError(ENOTTY);
    SetupPacket setup{t->bRequestType, t->bRequest, t->wValue, t->wIndex, t->wLength};
    dev->Calls.push_back(fmt::format("control {:#04x} {} {:#06x} {}", t->bRequestType, t->bRequest, t->wValue,
                                     t->wIndex));
    Bytes outData;
    const bool in = (t->bRequestType & 0x80) != 0;
    if (!in && t->data) {
      auto* p = static_cast<const std::uint8_t*>(t->data);
      outData.assign(p, p + t->wLength);
    }
    ControlReply reply = dev->Model->control(setup, outData);
    if (reply.stall) return sysError(EPIPE);
    if (!in) return static_cast<int>(t->wLength);
    const std::size_t n = std::min<std::size_t>(reply.data.size(), t->wLength);
    if (n > 0 && t->data) std::memcpy(t->data, reply.data.data(), n);
    return static_cast<int>(n);
  };
  ops.claimUSBInterface = [this](int fd, int n) -> base::Result<> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::ClaimInterface, fd, &dev, &itf); !r) return r.error();
    dev->Calls.push_back(fmt::format("claim {}", n));
    // A kernel driver still bound keeps the interface busy.
    if (dev->Claimed.count(n) || !dev->Detached.count(n)) return sysError(EBUSY);
    dev->Claimed.insert(n);
    return {};
  };
  ops.releaseUSBInterface = [this](int fd, int n) -> base::Result<> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::ReleaseInterface, fd, &dev, &itf); !r) return r.error();
    dev->Calls.push_back(fmt::format("release {}", n));
    if (!dev->Claimed.erase(n)) return sysError(EINVAL);
    return {};
  };
  ops.detachUSBDriver = [this](int fd, int n) -> base::Result<> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::DetachDriver, fd, &dev, &itf); !r) return r.error();
    dev->Calls.push_back(fmt::format("detach {}", n));
    if (!dev->Detached.insert(n).second) return sysError(ENODATA);
    return {};
  };
  ops.attachUSBDriver = [this](int fd, int n) -> base::Result<> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::AttachDriver, fd, &dev, &itf); !r) return r.error();
    dev->Calls.push_back(fmt::format("attach {}", n));
    if (dev->Claimed.count(n) || !dev->Detached.count(n)) return sysError(EBUSY);
    dev->Detached.erase(n);
    return {};
  };
  ops.writeBulkOut = [this](int fd, usb::usbBulkTransfer* t) -> base::Result<int> {
    FakeUsbDevice* dev = nullptr;
    int itf = 0;
    if (auto r = device(Op::WriteBulkOut, fd, &dev, &itf); !r) return r.error();
    if (!t || !t->data) return sysError(EFAULT);
    dev->Calls.push_back(fmt::format("bulk {:#04x}", t->ep));
    auto* p = static_cast<const std::uint8_t*>(t->data);
    if (!dev->Model->out(static_cast<std::uint8_t>(t->ep), Bytes(p, p + t->len))) return sysError(EPIPE);
    return static_cast<int>(t->len);
  };
  ops.writeHidrawReport = [this](int fd, std::span<const std::uint8_t> report) -> base::Result<int> {
    FakeUsbDevice* dev = nullptr;
    int itf = -1;
    if (auto r = device(Op::WriteHidraw, fd, &dev, &itf); !r) return r.error();
    if (itf < 0) return sysError(EINVAL);
    dev->Calls.push_back(fmt::format("hidraw write {}", itf));
    Bytes data(report.begin(), report.end());
    for (std::uint8_t ep : dev->Endpoints[itf]) {
      if (ep & 0x80) continue;
      if (!dev->Model->out(ep, data)) return sysError(EPIPE);
      return static_cast<int>(data.size());
    }
    // Without an interrupt OUT endpoint hidraw sends SET_REPORT (output).
    const std::uint8_t id = data.empty() ? 0 : data[0];
    SetupPacket setup{0x21, 9, static_cast<std::uint16_t>(0x0200 | id), static_cast<std::uint16_t>(itf),
                      static_cast<std::uint16_t>(data.size())};
    if (dev->Model->control(setup, data).stall) return sysError(EPIPE);
    return static_cast<int>(data.size());
  };
  ops.readHidrawReport = [this](int fd, std::span<std::uint8_t> buffer, int timeout) -> base::Result<int> {
    FakeUsbDevice* dev = nullptr;
    int itf = -1;
    if (auto r = device(Op::ReadHidraw, fd, &dev, &itf); !r) return r.error();
    if (itf < 0) return sysError(EINVAL);
    for (std::uint8_t ep : dev->Endpoints[itf]) {
      if (!(ep & 0x80)) continue;
      if (auto report = dev->Model->in(ep)) {
        const std::size_t n = std::min(buffer.size(), report->size());
        std::copy_n(report->begin(), n, buffer.begin());
        return static_cast<int>(n);
      }
    }
    // A silent device: the poll ran out.
    advance(std::chrono::milliseconds(timeout));
    return base::Error("i/o timeout", ETIMEDOUT);
  };

  ops.access = [this](const std::string& path, int) -> base::Result<> {
    if (auto r = enter(Op::Access, path); !r) return base::Error::FromErrno("access", path, r.error().SysCode());
    if (!resolve(path, true)) return base::Error::FromErrno("access", path, ENOENT);
    return {};
  };
  ops.flock = [this](int fd, int operation) -> base::Result<> {
    auto it = files_.find(fd);
    if (it == files_.end()) return sysError(EBADF);
    if (auto r = enter(Op::Flock, it->second.path); !r) return r.error();
    const std::pair<std::uint64_t, std::uint64_t> key{it->second.node.dev, it->second.node.ino};
    if (operation & LOCK_UN) {
      if (auto held = locks_.find(key); held != locks_.end() && held->second == fd) locks_.erase(held);
      return {};
    }
    if (!(operation & LOCK_EX)) return sysError(EINVAL);
    if (auto held = locks_.find(key); held != locks_.end() && held->second != fd) {
      if (operation & LOCK_NB) return sysError(EWOULDBLOCK);
      // A blocking lock would wait for ever in a single-threaded test.
      return sysError(EDEADLK);
    }
    locks_[key] = fd;
    return {};
  };
  ops.sleep = [this](std::chrono::nanoseconds duration) {
    sleeps_.push_back(duration);
    advance(duration);
  };
  ops.now = [this] { return now_; };
  return ops;
}

int FakeUsbSystem::holdLock(const std::string& path) {
  auto fd = openFile(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return -1;
  const OpenFile& f = files_.at(*fd);
  locks_[{f.node.dev, f.node.ino}] = *fd;
  return *fd;
}

void FakeUsbSystem::closeHeld(int fd) {
  files_.erase(fd);
  std::erase_if(locks_, [fd](const auto& lock) { return lock.second == fd; });
}

FakeUsbDevice& FakeUsbSystem::addDevice(const std::string& physicalPath, UsbDeviceModel& model, int bus,
                                        int deviceNumber) {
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
  if (!exists(hub)) {
    makeDir(hub);
    writeFile(hub + "/busnum", fmt::format("{}\n", d.Bus));
    makeLink(child(kSysfsRoot, hubName), fmt::format("../../..{}", hub.substr(4)));
  }
  d.SysfsDir = hub + "/" + d.PhysicalPath;
  const Bytes descriptors = d.Model->descriptors();
  const int minor = (d.Bus - 1) * 128 + (d.DeviceNumber - 1);
  makeDir(d.SysfsDir);
  writeFile(d.SysfsDir + "/descriptors", descriptors);
  writeFile(d.SysfsDir + "/busnum", fmt::format("{}\n", d.Bus));
  writeFile(d.SysfsDir + "/devnum", fmt::format("{}\n", d.DeviceNumber));
  writeFile(d.SysfsDir + "/dev", fmt::format("189:{}\n", minor));
  if (auto product = d.Model->product()) writeFile(d.SysfsDir + "/product", fmt::format("{}\n", *product));
  makeDir(d.SysfsDir + "/power");
  makeLink(d.SysfsDir + "/subsystem", "../../../../../bus/usb");
  makeLink(d.SysfsDir + "/driver", "../../../../../bus/usb/drivers/usb");
  makeLink(child(kSysfsRoot, d.PhysicalPath), fmt::format("../../..{}", d.SysfsDir.substr(4)));

  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  if (descriptors.size() >= 12) {
    vid = static_cast<std::uint16_t>(descriptors[8] | (descriptors[9] << 8));
    pid = static_cast<std::uint16_t>(descriptors[10] | (descriptors[11] << 8));
  }
  // Interfaces and endpoints as the kernel finds them in the configuration;
  // a bent descriptor set still gets whatever interfaces it names.
  std::map<int, int> classes;
  int current = -1;
  for (std::size_t at = 18; at + 1 < descriptors.size();) {
    const std::size_t length = descriptors[at];
    if (length < 2 || at + length > descriptors.size()) break;
    if (descriptors[at + 1] == 4 && length >= 6) {
      current = descriptors[at + 2];
      classes[current] = descriptors[at + 5];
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
    if (cls != 3) continue;
    makeLink(itf + "/driver", "../../../../../../bus/usb/drivers/usbhid");
    const std::string hid = fmt::format("{}/0003:{:04X}:{:04X}.{:04X}", itf, vid, pid, nextHidSequence_++);
    const int k = nextHidraw_++;
    const std::string node = fmt::format("hidraw{}", k);
    writeFile(hid + "/report_descriptor", d.Model->reportDescriptor(n));
    makeDir(hid + "/power");
    makeLink(hid + "/subsystem", "../../../../../../../bus/hid");
    makeLink(hid + "/driver", "../../../../../../../bus/hid/drivers/hid-generic");
    writeFile(fmt::format("{}/hidraw/{}/dev", hid, node), fmt::format("{}:{}\n", kHidrawMajor, k));
    makeCharDevice("/dev/" + node, kHidrawMajor, static_cast<std::uint32_t>(k));
    d.Hidraw[n] = node;
  }

  d.NodePath = fmt::format("{}/{:03d}/{:03d}", kDeviceRoot, d.Bus, d.DeviceNumber);
  makeCharDevice(d.NodePath, 189, static_cast<std::uint32_t>(minor));
}

void FakeUsbSystem::removeDevice(FakeUsbDevice& d) {
  remove(d.SysfsDir);
  remove(child(kSysfsRoot, d.PhysicalPath));
  for (const auto& [n, node] : d.Endpoints) remove(child(kSysfsRoot, fmt::format("{}:1.{}", d.PhysicalPath, n)));
  for (const auto& [n, node] : d.Hidraw) remove("/dev/" + node);
  remove(d.NodePath);
  d.Model = nullptr;
}

FakeUsbDevice& FakeUsbSystem::replug(FakeUsbDevice& device, int newDeviceNumber) {
  UsbDeviceModel* model = device.Model;
  const std::string path = device.PhysicalPath;
  const int bus = device.Bus;
  removeDevice(device);
  return addDevice(path, *model, bus, newDeviceNumber);
}

}  // namespace sim

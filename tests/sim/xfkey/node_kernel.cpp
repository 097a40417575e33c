/*
 * Plays the kernel's part for hidraw nodes inside the test process. The constructor fills a table
 * of call hooks that share one state: open hands out invented descriptors for paths registered
 * with addNode, and write, select and read on them talk to the pad behind the path. Path lookups
 * go to the real files of the test tree. Each hook takes the state's mutex and enters the fault
 * log before doing its work. Calls from the caller's thread first wait for duplicated descriptors
 * to be closed, which keeps the log in a repeatable order.
 */
#include "sim/xfkey/node_kernel.h"

#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"

namespace sim {

namespace {

// Descriptors count up from here and are never reused. The select hook looks them up in an fd_set,
// so they must stay below FD_SETSIZE: with 1024, that leaves 524 for one kernel, duplicates
// included.
constexpr int kFirstFd = 500;
// An unused character major, so that no real driver stands behind a node.
constexpr unsigned kNodeMajor = 240;

// Sets errno and returns -1 as a system call does, so a hook can fail in one statement.
int fail(int code) {
  errno = code;
  return -1;
}

int codeOf(Fault fault) { return errnoOf(fault); }

// The faults of the ioctls that answer with a record.
std::string ioctlName(unsigned long request) {
  if (request == HIDIOCGRAWINFO) return "ioctl HIDIOCGRAWINFO";
  if (request == HIDIOCGRDESCSIZE) return "ioctl HIDIOCGRDESCSIZE";
  if (request == HIDIOCGRDESC) return "ioctl HIDIOCGRDESC";
  return fmt::format("ioctl {:#x}", request);
}

}  // namespace

XfkeyTreeOptions kernelNodeOptions(int n) {
  XfkeyTreeOptions options;
  // The node's number becomes the minor, so node 2 is device 240:2 and nodes with different
  // numbers have different device numbers.
  options.charDevice = ::makedev(kNodeMajor, static_cast<unsigned>(n));
  return options;
}

// The hooks share ownership of this, so copies of them keep working after the kernel object is
// gone. The log and the pads are plain pointers and must outlive any use of the hooks. The mutex
// guards the maps, the descriptor counter and the calls into the log.
struct XfkeyNodeKernel::state {
  // One open descriptor, not one device: several can share a path and a pad.
  struct node {
    std::string path;
    XfkeyPad* pad = nullptr;
    bool duplicate = false;
  };

  FaultLog* log = nullptr;
  std::string treeRoot;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, XfkeyPad*> pads;
  std::map<int, node> open;
  // The descriptor holding each node's lock; -1 for another program.
  std::map<std::string, int> locks;
  int nextFd = kFirstFd;

  // A path as the log shows it: the same in every run, whatever temporary
  // directory the tree lives in.
  std::string shown(const std::string& path) const {
    return path.starts_with(treeRoot) ? "<tree>" + path.substr(treeRoot.size()) : path;
  }
  // Call with the mutex held.
  int duplicates() const {
    return static_cast<int>(std::count_if(open.begin(), open.end(), [](const auto& e) { return e.second.duplicate; }));
  }
  // Calls on the caller's thread come after the write task of the exchange
  // before them has finished: the log stays in one order.
  void settle(std::unique_lock<std::mutex>& lock) {
    // Waiting releases the mutex, which lets the other thread's close get in. After five seconds
    // the call goes on regardless, so a duplicate that is never closed slows a test but does not
    // hang it.
    cv.wait_for(lock, std::chrono::seconds(5), [this] { return duplicates() == 0; });
  }
  std::optional<Fault> enter(std::unique_lock<std::mutex>& lock, std::string name, std::string detail, CallRole role,
                             std::vector<Fault> ways, bool onCaller = true) {
    // Writes and closes of a duplicate pass false for onCaller. They happen while that duplicate
    // is still open, so settling first would make them wait for themselves.
    if (onCaller) settle(lock);
    return log->enter(std::move(name), std::move(detail), role, std::move(ways));
  }
  int failed(Fault fault) {
    log->failed();
    return fail(codeOf(fault));
  }
  node* find(int fd) {
    auto it = open.find(fd);
    return it == open.end() ? nullptr : &it->second;
  }
};

XfkeyNodeKernel::XfkeyNodeKernel(const XfkeyTree& tree, FaultLog& log) : state_(std::make_shared<state>()) {
  state_->log = &log;
  state_->treeRoot = tree.root();
  roots_.sysfs = tree.sysfsRoot();
  roots_.dev = tree.devRoot();
  roots_.devChar = tree.devCharRoot();
  xfkey::hidrawCalls& c = roots_.calls;
  std::shared_ptr<state> s = state_;

  c.revalidate = [s](const std::string& sysfs, const std::string& dev, const xfkey::Candidate& candidate) {
    {
      std::unique_lock lock(s->mu);
      if (auto fault = s->enter(lock, "revalidate", candidate.PhysicalPath, CallRole::Other, failOnly())) {
        s->log->failed();
        return base::Result<xfkey::Candidate>(base::Error::FromErrno("injected", codeOf(*fault)));
      }
    }
    // The real check runs without the mutex, so other threads' calls are not held up by its file
    // work. The lock is taken again only to note a failure.
    auto fresh = xfkey::revalidateCandidateAt(sysfs, dev, candidate);
    if (!fresh) {
      std::lock_guard lock(s->mu);
      s->log->failed();
    }
    return fresh;
  };
  c.matchChildren = [s](const std::string& directory, std::string_view rest) {
    {
      std::unique_lock lock(s->mu);
      if (s->enter(lock, "matchChildren", std::string(rest), CallRole::Other, failOnly())) {
        s->log->failed();
        // This call has no way to return an error, so an injected failure looks like a directory
        // without matches.
        return std::vector<std::string>{};
      }
    }
    return xfkey::matchChildren(directory, rest);
  };
  c.lstat = [s](const std::string& path, struct stat* out) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "lstat", s->shown(path), CallRole::Other, lookFaults());
    if (fault == Fault::Error) return s->failed(*fault);
    if (::lstat(path.c_str(), out) != 0) return -1;
    // Any fault other than Error lets the lookup succeed but changes the inode number, as if
    // another file had taken the path.
    if (fault) ++out->st_ino;
    return 0;
  };
  c.realpath = [s](const std::string& path) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "realpath", s->shown(path), CallRole::Other, lookFaults());
    if (fault == Fault::Error) {
      s->failed(*fault);
      return std::string();
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
    // Failure is an empty string here, while the other fault yields a path that differs from the
    // true one by a trailing "x".
    return std::string(resolved) + (fault ? "x" : "");
  };
  c.open = [s](const std::string& path, int) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "open", s->shown(path), CallRole::Open, failOnly());
    if (fault) return s->failed(*fault);
    auto pad = s->pads.find(path);
    // Nothing is opened on disk and the flags are ignored. The path must match the one given to
    // addNode exactly.
    if (pad == s->pads.end()) return fail(ENXIO);
    const int fd = s->nextFd++;
    s->open[fd] = {path, pad->second, false};
    return fd;
  };
  c.close = [s](int fd) {
    std::unique_lock lock(s->mu);
    // The descriptor is looked up before the log is entered, because being a duplicate decides
    // both the logged name and whether the call may wait.
    state::node* n = s->find(fd);
    const bool duplicate = n && n->duplicate;
    auto fault = s->enter(lock, duplicate ? "close duplicate" : "close", fmt::format("fd {}", fd), CallRole::Close,
                          failOnly(), !duplicate);
    if (!n) return fail(EBADF);
    // Only the descriptor that took the lock gives it up by closing. If 500 holds it and its
    // duplicate 501 is closed, the lock stays.
    if (auto held = s->locks.find(n->path); !duplicate && held != s->locks.end() && held->second == fd) {
      s->locks.erase(held);
    }
    s->open.erase(fd);
    s->cv.notify_all();
    // A fault is reported only after the descriptor is gone, so an injected close error leaves
    // nothing open.
    return fault ? s->failed(*fault) : 0;
  };
  c.fstat = [s](int fd, struct stat* out) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "fstat", fmt::format("fd {}", fd), CallRole::Other, lookFaults());
    if (fault == Fault::Error) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    // The descriptor is unknown to the real kernel, so its path is examined instead. A file
    // replaced in the tree therefore shows up here at once.
    if (::stat(n->path.c_str(), out) != 0) return -1;
    if (fault) ++out->st_ino;
    return 0;
  };
  c.ioctl = [s](int fd, unsigned long request, void* argument) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, ioctlName(request), fmt::format("fd {}", fd), CallRole::Other, lookFaults());
    if (fault == Fault::Error) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    const Bytes descriptor = n->pad->reportDescriptor(3);
    if (request == HIDIOCGRAWINFO) {
      auto* info = static_cast<hidraw_devinfo*>(argument);
      info->bustype = BUS_USB;
      // The record's fields are signed 16-bit, so 0xaf88 is stored as -20600. A reader must
      // convert it back to unsigned before comparing. A fault changes the product number by one.
      info->vendor = static_cast<__s16>(0xaf88);
      info->product = static_cast<__s16>(fault ? 0x6689 : 0x6688);
      return 0;
    }
    if (request == HIDIOCGRDESCSIZE) {
      *static_cast<int*>(argument) = static_cast<int>(descriptor.size()) + (fault ? 1 : 0);
      return 0;
    }
    if (request == HIDIOCGRDESC) {
      auto* d = static_cast<hidraw_report_descriptor*>(argument);
      if (d->size > HID_MAX_DESCRIPTOR_SIZE) return fail(EINVAL);
      // The caller states how many bytes it wants in size; the copy is limited to that and to what
      // the descriptor has.
      const std::size_t count = std::min<std::size_t>(d->size, descriptor.size());
      std::memcpy(d->value, descriptor.data(), count);
      if (fault && count > 0) d->value[0] ^= 0x01;
      return 0;
    }
    return fail(ENOTTY);
  };
  c.duplicate = [s](int fd) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "duplicate", fmt::format("fd {}", fd), CallRole::Other, failOnly());
    if (fault) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    const int copy = s->nextFd++;
    // The copy shares path and pad but is marked, which is what settle waits on.
    s->open[copy] = {n->path, n->pad, true};
    return copy;
  };
  c.write = [s](int fd, const void* data, std::size_t size) -> ssize_t {
    std::unique_lock lock(s->mu);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A write or commit packet changes the pad; the queries only ask.
    const bool changes = size > 2 && bytes[1] == 0xaf && (bytes[2] == 0x02 || bytes[2] == 0x04);
    // The first five bytes identify the packet in the log. The role follows its content: 00 af 02
    // is a Submit, 00 af 01 an Exchange.
    auto fault = s->enter(lock, "write", fmt::format("{}", base::HexEncode(std::span(bytes, std::min<std::size_t>(size, 5)))),
                          changes ? CallRole::Submit : CallRole::Exchange,
                          {Fault::Error, Fault::Timeout, Fault::Short, Fault::ErrorThenClose}, false);
    // Returning here means the pad never sees the report, unlike a short write below.
    if (fault && failsCall(*fault)) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    // A report without a number goes to the device without its leading zero.
    Bytes report(bytes + (size > 0 ? 1 : 0), bytes + size);
    if (!n->pad->out(kXfkeyOutEndpoint, report)) return fail(EPIPE);
    const std::size_t taken = std::min(n->pad->lastTransfer().accepted, size);
    // A fault that gets this far only lowers the count, since the pad has already been given the
    // whole report.
    return static_cast<ssize_t>(fault ? taken - 1 : taken);
  };
  // Never waits and ignores the time limit: with no reply pending it returns 0 at once, as an
  // expired select would. As with the real call, descriptors that are not ready are cleared from
  // the set.
  c.select = [s](int nfds, fd_set* readable, struct timeval*) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "select", fmt::format("{} descriptors", nfds), CallRole::Exchange,
                          {Fault::Error, Fault::Timeout});
    if (fault == Fault::Error) return s->failed(*fault);
    int ready = 0;
    for (int fd = 0; fd < nfds; ++fd) {
      if (!FD_ISSET(fd, readable)) continue;
      state::node* n = s->find(fd);
      // An injected timeout clears every requested descriptor, even one whose reply is waiting in
      // the pad.
      if (fault || !n || !n->pad->replyPending()) {
        FD_CLR(fd, readable);
      } else {
        ++ready;
      }
    }
    if (fault) s->log->failed();
    return ready;
  };
  c.flock = [s](int fd, int operation) {
    std::unique_lock lock(s->mu);
    auto fault = s->enter(lock, "flock", fmt::format("fd {} {}", fd, operation),
                          (operation & LOCK_UN) ? CallRole::Unlock : CallRole::Lock, lockFaults());
    if (fault) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    if (operation & LOCK_UN) {
      // Unlocking through a descriptor that does not hold the lock succeeds and changes nothing.
      if (auto held = s->locks.find(n->path); held != s->locks.end() && held->second == fd) s->locks.erase(held);
      return 0;
    }
    if (!(operation & LOCK_EX)) return fail(EINVAL);
    if (auto held = s->locks.find(n->path); held != s->locks.end() && held->second != fd) {
      // A blocking request fails with EDEADLK instead of waiting, because waiting here would keep
      // the mutex and stop the holder from unlocking. The current holder may lock again.
      return fail((operation & LOCK_NB) ? EWOULDBLOCK : EDEADLK);
    }
    s->locks[n->path] = fd;
    return 0;
  };
  c.read = [s](int fd, void* data, std::size_t size) -> ssize_t {
    std::unique_lock lock(s->mu);
    // The transport reads again after EINTR itself, so that is no fault
    // of a read here.
    auto fault = s->enter(lock, "read", fmt::format("fd {}", fd), CallRole::Exchange,
                          {Fault::Error, Fault::Timeout, Fault::Short, Fault::WrongReply, Fault::Empty,
                           Fault::WrongCommand, Fault::ErrorThenClose});
    if (fault && failsCall(*fault)) return s->failed(*fault);
    state::node* n = s->find(fd);
    if (!n) return fail(EBADF);
    std::optional<Bytes> report = n->pad->in(kXfkeyInEndpoint);
    if (!report) return fail(EAGAIN);
    std::size_t count = std::min(size, report->size());
    std::memcpy(data, report->data(), count);
    if (fault == Fault::Short && count > 0) --count;
    // Offsets are one higher than a reply's first byte, and each flip needs a count that covers
    // its byte. Short turns a count of 6 into 5; Empty returns 0 although the data has been
    // copied.
    if (fault == Fault::WrongReply && count > 1) static_cast<std::uint8_t*>(data)[1] ^= 0x01;
    if (fault == Fault::WrongCommand && count > 2) static_cast<std::uint8_t*>(data)[2] ^= 0x01;
    if (fault == Fault::Empty) count = 0;
    return static_cast<ssize_t>(count);
  };
}

void XfkeyNodeKernel::addNode(const std::string& nodePath, XfkeyPad& pad) {
  std::lock_guard lock(state_->mu);
  // The pad is borrowed. Registering a path again affects later opens only; descriptors already
  // open keep their pad.
  state_->pads[nodePath] = &pad;
}

xfkey::systemRoots XfkeyNodeKernel::roots() const { return roots_; }

void XfkeyNodeKernel::holdLock(const std::string& nodePath) {
  std::lock_guard lock(state_->mu);
  // No descriptor is -1, so neither an unlock nor a close can release this lock.
  state_->locks[nodePath] = -1;
}

void XfkeyNodeKernel::settle() const {
  std::unique_lock lock(state_->mu);
  state_->settle(lock);
}

int XfkeyNodeKernel::openDescriptors() const {
  std::lock_guard lock(state_->mu);
  // Duplicates count too, so call settle first when a background write may still be running.
  return static_cast<int>(state_->open.size());
}

}  // namespace sim

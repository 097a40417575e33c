// An in-memory sysfs and /dev behind usb::probeOps, laid out as Linux lays
// them out, with USB device models plugged into it:
//
//   /sys/bus/usb/devices/1-2        -> ../../../devices/pci0000:00/0000:00:14.0/usb1/1-2
//   .../usb1/1-2/{descriptors,busnum,devnum,dev,product}
//   .../usb1/1-2/1-2:1.0/0003:1189:8890.0001/{report_descriptor,hidraw/hidraw0/dev}
//   /dev/bus/usb/001/007            character device 189:6
//   /dev/hidraw0                    character device 243:0
//
//   sim::FakeUsbSystem sys;
//   sim::Ch578890Pad pad;
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   usb::probeOps ops = sys.ops();
//
// The device operations of the record (control, bulk, claim and the hidraw
// reads and writes) reach the plugged-in model through the node a
// descriptor was opened on; a family's simulator may wrap or replace them.
// Failure knobs: failing an operation on one path, a hook before every
// call (to swap a node between two looks), replugging a device.
//
// flock keeps the kernel's rule: an exclusive lock on a node that another
// open descriptor holds fails with EWOULDBLOCK; closing releases it. The
// clock is virtual: sleep advances now, and so does a hidraw read that
// waits out its timeout on a silent device.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "sim/models/usb_model.h"
#include "usb/probe_ops.h"

namespace sim {

inline constexpr const char* kSysfsRoot = "/sys/bus/usb/devices";
inline constexpr const char* kDeviceRoot = "/dev/bus/usb";
inline constexpr std::uint32_t kHidrawMajor = 243;

enum class Op {
  ReadDir,
  EvalSymlinks,
  Stat,
  Lstat,
  Open,
  Fstat,
  Close,
  Read,  // the reads inside readProbeFile
  ControlIN,
  ClaimInterface,
  ReleaseInterface,
  DetachDriver,
  AttachDriver,
  WriteBulkOut,
  WriteHidraw,
  ReadHidraw,
  Access,
  Flock,  // names the path the descriptor was opened on
};

// One plugged-in device and what the host did to it.
struct FakeUsbDevice {
  std::string PhysicalPath;
  int Bus = 0;
  int DeviceNumber = 0;
  UsbDeviceModel* Model = nullptr;  // nullptr once unplugged
  std::string SysfsDir;  // the real (resolved) directory
  std::string NodePath;  // /dev/bus/usb/BBB/DDD
  // Interface number -> hidraw node name (hidraw0, ...), HID interfaces only.
  std::map<int, std::string> Hidraw;
  // Interface number -> endpoint addresses in descriptor order.
  std::map<int, std::vector<std::uint8_t>> Endpoints;

  // usbfs interface state.
  std::set<int> Claimed;
  std::set<int> Detached;
  // Every device call in order, such as "claim 1", "detach 1", "bulk 0x02".
  std::vector<std::string> Calls;
};

class FakeUsbSystem {
 public:
  FakeUsbSystem();

  // Plugs a model in at physicalPath (bus and ports, such as 1-2 or 3-1.4):
  // its sysfs tree, its usbfs node and a hidraw node per HID interface.
  FakeUsbDevice& addDevice(const std::string& physicalPath, UsbDeviceModel& model, int bus, int deviceNumber);
  // Unplugs it: its sysfs tree and nodes disappear.
  void removeDevice(FakeUsbDevice& device);
  // Unplug and plug into the same port again: a new device number, new
  // sysfs inodes, new nodes. The returned record is the new one.
  FakeUsbDevice& replug(FakeUsbDevice& device, int newDeviceNumber);

  usb::probeOps ops();

  // The file system itself. Paths are absolute; parents are created.
  void writeFile(const std::string& path, const Bytes& content);
  void writeFile(const std::string& path, const std::string& content);
  void makeDir(const std::string& path);
  void makeLink(const std::string& path, const std::string& target);
  void makeCharDevice(const std::string& path, std::uint32_t major, std::uint32_t minor);
  void makeFifo(const std::string& path);
  // Removes path and everything below it.
  void remove(const std::string& path);
  bool exists(const std::string& path) const;
  // The same kind and content under a new inode, as a delete and re-create
  // by another program leaves it.
  void renewInode(const std::string& path);

  // Every later call of op on exactly this path fails with the errno
  // (0 clears it). Close and the device operations name the node path the
  // descriptor was opened on.
  void failOp(Op op, const std::string& path, int code);
  // Runs before every operation, with the path it is about to touch.
  std::function<void(Op op, const std::string& path)> beforeCall;

  // What is open: a leak check for "closed on every way out".
  int openDescriptors() const { return static_cast<int>(files_.size()); }
  // The device a descriptor reaches, and the interface for a hidraw node
  // (-1 for a usbfs node); nullptr when it reaches none.
  FakeUsbDevice* deviceOf(int fd, int* interfaceNumber = nullptr);
  // How many times op was called, on any path.
  int calls(Op op) const;

  // Opens path and locks it exclusively, as another program holding the
  // node would; the descriptor stays open until closeHeld or the end.
  int holdLock(const std::string& path);
  void closeHeld(int fd);

  // The virtual clock.
  usb::Clock::time_point now() const { return now_; }
  void advance(std::chrono::nanoseconds duration) { now_ += duration; }
  // Every sleep asked for, in order.
  const std::vector<std::chrono::nanoseconds>& sleeps() const { return sleeps_; }

 private:
  struct Node {
    enum class Kind { Directory, File, Symlink, CharDevice, Fifo } kind = Kind::Directory;
    Bytes content;
    std::string target;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    dev_t rdev = 0;
  };
  struct OpenFile {
    std::string path;
    Node node;  // as it was when opened
    std::size_t offset = 0;
  };

  Node& put(const std::string& path, Node node);
  std::string throughLinks(const std::string& path) const;
  void ensureParents(const std::string& path);
  std::uint64_t devFor(const std::string& path) const;
  struct ::stat statOf(const Node& node) const;
  // Resolves every link on the way; followLast also the last element.
  base::Result<std::string> resolve(const std::string& path, bool followLast) const;
  base::Result<> enter(Op op, const std::string& path);
  const Node* find(const std::string& path) const;
  void buildDevice(FakeUsbDevice& device);

  base::Result<std::vector<usb::DirEntry>> readDir(const std::string& path);
  base::Result<int> openFile(const std::string& path, int flags);
  base::Result<int> device(Op op, int fd, FakeUsbDevice** dev, int* interfaceNumber);

  std::map<std::string, Node> nodes_;
  std::map<int, OpenFile> files_;
  // Node (dev, ino) -> descriptor holding its exclusive lock.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> locks_;
  usb::Clock::time_point now_{std::chrono::hours(24)};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::map<std::pair<Op, std::string>, int> failures_;
  std::map<Op, int> counts_;
  std::vector<std::unique_ptr<FakeUsbDevice>> devices_;
  std::uint64_t nextIno_ = 1000;
  int nextFd_ = 100;
  int nextHidraw_ = 0;
  int nextHidSequence_ = 1;
};

}  // namespace sim

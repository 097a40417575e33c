// An in-memory sysfs and /dev behind usb::System, laid out as Linux lays
// them out, with USB device models of any family plugged into it:
//
//   /sys/bus/usb/devices/1-2        -> ../../../devices/pci0000:00/0000:00:14.0/usb1/1-2
//   .../usb1/1-2/{descriptors,idVendor,idProduct,bcdDevice,busnum,devnum,dev,product}
//   .../usb1/1-2/1-2:1.0/{bInterfaceNumber,...}
//   .../usb1/1-2/1-2:1.0/0003:1189:8890.0001/{report_descriptor,hidraw/hidraw0/{dev,device}}
//   /sys/dev/char/243:0             -> the hidraw node's sysfs directory
//   /dev/bus/usb/001/007            character device 189:6
//   /dev/hidraw0                    character device 243:0
//
//   sim::FakeUsbSystem sys;
//   sim::Ch578890Pad pad;
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   ch57::discover(sys, sim::kSysfsRoot);
//
// The device calls (control, bulk, claim, the hidraw reads and writes and
// ioctls) reach the plugged-in model through the node a descriptor was
// opened on, after the same checks of the family's request shapes that the
// real system makes. Failure knobs: failing an operation on one path,
// failing the nth device call of a kind, a hook before every call (to swap
// a node between two looks), replugging a device.
//
// Lock keeps the kernel's rule: an exclusive lock on a node that another
// open descriptor holds fails with EWOULDBLOCK; closing releases it. The
// clock is virtual: Sleep advances Now, and so does a report read that
// waits out its timeout on a silent device. WaitReadable, which an XFKEY
// exchange waits with, sleeps for real until the model's reply is due.
//
// A write task's calls come from another thread: every call holds the
// system's lock, and the system, when it goes, waits for every duplicate
// to be closed.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "sim/models/usb_model.h"
#include "usb/system.h"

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
  Read,  // the reads inside ReadAttribute
  ControlIN,
  ClaimInterface,
  ReleaseInterface,
  DetachDriver,
  AttachDriver,
  WriteBulkOut,
  WriteHidraw,
  ReadHidraw,
  Access,
  Flock,           // names the path the descriptor was opened on
  Duplicate,       // likewise
  CloseDuplicate,  // the close of a duplicate, likewise
  Ioctl,      // the hidraw ioctls, likewise
  Wait,       // WaitReadable, likewise
  ReadNode,   // Read, likewise
};

// The device calls as the kernel counts them, for failCall.
enum class KernelCall { Ioctl, Write, Poll, Read };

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
  // Interface number -> its HID device directory.
  std::map<int, std::string> HidDir;
  // Interface number -> endpoint addresses in descriptor order.
  std::map<int, std::vector<std::uint8_t>> Endpoints;

  // usbfs interface state.
  std::set<int> Claimed;
  std::set<int> Detached;
  // Every device call in order, such as "claim 1", "detach 1", "bulk 0x02".
  std::vector<std::string> Calls;
};

class FakeUsbSystem : public usb::System {
 public:
  FakeUsbSystem();
  ~FakeUsbSystem() override;
  FakeUsbSystem(const FakeUsbSystem&) = delete;
  // A fresh system in place of this one, for a table test's next case: its
  // devices, files and knobs; no descriptor may be open here.
  FakeUsbSystem& operator=(FakeUsbSystem&& fresh);

  // Plugs a model in at physicalPath (bus and ports, such as 1-2 or 3-1.4):
  // its sysfs tree, its usbfs node and a hidraw node per HID interface.
  FakeUsbDevice& addDevice(const std::string& physicalPath, UsbDeviceModel& model, int bus, int deviceNumber);
  // Unplugs it: its sysfs tree and nodes disappear.
  void removeDevice(FakeUsbDevice& device);
  // Unplug and plug into the same port again: a new device number, new
  // sysfs inodes, new nodes. The returned record is the new one.
  FakeUsbDevice& replug(FakeUsbDevice& device, int newDeviceNumber);

  // The file system itself. Paths are absolute; parents are created.
  void writeFile(const std::string& path, const Bytes& content);
  void writeFile(const std::string& path, const std::string& content);
  // A file that reads as size zero bytes without holding them.
  void writeSparseFile(const std::string& path, std::size_t size);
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
  // The permission bits, and the owner, of path itself.
  void setMode(const std::string& path, mode_t permissions);
  void setOwner(const std::string& path, uid_t uid, gid_t gid);

  // Every later call of op on exactly this path fails with the errno
  // (0 clears it). Close and the device operations name the node path the
  // descriptor was opened on.
  void failOp(Op op, const std::string& path, int code);
  // The nth device call (counted from 1) of that kind fails with code
  // without reaching the device; EINTR is taken as the real system takes an
  // interrupted call, which it makes again.
  void failCall(KernelCall kind, int nth, int code);
  int calls(KernelCall kind) const;
  // Counts device calls from 0 again, with no failure to come.
  void resetKernelCalls();
  // Runs before every operation, with the path it is about to touch.
  std::function<void(Op op, const std::string& path)> beforeCall;
  // Runs after beforeCall; an errno fails the call.
  std::function<std::optional<int>(Op op, const std::string& path)> failing;

  // What is open: a leak check for "closed on every way out".
  int openDescriptors() const;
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
  usb::Clock::time_point now() const;
  void advance(std::chrono::nanoseconds duration);
  // Every sleep asked for, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const;

  // usb::System.
  base::Result<std::vector<usb::DirEntry>> ReadDir(const std::string& path) override;
  base::Result<base::Bytes> ReadAttribute(const std::string& path, int limit) override;
  base::Result<std::string> ResolveLinks(const std::string& path) override;
  base::Result<struct ::stat> Stat(const std::string& path) override;
  base::Result<struct ::stat> Lstat(const std::string& path) override;
  base::Result<> Access(const std::string& path, int mode) override;
  base::Result<int> Open(const std::string& path, int flags) override;
  base::Result<struct ::stat> Fstat(int fd) override;
  base::Result<> Lock(int fd) override;
  base::Result<> Close(int fd) override;
  base::Result<int> Duplicate(int fd) override;
  base::Result<struct ::hidraw_devinfo> RawInfo(int fd) override;
  base::Result<int> ReportDescriptorSize(int fd) override;
  base::Result<struct ::hidraw_report_descriptor> ReportDescriptor(int fd, int size) override;
  base::Result<int> WriteReport(int fd, const usb::ReportShape& shape, std::span<const std::uint8_t> report) override;
  base::Result<int> ReadReport(int fd, const usb::ReportShape& shape, std::span<std::uint8_t> buffer,
                               int timeoutMilliseconds) override;
  base::Result<bool> WaitReadable(int fd, usb::Clock::time_point deadline) override;
  base::Result<std::size_t> Read(int fd, std::span<std::uint8_t> buffer) override;
  base::Result<int> ControlIn(int fd, const usb::UsbfsShape& shape, usb::usbControlTransfer& transfer) override;
  base::Result<int> BulkOut(int fd, const usb::UsbfsShape& shape, usb::usbBulkTransfer& transfer) override;
  base::Result<> ClaimInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> ReleaseInterface(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> DetachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  base::Result<> AttachDriver(int fd, const usb::UsbfsShape& shape, int interfaceNumber) override;
  usb::Clock::time_point Now() override;
  void Sleep(std::chrono::nanoseconds duration) override;

  // The device calls as a kernel makes them, without the request shapes'
  // checks: what sim::FakeKernel hands the models. A kernel's answer, bar
  // its form: EBUSY for a busy interface, ENODATA for no driver.
  base::Result<int> deviceControl(int fd, usb::usbControlTransfer& transfer);
  base::Result<int> deviceBulk(int fd, usb::usbBulkTransfer& transfer);
  base::Result<> deviceClaim(int fd, int interfaceNumber);
  base::Result<> deviceRelease(int fd, int interfaceNumber);
  base::Result<> deviceDetach(int fd, int interfaceNumber);
  base::Result<> deviceAttach(int fd, int interfaceNumber);
  base::Result<int> deviceWrite(int fd, std::span<const std::uint8_t> report);
  // One report within the timeout; silence advances the clock by it and
  // fails with ETIMEDOUT.
  base::Result<int> deviceRead(int fd, std::span<std::uint8_t> buffer, int timeoutMilliseconds);

 private:
  struct Node {
    enum class Kind { Directory, File, Symlink, CharDevice, Fifo } kind = Kind::Directory;
    Bytes content;
    std::size_t sparse = 0;  // a size without content
    std::string target;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    dev_t rdev = 0;
    mode_t permissions = 0;  // 0: the kind's usual bits
    uid_t uid = 0;
    gid_t gid = 0;
  };
  struct OpenFile {
    std::string path;
    Node node;  // as it was when opened
    std::size_t offset = 0;
    bool duplicate = false;
  };
  // The report a node has ready: taken from the model by a wait, kept for
  // the read, readable from when on.
  struct pending {
    Bytes report;
    usb::Clock::time_point due;
  };
  friend struct attributeFiles;

  Node& put(const std::string& path, Node node);
  std::string throughLinks(const std::string& path) const;
  void ensureParents(const std::string& path);
  std::uint64_t devFor(const std::string& path) const;
  struct ::stat statOf(const Node& node) const;
  // Resolves every link on the way; followLast also the last element.
  base::Result<std::string> resolve(const std::string& path, bool followLast) const;
  base::Result<> enter(Op op, const std::string& path);
  // A device call the kernel would count: an injected failure, or none.
  std::optional<int> injected(KernelCall kind);
  const Node* find(const std::string& path) const;
  Node* findMutable(const std::string& path);
  void buildDevice(FakeUsbDevice& device);
  void removeLocked(const std::string& path);

  base::Result<int> openFile(const std::string& path, int flags);
  base::Result<int> device(Op op, int fd, FakeUsbDevice** dev, int* interfaceNumber);
  FakeUsbDevice* deviceOfLocked(int fd, int* interfaceNumber);
  std::optional<Bytes> takeReport(FakeUsbDevice& dev, int interfaceNumber);
  void advanceLocked(std::chrono::nanoseconds duration);

  mutable std::recursive_mutex mu_;
  std::condition_variable_any closed_;
  std::map<std::string, Node> nodes_;
  std::map<int, OpenFile> files_;
  // Node (dev, ino) -> descriptor holding its exclusive lock.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> locks_;
  // (device, interface) -> the report a wait took from the model.
  std::map<std::pair<FakeUsbDevice*, int>, pending> ready_;
  std::map<FakeUsbDevice*, usb::Clock::time_point> lastWrite_;
  usb::Clock::time_point now_{std::chrono::hours(24)};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::map<std::pair<Op, std::string>, int> failures_;
  std::map<Op, int> counts_;
  std::map<KernelCall, int> kernelCounts_;
  std::map<std::pair<KernelCall, int>, int> kernelFailures_;
  std::vector<std::unique_ptr<FakeUsbDevice>> devices_;
  std::uint64_t nextIno_ = 1000;
  static constexpr int kFirstDescriptor = 100;
  int freeDescriptor() const;
  int nextHidraw_ = 0;
  int nextHidSequence_ = 1;
};

}  // namespace sim

// A fake USB sysfs tree and device root in a temporary directory, with real
// files so that discovery lists, reads and stats them as it would the
// kernel's. Each pad is written as the kernel shows a genuine one; tests then
// damage it with the plain file operations below.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sim/models/usb_model.h"

namespace sim {

struct XfkeyTreeOptions {
  std::string idVendor = "af88";
  std::string idProduct = "6688";
  std::string bcdDevice = "0100";
  // The hidraw node's name; empty gives the next free hidrawN from hidraw3 on.
  std::string node;
  // A character device (mknod) instead of a plain file, with a link under the
  // fake /sys/dev/char to the vendor interface's HID directory.
  std::optional<dev_t> charDevice;
};

class XfkeyTree {
 public:
  XfkeyTree();
  ~XfkeyTree();
  XfkeyTree(const XfkeyTree&) = delete;
  XfkeyTree& operator=(const XfkeyTree&) = delete;

  const std::string& root() const { return root_; }
  const std::string& sysfsRoot() const { return sysfs_; }
  const std::string& devRoot() const { return dev_; }
  const std::string& devCharRoot() const { return devChar_; }

  void addPad(const std::string& physicalPath, const UsbDeviceModel& model, const XfkeyTreeOptions& options = {});
  // Any other USB device (or a root hub) that discovery must pass over.
  void addDevice(const std::string& name, std::string_view idVendor, std::string_view idProduct);

  std::string devicePath(const std::string& physicalPath) const;
  std::string interfacePath(const std::string& physicalPath, int n) const;
  // The HID device directory of interface n.
  std::string hidPath(const std::string& physicalPath, int n) const;
  std::string nodePath(const std::string& physicalPath) const;
  std::string nodeName(const std::string& physicalPath) const;

  // Plain file operations on absolute paths inside the tree.
  void write(const std::string& path, std::string_view content) const;
  void makeDirectory(const std::string& path) const;
  void remove(const std::string& path) const;
  // Removes and creates the pad's node again: same name and mode, new inode.
  void recreateNode(const std::string& physicalPath) const;

 private:
  std::string root_;
  std::string sysfs_;
  std::string dev_;
  std::string devChar_;
  std::map<std::string, std::string> nodes_;  // physical path -> node name
  std::map<std::string, std::optional<dev_t>> charDevices_;
  int nextNode_ = 3;
  int nextHid_ = 1;
};

}  // namespace sim

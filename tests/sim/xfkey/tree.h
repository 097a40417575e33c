// XFKEY pads plugged into the fake USB system, with the places of their
// sysfs tree and node that tests damage with the plain file operations
// below: discovery and the transport read the tree as they would the
// kernel's.
//
//   sim::XfkeyTree tree;
//   sim::XfkeyPad pad;
//   tree.addPad("1-2", pad);
//   tree.write(tree.devicePath("1-2") + "/bcdDevice", "0101\n");
//   xfkey::discover(tree.system(), tree.sysfsRoot(), tree.devRoot());
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "sim/models/usb_model.h"
#include "sim/usb/fake_usb_system.h"
#include "xfkey/discovery.h"

namespace sim {

class XfkeyTree {
 public:
  XfkeyTree() = default;
  XfkeyTree(const XfkeyTree&) = delete;
  XfkeyTree& operator=(const XfkeyTree&) = delete;

  FakeUsbSystem& system() { return sys_; }
  std::string sysfsRoot() const { return kSysfsRoot; }
  std::string devRoot() const { return xfkey::kDevRoot; }
  xfkey::Roots roots() const { return {}; }

  // The model must outlive the tree. The pad sits on the bus of its path.
  void addPad(const std::string& physicalPath, UsbDeviceModel& model);
  // Any other USB device (or a root hub) that discovery must pass over.
  void addDevice(const std::string& name, std::string_view idVendor, std::string_view idProduct);

  std::string devicePath(const std::string& physicalPath) const;
  std::string interfacePath(const std::string& physicalPath, int n) const;
  // The HID device directory of interface n.
  std::string hidPath(const std::string& physicalPath, int n) const;
  std::string nodePath(const std::string& physicalPath) const;
  std::string nodeName(const std::string& physicalPath) const;

  // Plain file operations on absolute paths inside the tree.
  void write(const std::string& path, std::string_view content);
  void makeDirectory(const std::string& path);
  void remove(const std::string& path);
  // Removes and creates the pad's node again: same name and mode, new inode.
  void recreateNode(const std::string& physicalPath);

 private:
  FakeUsbSystem sys_;
  std::map<std::string, FakeUsbDevice*> pads_;
  int nextDevice_ = 2;
};

}  // namespace sim

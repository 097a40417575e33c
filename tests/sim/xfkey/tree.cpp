#include "sim/xfkey/tree.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr int kVendorInterface = 3;

int busOf(const std::string& physicalPath) { return std::atoi(physicalPath.c_str()); }

}  // namespace

void XfkeyTree::addPad(const std::string& physicalPath, UsbDeviceModel& model) {
  pads_[physicalPath] = &sys_.addDevice(physicalPath, model, busOf(physicalPath), nextDevice_++);
}

void XfkeyTree::addDevice(const std::string& name, std::string_view idVendor, std::string_view idProduct) {
  const std::string device = devicePath(name);
  sys_.makeDir(device);
  sys_.writeFile(device + "/idVendor", std::string(idVendor) + "\n");
  sys_.writeFile(device + "/idProduct", std::string(idProduct) + "\n");
  // The company every USB device directory keeps, so that walks over the
  // tree meet what they meet in the kernel's.
  for (const char* attribute : {"bNumInterfaces", "bConfigurationValue", "speed", "uevent", "product"}) {
    sys_.writeFile(device + "/" + attribute, "1\n");
  }
  sys_.makeDir(device + "/power");
}

std::string XfkeyTree::devicePath(const std::string& physicalPath) const {
  return sysfsRoot() + "/" + physicalPath;
}

std::string XfkeyTree::interfacePath(const std::string& physicalPath, int n) const {
  return devicePath(physicalPath) + "/" + physicalPath + ":1." + std::to_string(n);
}

std::string XfkeyTree::hidPath(const std::string& physicalPath, int n) const {
  // Below the device's link in the sysfs root, as discovery names it.
  const std::string& real = pads_.at(physicalPath)->HidDir.at(n);
  return interfacePath(physicalPath, n) + real.substr(real.rfind('/'));
}

std::string XfkeyTree::nodeName(const std::string& physicalPath) const {
  return pads_.at(physicalPath)->Hidraw.at(kVendorInterface);
}

std::string XfkeyTree::nodePath(const std::string& physicalPath) const {
  return devRoot() + "/" + nodeName(physicalPath);
}

void XfkeyTree::write(const std::string& path, std::string_view content) {
  sys_.writeFile(path, std::string(content));
}

void XfkeyTree::makeDirectory(const std::string& path) { sys_.makeDir(path); }

void XfkeyTree::remove(const std::string& path) { sys_.remove(path); }

void XfkeyTree::recreateNode(const std::string& physicalPath) { sys_.renewInode(nodePath(physicalPath)); }

}  // namespace sim

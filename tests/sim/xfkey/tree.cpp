#include "sim/xfkey/tree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {

namespace fs = std::filesystem;

namespace {

// A broken fixture is a bug in the test, so it stops the test binary loudly.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "xfkey tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

std::string hex2(int n) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02x", n);
  return buffer;
}

}  // namespace

XfkeyTree::XfkeyTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessapad-xfkey-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  root_ = pattern;
  sysfs_ = root_ + "/sys/bus/usb/devices";
  dev_ = root_ + "/dev";
  devChar_ = root_ + "/sys/dev/char";
  for (const std::string& dir : {sysfs_, dev_, devChar_}) makeDirectory(dir);
}

XfkeyTree::~XfkeyTree() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string XfkeyTree::devicePath(const std::string& physicalPath) const { return sysfs_ + "/" + physicalPath; }

std::string XfkeyTree::interfacePath(const std::string& physicalPath, int n) const {
  return devicePath(physicalPath) + "/" + physicalPath + ":1." + std::to_string(n);
}

std::string XfkeyTree::hidPath(const std::string& physicalPath, int n) const {
  for (const auto& entry : fs::directory_iterator(interfacePath(physicalPath, n))) {
    if (entry.path().filename().string().starts_with("0003:")) return entry.path().string();
  }
  return interfacePath(physicalPath, n) + "/0003:AF88:6688.0000";
}

std::string XfkeyTree::nodeName(const std::string& physicalPath) const { return nodes_.at(physicalPath); }

std::string XfkeyTree::nodePath(const std::string& physicalPath) const {
  return dev_ + "/" + nodeName(physicalPath);
}

void XfkeyTree::write(const std::string& path, std::string_view content) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("write " + path);
}

void XfkeyTree::makeDirectory(const std::string& path) const {
  std::error_code err;
  fs::create_directories(path, err);
  if (err) fail("mkdir " + path);
}

void XfkeyTree::remove(const std::string& path) const {
  std::error_code err;
  fs::remove_all(path, err);
  if (err) fail("remove " + path);
}

void XfkeyTree::addDevice(const std::string& name, std::string_view idVendor, std::string_view idProduct) {
  std::string device = devicePath(name);
  makeDirectory(device);
  write(device + "/idVendor", std::string(idVendor) + "\n");
  write(device + "/idProduct", std::string(idProduct) + "\n");
  // The company every USB device directory keeps, so that walks over the
  // tree meet what they meet in the kernel's.
  for (const char* attribute : {"bNumInterfaces", "bConfigurationValue", "speed", "uevent", "product"}) {
    write(device + "/" + attribute, "1\n");
  }
  makeDirectory(device + "/power");
}

void XfkeyTree::addPad(const std::string& physicalPath, const UsbDeviceModel& model, const XfkeyTreeOptions& options) {
  std::string device = devicePath(physicalPath);
  addDevice(physicalPath, options.idVendor, options.idProduct);
  write(device + "/bcdDevice", options.bcdDevice + "\n");
  Bytes descriptors = model.descriptors();
  write(device + "/descriptors", std::string(descriptors.begin(), descriptors.end()));

  std::string node = options.node.empty() ? "hidraw" + std::to_string(nextNode_++) : options.node;
  nodes_[physicalPath] = node;
  charDevices_[physicalPath] = options.charDevice;
  std::string vendorHid;
  for (int n = 0; n < 4; ++n) {
    std::string interface = interfacePath(physicalPath, n);
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:AF88:6688.%04X", nextHid_++);
    std::string hid = interface + "/" + hidName;
    makeDirectory(hid);
    write(interface + "/bInterfaceNumber", hex2(n) + "\n");
    for (const char* attribute : {"bAlternateSetting", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol",
                                  "bNumEndpoints", "modalias", "uevent", "supports_autosuspend"}) {
      write(interface + "/" + attribute, "03\n");
    }
    makeDirectory(interface + "/ep_8" + std::to_string(n + 1));
    makeDirectory(interface + "/power");
    write(hid + "/uevent", "HID_ID=0003:0000AF88:00006688\n");
    write(hid + "/country", "00\n");
    Bytes report = model.reportDescriptor(n);
    write(hid + "/report_descriptor", std::string(report.begin(), report.end()));
    if (n == 3) {
      makeDirectory(hid + "/hidraw/" + node);
      vendorHid = hid;
    }
  }
  recreateNode(physicalPath);
  if (options.charDevice) {
    std::string link = devChar_ + "/" + std::to_string(::major(*options.charDevice)) + ":" +
                       std::to_string(::minor(*options.charDevice));
    makeDirectory(link);
    std::error_code err;
    fs::create_directory_symlink(vendorHid, link + "/device", err);
    if (err) fail("symlink " + link);
  }
}

void XfkeyTree::recreateNode(const std::string& physicalPath) const {
  std::string path = nodePath(physicalPath);
  std::string spare = path + ".new";
  // Created under another name first, so that the new inode cannot reuse the
  // old one's number.
  const std::optional<dev_t>& device = charDevices_.at(physicalPath);
  if (device) {
    if (::mknod(spare.c_str(), S_IFCHR | 0600, *device) != 0) fail("mknod " + spare);
  } else {
    write(spare, "");
    if (::chmod(spare.c_str(), 0600) != 0) fail("chmod " + spare);
  }
  if (::rename(spare.c_str(), path.c_str()) != 0) fail("rename " + spare);
}

}  // namespace sim

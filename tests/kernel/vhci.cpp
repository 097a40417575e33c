/*
 * Drives the kernel's virtual USB/IP controller through sysfs. Find settles the controller's
 * directory and its high-speed bus number, and the other methods build their paths from those two.
 * plug hands one end of a socket pair to the kernel through the attach file and the other end to a
 * UsbipDevice; waitReady then polls sysfs and /dev until the nodes that the model's descriptors
 * call for exist. After an unplug, waitFree polls the status table and the device directory so
 * that the port can be used again.
 */
#include "vhci.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace rig {
namespace {

constexpr char kControllerRoot[] = "/sys/devices/platform/vhci_hcd.0";
constexpr int kFullSpeed = 2;
constexpr int kPortFree = 4;  // VDEV_ST_NULL in the status table

// A file that can't be opened reads as empty text; waitReady takes that as a device that isn't
// there yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text goes out in one write call, since sysfs takes a value as a whole; a short count is a
// failure and is not continued.
bool writeFile(const std::string& path, const std::string& text, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  ssize_t n = write(fd, text.data(), text.size());
  // Saved before close, which may set errno itself.
  int code = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    error = "write " + path + " \"" + text + "\": " + std::strerror(code);
    return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// No match and a failed glob both give an empty list.
std::vector<std::string> globAll(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  return out;
}

// cls is the interface class byte, 3 for HID.
struct InterfaceShape {
  int number = 0;
  int cls = 0;
  bool interruptIn = false;
};

// The interfaces of the first configuration, from the device's own bytes.
std::vector<InterfaceShape> interfacesOf(const sim::Bytes& all) {
  std::vector<InterfaceShape> out;
  // Starts behind the 18-byte device descriptor and steps by each descriptor's own length byte. A
  // length below 2 ends the walk; 0 would never advance.
  for (std::size_t i = 18; i + 1 < all.size() && all[i] >= 2; i += all[i]) {
    const std::uint8_t type = all[i + 1];
    // Only alternate setting 0 adds an entry, so an interface with several settings is not listed
    // twice.
    if (type == 0x04 && i + 5 < all.size() && all[i + 3] == 0) {
      out.push_back({all[i + 2], all[i + 5], false});
    } else if (type == 0x05 && i + 3 < all.size() && !out.empty()) {
      // Bit 7 of the address means IN and the low two attribute bits 3 mean interrupt: address
      // 0x81 with attributes 0x03 counts, 0x01 with 0x03 doesn't.
      if ((all[i + 2] & 0x80) && (all[i + 3] & 0x03) == 0x03) out.back().interruptIn = true;
    }
  }
  return out;
}

}  // namespace

std::optional<Vhci> Vhci::Find(std::string& error) {
  Vhci v;
  v.root_ = kControllerRoot;
  for (const std::string& hub : globAll(v.root_ + "/usb*")) {
    // The controller has a USB 2 and a USB 3 root hub; pads are full speed.
    if (readFile(hub + "/speed").rfind("480", 0) == 0) v.bus_ = std::stoi(readFile(hub + "/busnum"));
  }
  // Bus numbers start at 1, so 0 means that no high-speed root hub turned up.
  if (v.bus_ == 0) {
    error = "no USB/IP virtual host controller at " + v.root_;
    return std::nullopt;
  }
  return v;
}

// sysfs counts ports from 1: port 0 on bus 3 is "3-1".
std::string Vhci::physicalPath(int port) const { return std::to_string(bus_) + "-" + std::to_string(port + 1); }

std::unique_ptr<UsbipDevice> Vhci::plug(int port, sim::UsbDeviceModel& model, FaultRule rule,
                                        std::string& error) const {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  // The devid names the remote device in every header; any value serves.
  const int devid = (bus_ << 16) | (port + 2);
  // Port 0 on bus 3 with descriptor 7 gives "0 7 196610 2", the devid being 3 * 65536 + 2.
  std::ostringstream line;
  line << port << ' ' << pair[1] << ' ' << devid << ' ' << kFullSpeed;
  const bool attached = writeFile(root_ + "/attach", line.str(), error);
  // The kernel holds its own reference to its end.
  close(pair[1]);
  if (!attached) {
    close(pair[0]);
    return nullptr;
  }
  return std::make_unique<UsbipDevice>(model, pair[0], std::move(rule));
}

bool Vhci::waitReady(int port, const sim::UsbDeviceModel& model, std::chrono::milliseconds timeout,
                     std::string& error) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string name = physicalPath(port);
  const std::string dir = "/sys/bus/usb/devices/" + name;
  const std::vector<InterfaceShape> interfaces = interfacesOf(model.descriptors());
  std::string missing;
  while (true) {
    missing.clear();
    const std::string devnum = readFile(dir + "/devnum");
    if (devnum.empty()) {
      missing = dir;
    } else {
      char node[64];
      // Both numbers are padded to three digits: bus 3, device 12 is /dev/bus/usb/003/012.
      std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus_, std::stoi(devnum));
      if (!exists(node)) missing = node;
    }
    for (const InterfaceShape& shape : interfaces) {
      if (!missing.empty()) break;
      const std::string iface = dir + "/" + name + ":1." + std::to_string(shape.number);
      if (!exists(iface)) {
        missing = iface;
      } else if (shape.cls == 3 && shape.interruptIn) {
        // The hidraw entry appears once a HID driver has bound the interface; the first * stands
        // for the HID device's directory.
        std::vector<std::string> raw = globAll(iface + "/*/hidraw/hidraw*");
        if (raw.empty()) {
          missing = iface + "/*/hidraw";
        } else {
          const std::string devNode = "/dev/" + raw[0].substr(raw[0].rfind('/') + 1);
          if (!exists(devNode)) missing = devNode;
        }
      }
    }
    if (missing.empty()) return true;
    // Tested after a full pass, so even a zero timeout looks once. missing then still names the
    // first absent path for the error.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "device on port " + std::to_string(port) + " did not enumerate: no " + missing;
  return false;
}

bool Vhci::waitFree(int port, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool free = false;
    std::istringstream status(readFile(root_ + "/status"));
    std::string hub;
    int number = -1, state = -1;
    std::string rest;
    while (status >> hub) {
      // Rows of other hubs and the heading fail the "hs" test, and the getline below drops
      // whatever is left of the line.
      if (hub == "hs" && (status >> number >> state) && number == port) free = state == kPortFree;
      std::getline(status, rest);
    }
    // The status row alone is not enough: the old device's directory must be gone too, or
    // waitReady could mistake it for the next device.
    if (free && !exists("/sys/bus/usb/devices/" + physicalPath(port))) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace rig

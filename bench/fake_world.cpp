// Runs a command in a private mount namespace in which the system shows one
// simulated SayoDevice pad, for bench/instruction-ratio to count what the
// shipped binary does when it inspects a pad, and for bench/crowded-calls
// what it does beside N keyboards of a maker that no family serves:
//
//   fake_world [--foreign N] COMMAND [ARGS...]      (as root)
//
// The command sees a tmpfs over /sys laid out as Linux lays out sysfs for a
// USB pad (the device, its interfaces, their HID devices and hidraw nodes,
// /sys/dev/char), and a tmpfs over /dev. The pad's settings interface is a
// real character device: the slave of a pseudo-terminal in raw mode, bound
// over /dev/hidraw1, whose master this process serves from the pad's model
// (tests/sim/models). The SayoDevice family reaches its hidraw node with
// write, poll and read only, which a terminal carries unchanged, 64 bytes a
// report; it asks no hidraw ioctl, which a terminal could not answer. The
// command is the very binary a user runs: nothing in it knows it is
// measured. The mounts end with this process; the machine's own /sys and
// /dev are never touched.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/models/sayo_pad.h"
#include "sim/usb/crowd.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhysicalPath = "1-4";
constexpr int kBus = 1;
constexpr int kDeviceNumber = 3;
constexpr const char* kHostController = "/sys/devices/pci0000:00/0000:00:14.0";
constexpr std::uint32_t kHidrawMajor = 243;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fake_world: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void writeFile(const fs::path& path, const sim::Bytes& content) {
  writeFile(path, std::string(content.begin(), content.end()));
}

void link(const fs::path& path, const std::string& target) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// The part of a sysfs path below /sys, so that a link can climb to it.
std::string belowSys(const std::string& path) { return path.substr(std::strlen("/sys/")); }

// Climbs from a directory of the tree to /sys.
std::string up(const std::string& from) {
  std::string climb;
  for (char c : belowSys(from)) {
    if (c == '/') climb += "../";
  }
  return climb + "../";
}

struct hidInterface {
  std::string dir;   // the HID device's sysfs directory
  std::string node;  // hidrawN
};

// The pad's sysfs tree below /sys (a fresh tmpfs) as the kernel shows it;
// gives the hidraw nodes, the settings interface's last. The settings
// interface's node has the numbers of the terminal that stands in for it.
std::vector<hidInterface> layOut(const sim::SayoPad& pad, dev_t settingsNode) {
  const std::string hub = std::string(kHostController) + "/usb" + std::to_string(kBus);
  writeFile(hub + "/busnum", std::to_string(kBus) + "\n");
  writeFile(hub + "/devnum", "1\n");
  writeFile(hub + "/idVendor", "1d6b\n");
  writeFile(hub + "/idProduct", "0002\n");
  writeFile(hub + "/dev", "189:0\n");
  link("/sys/bus/usb/devices/usb" + std::to_string(kBus), "../../../" + belowSys(hub));

  const sim::Bytes descriptors = pad.descriptors();
  const unsigned vid = descriptors[8] | (descriptors[9] << 8);
  const unsigned pid = descriptors[10] | (descriptors[11] << 8);
  const unsigned release = descriptors[12] | (descriptors[13] << 8);
  const std::string device = hub + "/" + kPhysicalPath;
  const int usbMinor = (kBus - 1) * 128 + (kDeviceNumber - 1);
  writeFile(device + "/descriptors", descriptors);
  writeFile(device + "/busnum", std::to_string(kBus) + "\n");
  writeFile(device + "/devnum", std::to_string(kDeviceNumber) + "\n");
  writeFile(device + "/dev", "189:" + std::to_string(usbMinor) + "\n");
  writeFile(device + "/idVendor", hex4(vid) + "\n");
  writeFile(device + "/idProduct", hex4(pid) + "\n");
  writeFile(device + "/bcdDevice", hex4(release) + "\n");
  if (auto product = pad.product()) writeFile(device + "/product", std::string(*product) + "\n");
  fs::create_directories(device + "/power");
  link(device + "/subsystem", up(device) + "bus/usb");
  link(device + "/driver", up(device) + "bus/usb/drivers/usb");
  link(std::string("/sys/bus/usb/devices/") + kPhysicalPath, "../../../" + belowSys(device));
  link("/sys/dev/char/189:" + std::to_string(usbMinor), "../../" + belowSys(device));

  // Interfaces and their endpoints as the configuration lists them.
  std::map<int, int> classes;
  std::map<int, std::vector<unsigned>> endpoints;
  int current = -1;
  for (std::size_t at = 18; at + 1 < descriptors.size() && descriptors[at] >= 2; at += descriptors[at]) {
    if (descriptors[at + 1] == 4) {
      current = descriptors[at + 2];
      classes[current] = descriptors[at + 5];
    } else if (descriptors[at + 1] == 5 && current >= 0) {
      endpoints[current].push_back(descriptors[at + 2]);
    }
  }
  std::vector<hidInterface> hid;
  int sequence = 1;
  for (const auto& [number, cls] : classes) {
    const std::string name = std::string(kPhysicalPath) + ":1." + std::to_string(number);
    const std::string itf = device + "/" + name;
    writeFile(itf + "/bInterfaceNumber", "0" + std::to_string(number) + "\n");
    writeFile(itf + "/bInterfaceClass", "0" + std::to_string(cls) + "\n");
    fs::create_directories(itf + "/power");
    link(itf + "/subsystem", up(itf) + "bus/usb");
    for (unsigned ep : endpoints[number]) fs::create_directories(itf + "/ep_" + hex4(ep).substr(2));
    link("/sys/bus/usb/devices/" + name, "../../../" + belowSys(itf));
    if (cls != 3) continue;
    link(itf + "/driver", up(itf) + "bus/usb/drivers/usbhid");
    std::string hidName = "0003:" + hex4(vid) + ":" + hex4(pid) + "." + hex4(sequence++);
    for (char& c : hidName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string hidDir = itf + "/" + hidName;
    writeFile(hidDir + "/report_descriptor", pad.reportDescriptor(number));
    fs::create_directories(hidDir + "/power");
    link(hidDir + "/subsystem", up(hidDir) + "bus/hid");
    link(hidDir + "/driver", up(hidDir) + "bus/hid/drivers/hid-generic");
    hid.push_back({hidDir, "hidraw" + std::to_string(hid.size())});
  }
  for (std::size_t i = 0; i < hid.size(); ++i) {
    const bool settings = i + 1 == hid.size();
    const dev_t numbers = settings ? settingsNode : makedev(kHidrawMajor, i);
    const std::string dev = std::to_string(major(numbers)) + ":" + std::to_string(minor(numbers));
    const std::string node = hid[i].dir + "/hidraw/" + hid[i].node;
    writeFile(node + "/dev", dev + "\n");
    link(node + "/subsystem", up(node) + "class/hidraw");
    link("/sys/dev/char/" + dev, "../../" + belowSys(node));
  }
  fs::create_directories("/sys/bus/usb/drivers/usb");
  fs::create_directories("/sys/bus/usb/drivers/usbhid");
  fs::create_directories("/sys/bus/hid/drivers/hid-generic");
  fs::create_directories("/sys/class/hidraw");
  return hid;
}

// count keyboards of a foreign maker on bus 2, each with its two
// interfaces, listed beside the pad as the kernel lists them.
void layOutForeign(int count) {
  if (count <= 0) return;
  const std::string hub = std::string(kHostController) + "/usb2";
  writeFile(hub + "/busnum", "2\n");
  writeFile(hub + "/idVendor", "1d6b\n");
  link("/sys/bus/usb/devices/usb2", "../../../" + belowSys(hub));
  for (int i = 0; i < count; ++i) {
    const std::string name = "2-1." + std::to_string(i + 1);
    const std::string device = hub + "/" + name;
    const std::uint16_t pid = static_cast<std::uint16_t>(0xC000 + i % 0x1000);
    writeFile(device + "/descriptors", sim::KeyboardDescriptors(sim::kForeignVendor, pid));
    writeFile(device + "/idVendor", hex4(sim::kForeignVendor) + "\n");
    writeFile(device + "/idProduct", hex4(pid) + "\n");
    writeFile(device + "/busnum", "2\n");
    writeFile(device + "/devnum", std::to_string(2 + i % 126) + "\n");
    link("/sys/bus/usb/devices/" + name, "../../../" + belowSys(device));
    for (int n = 0; n < 2; ++n) {
      const std::string itf = name + ":1." + std::to_string(n);
      writeFile(device + "/" + itf + "/bInterfaceNumber", "0" + std::to_string(n) + "\n");
      link("/sys/bus/usb/devices/" + itf, "../../../" + belowSys(device + "/" + itf));
    }
  }
}

// A pad as it ships: six keys, each with a binding, and a lighting record
// per key.
void setUp(sim::SayoPad& pad) {
  std::vector<sim::SayoKey> keys(6);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i].layers[0] = {0, {0x01, static_cast<std::uint8_t>(0x04 + i), 0, 0}};
  }
  pad.setKeys(keys);
  pad.setLights(std::vector<sim::SayoLight>(keys.size(), sim::SayoLight{2, 0, 0x20, 0x40, 0x60}));
}

void bindMount(const std::string& from, const std::string& to) {
  check(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind " + from + " on " + to);
}

void emptyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  check(fd >= 0, "create " + path);
  close(fd);
}

// Reads one report of the size a SayoDevice report has; false at the end.
bool readReport(int fd, sim::Bytes& report) {
  report.assign(sim::kSayoReportSize, 0);
  std::size_t got = 0;
  while (got < report.size()) {
    const ssize_t n = read(fd, report.data() + got, report.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int foreign = 0;
  if (argc >= 3 && std::strcmp(argv[1], "--foreign") == 0) {
    foreign = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_world [--foreign N] COMMAND [ARGS...]\n");
    return 2;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "fake_world: needs root, to mount the simulated /sys and /dev in a namespace of its own\n");
    return 2;
  }

  // The terminal that stands in for the pad's settings node, raw both ways.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0, "open a pseudo-terminal");
  const std::string slavePath = ptsname(master);
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(slave >= 0, "open " + slavePath);
  termios raw{};
  check(tcgetattr(slave, &raw) == 0, "tcgetattr");
  cfmakeraw(&raw);
  check(tcsetattr(slave, TCSANOW, &raw) == 0, "tcsetattr");
  struct stat slaveStat {};
  check(fstat(slave, &slaveStat) == 0, "stat " + slavePath);

  check(unshare(CLONE_NEWNS) == 0, "unshare the mount namespace");
  check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make the mounts private");

  // What must survive under the new /sys and /dev: the processors' sysfs
  // directory (the C library counts them there), /dev/null and the terminal.
  char stageTemplate[] = "/tmp/fake-world-XXXXXX";
  const std::string stage = mkdtemp(stageTemplate) ? stageTemplate : "";
  check(!stage.empty(), "make a staging directory");
  check(mount("tmpfs", stage.c_str(), "tmpfs", 0, "mode=0700") == 0, "mount tmpfs on " + stage);
  fs::create_directories(stage + "/system");
  bindMount("/sys/devices/system", stage + "/system");
  emptyFile(stage + "/null");
  bindMount("/dev/null", stage + "/null");
  emptyFile(stage + "/settings");
  bindMount(slavePath, stage + "/settings");

  check(mount("tmpfs", "/sys", "tmpfs", 0, "mode=0755") == 0, "mount tmpfs on /sys");
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  setUp(pad);
  const std::vector<hidInterface> hid = layOut(pad, slaveStat.st_rdev);
  layOutForeign(foreign);
  fs::create_directories("/sys/devices/system");
  bindMount(stage + "/system", "/sys/devices/system");

  check(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0, "mount tmpfs on /dev");
  emptyFile("/dev/null");
  bindMount(stage + "/null", "/dev/null");
  for (std::size_t i = 0; i + 1 < hid.size(); ++i) {
    const std::string node = "/dev/" + hid[i].node;
    check(mknod(node.c_str(), S_IFCHR | 0600, makedev(kHidrawMajor, i)) == 0, "mknod " + node);
  }
  const std::string settings = "/dev/" + hid.back().node;
  emptyFile(settings);
  bindMount(stage + "/settings", settings);
  fs::create_directories("/dev/bus/usb/001");
  const std::string usbNode = "/dev/bus/usb/001/00" + std::to_string(kDeviceNumber);
  check(mknod(usbNode.c_str(), S_IFCHR | 0600, makedev(189, (kBus - 1) * 128 + (kDeviceNumber - 1))) == 0,
        "mknod " + usbNode);

  const pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    execvp(argv[1], argv + 1);
    fail(std::string("run ") + argv[1]);
  }

  // Every report the command writes reaches the model; every reply the
  // model queues goes back, one 64-byte report after another.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    check(done >= 0, "wait");
    if (done == child) {
      umount2(stage.c_str(), MNT_DETACH);
      rmdir(stage.c_str());
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    pollfd ready{master, POLLIN, 0};
    const int polled = poll(&ready, 1, 5);
    if (polled < 0 && errno != EINTR) fail("poll");
    if (polled <= 0 || !(ready.revents & POLLIN)) continue;
    sim::Bytes report;
    if (!readReport(master, report)) continue;
    pad.out(sim::kSayoOutEndpoint, report);
    while (auto reply = pad.in(sim::kSayoInEndpoint)) {
      reply->resize(sim::kSayoReportSize);
      check(write(master, reply->data(), reply->size()) == static_cast<ssize_t>(reply->size()), "answer");
    }
  }
}

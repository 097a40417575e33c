// SayoDevice firmware through the real kernel: a pad whose firmware can be
// replaced leaves the bus after its entry packets and comes back, with a new
// device number, as its bootloader on one vendor interface; on EXECUTE_APP
// it comes back as the application.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <glob.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "rig.h"
#include "sim/models/sayo_bootloader.h"

namespace {

using rig::Bytes;

// The pad leaves the bus where its model says so: after the report that
// made it restart, or for good.
rig::FaultRule leavesWhenItSays(const sim::SayoFirmwarePad& pad) {
  return [&pad](const rig::Transfer& t) {
    switch (pad.effectOf(t.endpoint, t.out)) {
      case sim::SayoFirmwarePad::Effect::Restart:
        return rig::Fault::Restart;
      case sim::SayoFirmwarePad::Effect::Gone:
        return rig::Fault::Unplug;
      default:
        return rig::Fault::None;
    }
  };
}

sim::SayoFirmwarePad& addFirmwarePad(rig::Context& c, sim::SayoPad::Mode mode, std::uint16_t pid) {
  auto model = std::make_unique<sim::SayoFirmwarePad>(mode, pid, 0x0007);
  model->application().modelCode = 0x0103;
  model->application().firmwareVersion = 3;
  model->newVersion = 4;
  auto rule = leavesWhenItSays(*model);
  return c.add(std::move(model), rule);
}

std::string attribute(const std::string& path, const std::string& name) {
  std::ifstream in("/sys/bus/usb/devices/" + path + "/" + name);
  std::string value;
  std::getline(in, value);
  return value;
}

std::string hidrawNode(const std::string& path, int interfaceNumber) {
  const std::string pattern = fmt::format("/sys/bus/usb/devices/{}:1.{}/*/hidraw/hidraw*", path, interfaceNumber);
  glob_t found{};
  std::string node;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc == 1) {
    const std::string dir = found.gl_pathv[0];
    node = "/dev/" + dir.substr(dir.rfind('/') + 1);
  }
  ::globfree(&found);
  return node;
}

// One report out through hidraw and, when wanted, its reply.
Bytes exchange(rig::Context& c, const std::string& node, const Bytes& report, bool reply) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    c.fail("open " + node);
    return {};
  }
  Bytes in;
  if (::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) c.fail("write to " + node);
  pollfd p{fd, POLLIN, 0};
  if (reply && ::poll(&p, 1, 2000) == 1) {
    in.resize(64);
    in.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, in.data(), in.size()))));
  } else if (reply) {
    c.fail("no reply from " + node);
  }
  ::close(fd);
  return in;
}

// Waits until the pad has restarted and its kernel binding is ready.
bool restarted(rig::Context& c, int times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (c.pad(0).restarts < times && std::chrono::steady_clock::now() < deadline) {
    c.superviseRestarts();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.pad(0).restarts < times) {
    c.fail("the pad did not restart");
    return false;
  }
  return c.waitReady(0);
}

Bytes packet(std::initializer_list<std::uint8_t> head) {
  Bytes r(64, 0);
  std::copy(head.begin(), head.end(), r.begin());
  sim::sayoSignV1(r);
  return r;
}

// The model's own conversation, without the tool.
const rig::Scenario modelRestarts("firmware-model-restarts", [](rig::Context& c) {
  auto& pad = addFirmwarePad(c, sim::SayoPad::Mode::V2, 0x000C);
  if (!c.plugAll()) return;
  const std::string firstDevnum = attribute(c.path(0), "devnum");
  Bytes entry(64, 0);
  const std::uint8_t head[] = {0x21, 0x12, 0xCC, 0x85, 0x08, 0x00, 0x0E, 0x00, 0x96, 0x72, 0xFF};
  std::copy(std::begin(head), std::end(head), entry.begin());
  exchange(c, hidrawNode(c.path(0), 1), entry, false);
  if (!restarted(c, 1)) return;
  c.equal("product id in the bootloader", "0007", attribute(c.path(0), "idProduct"));
  c.check(attribute(c.path(0), "devnum") != firstDevnum, "the bootloader has a new device number");
  const std::string node = hidrawNode(c.path(0), 0);
  c.check(!node.empty(), "no hidraw node for the bootloader's interface 0");
  c.equal("GET_BOOT_VERSION reply", "020201", rig::hex(exchange(c, node, packet({0x02, 0x00, 0x00}), true)).substr(0, 6));
  // Started without a verified image, the pad comes back as its bootloader.
  exchange(c, node, packet({0x02, 0x03, 0x00}), false);
  if (!restarted(c, 2)) return;
  c.equal("product id after EXECUTE_APP", "0007", attribute(c.path(0), "idProduct"));
  c.unplugAll();
  c.check(pad.inBootloader(), "the pad is its bootloader again");
});

}  // namespace

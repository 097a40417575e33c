// SayoDevice pads through the real kernel: usbhid binds the vendor
// interface 1 and makes its hidraw node, through which the 64-byte reports
// (report ID included) go out on interrupt OUT 0x02 and come back on IN
// 0x82.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <glob.h>

#include <fmt/format.h>

#include "rig.h"
#include "sim/models/sayo_pad.h"

namespace {

using rig::Bytes;

// The hidraw node usbhid made for an interface of a pad, or "".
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

Bytes v2Query(std::uint8_t command, std::uint8_t index) {
  Bytes r(64, 0);
  r[0] = 0x21;
  r[1] = 0x12;
  r[4] = 0x04;
  r[6] = command;
  r[7] = index;
  sim::sayoSignV2(r);
  return r;
}

// The model's own conversation, without the tool: one query out, the
// record back whole, as the tool will see it.
const rig::Scenario modelOverHidraw("sayo-model-over-hidraw", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  if (!c.plugAll()) return;
  const std::string node = hidrawNode(c.path(0), 1);
  c.check(!node.empty(), "no hidraw node for interface 1");
  const int fd = node.empty() ? -1 : ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    const Bytes query = v2Query(0x10, 2);
    c.check(::write(fd, query.data(), query.size()) == 64, "write of the key query");
    pollfd p{fd, POLLIN, 0};
    Bytes reply(64, 0);
    if (::poll(&p, 1, 1000) == 1) {
      reply.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, reply.data(), reply.size()))));
    } else {
      c.fail("no reply within 1 s");
    }
    c.equal("key record 2", rig::hex(pad.keyRecords()[2]), rig::hex(reply));
    ::close(fd);
  }
  c.unplugAll();
  c.equal("reports on endpoint 0x02", rig::hex(v2Query(0x10, 2)),
          pad.received().empty() ? "" : rig::hex(pad.received().back()));
});

}  // namespace

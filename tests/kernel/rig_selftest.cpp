// The rig proving itself, before any scenario trusts it: a device of its own
// enumerates under the real kernel exactly as its model describes it, bytes
// cross hidraw both ways, and a restart re-enumerates it.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "echo_pad.h"
#include "rig.h"

namespace {

// A missing or unreadable attribute gives "", which then shows up as a difference in the caller's
// comparison.
std::string attribute(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string hidrawNode(const std::string& device, const std::string& name) {
  glob_t g{};
  std::string node;
  if (glob((device + "/" + name + ":1.0/*/hidraw/hidraw*").c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1) {
    std::string found = g.gl_pathv[0];
    // The slash is kept from the match, so ".../hidraw/hidraw0" becomes "/dev/hidraw0".
    node = "/dev" + found.substr(found.rfind('/'));
  }
  globfree(&g);
  return node;
}

// One output report through hidraw and, unless the pad restarts on it, its
// answer; empty on any failure.
rig::Bytes exchange(rig::Context& c, const std::string& node, const rig::Bytes& report, bool answered = true) {
  int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    c.fail("open " + node + " failed");
    return {};
  }
  rig::Bytes out = {0};  // no report numbers: the leading 0 is not sent
  out.insert(out.end(), report.begin(), report.end());
  // One byte more than the 64 expected, so that a longer report would show in the count rather
  // than be cut to fit.
  rig::Bytes in(65);
  ssize_t wrote = write(fd, out.data(), out.size());
  // 65 is the leading 0 plus a 64-byte report, so callers must pass exactly 64 bytes.
  c.check(wrote == 65, "hidraw write gave " + std::to_string(wrote));
  if (!answered) {
    close(fd);
    return {};
  }
  pollfd p{fd, POLLIN, 0};
  // A pad that stays silent for two seconds gives -1, which fails the check below and returns an
  // empty answer.
  ssize_t got = poll(&p, 1, 2000) == 1 ? read(fd, in.data(), in.size()) : -1;
  close(fd);
  c.check(got == 64, "hidraw read gave " + std::to_string(got));
  in.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return in;
}

// Plugs the pad itself instead of calling run, so no binary is started and this body has to drive
// the restart. Unplugging is left to the context's destructor, which also covers the early
// returns.
const rig::Scenario echo("rig-enumerates-exchanges-restarts", [](rig::Context& c) {
  auto model = std::make_unique<rig::EchoPad>();
  // Taken before the move; the context's Pad owns the model from then on, and the object itself
  // stays where it is, so the pointer holds for the whole scenario.
  rig::EchoPad* pad = model.get();
  c.add(std::move(model), [pad](const rig::Transfer& t) {
    // Only a report that starts with 'R' triggers the restart; the first request starts with 0x41
    // and passes through.
    if (t.endpoint != 0x01 || t.out.empty() || t.out[0] != 'R') return rig::Fault::None;
    pad->reboot();
    return rig::Fault::Restart;
  });
  if (!c.plugAll()) return;
  const std::string name = c.path(0);
  const std::string dir = "/sys/bus/usb/devices/" + name;
  c.equal("vendor:product", "1209:7e57", attribute(dir, "idVendor") + ":" + attribute(dir, "idProduct"));
  c.equal("product name", "Rig Echo", attribute(dir, "product"));
  c.equal("descriptors attribute", rig::hex(pad->descriptors()), rig::hex([&] {
            std::string raw = attribute(dir, "descriptors");
            return rig::Bytes(raw.begin(), raw.end());
          }()));
  // Kept from before the restart, to be compared at the end.
  const std::string firstDevnum = attribute(dir, "devnum");

  rig::Bytes request(64, 0x00);
  request[0] = 0x41;
  // A mark in the last byte shows that the full 64 bytes cross, not just the start.
  request[63] = 0x99;
  rig::Bytes answer = request;
  answer[0] = 0x42;
  c.equal("answer through hidraw", answer, exchange(c, hidrawNode(dir, name), request));
  // An empty list compares as empty bytes and fails the check, where back() on it would be
  // undefined.
  c.equal("report the pad received", request, pad->received.empty() ? rig::Bytes{} : pad->received.back());

  request[0] = 'R';
  exchange(c, hidrawNode(dir, name), request, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // superviseRestarts does the replugging and raises the counter, so merely sleeping here would
  // wait out the ten seconds.
  while (c.pad(0).restarts == 0 && std::chrono::steady_clock::now() < deadline) {
    c.superviseRestarts();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The model was changed by reboot(), so this waits for the device as it is described after the
  // restart.
  if (!c.waitReady(0)) return;
  c.equal("product after the restart", "7e58", attribute(dir, "idProduct"));
  // A changed number shows that the kernel enumerated the pad anew.
  c.check(attribute(dir, "devnum") != firstDevnum, "a restarted pad gets a new device number");
});

}  // namespace

// --verbose under a real kernel: the trace of an inspection of two families'
// pads, on the real system calls.
#include <sstream>
#include <string>

#include "rig.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"

namespace {

// The lines of text that begin with the kind given, after the time.
int linesOf(const std::string& text, const std::string& kind, const std::string& subject = "") {
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.find('.') > space) continue;
    if (line.compare(space + 1, kind.size() + 1, kind + " ") != 0) continue;
    if (subject.empty() || line.find(" " + subject + " ") != std::string::npos) ++count;
  }
  return count;
}

const rig::Scenario verboseInspection("verbose-inspection-traces-both-families", [](rig::Context& c) {
  c.add(std::make_unique<sim::XfkeyPad>());
  c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  const rig::Ran plain = c.run({});
  // The nodes exist only while the pads are plugged in.
  std::string xfkeyNode, sayoNode;
  c.onPlugged = [&] {
    xfkeyNode = xfkeyNode;
    sayoNode = sayoNode;
  };
  const rig::Ran traced = c.run({"--verbose"});
  c.onPlugged = nullptr;
  c.equal("standard output", plain.out, traced.out);
  c.equal("exit status", std::to_string(plain.status), std::to_string(traced.status));
  c.check(!xfkeyNode.empty() && !sayoNode.empty(), "a pad has no hidraw node");
  c.check(traced.err.starts_with("tessapad-trace 1 tessapad "), "no trace header: " + traced.err.substr(0, 80));
  c.check(linesOf(traced.err, "command") == 1, "the command line is not traced once");
  c.check(linesOf(traced.err, "sysfs-read") > 0, "no sysfs read traced");
  c.check(linesOf(traced.err, "candidate", "/sys/bus/usb/devices/" + c.path(1)) > 0, "no verdict on the SayoDevice pad");
  // Both pads' nodes: opened, and their reports both ways.
  for (const char* kind : {"node-open", "report-out", "report-in"}) {
    c.check(linesOf(traced.err, kind, xfkeyNode) > 0, std::string("XFKEY ") + kind);
    c.check(linesOf(traced.err, kind, sayoNode) > 0, std::string("SayoDevice ") + kind);
  }
  c.check(linesOf(traced.err, "ioctl", xfkeyNode) > 0, "no XFKEY node check traced");
  c.check(linesOf(traced.err, "output") > 0, "standard output is not in the trace");
});

}  // namespace

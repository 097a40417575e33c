// --verbose under a real kernel: the trace of an inspection of two families'
// pads, on the real system calls.
#include <set>
#include <sstream>
#include <string>

#include "rig.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"

namespace {

// The subjects of the trace's lines of one kind, after the time.
std::multiset<std::string> subjectsOf(const std::string& text, const std::string& kind) {
  std::istringstream in(text);
  std::multiset<std::string> subjects;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, lineKind, subject;
    if (!(fields >> time >> lineKind >> subject) || time.find('.') == std::string::npos) continue;
    if (lineKind == kind) subjects.insert(subject);
  }
  return subjects;
}

std::size_t nodes(const std::multiset<std::string>& subjects) {
  return std::set<std::string>(subjects.begin(), subjects.end()).size();
}

const rig::Scenario verboseInspection("verbose-inspection-traces-both-families", [](rig::Context& c) {
  c.add(std::make_unique<sim::XfkeyPad>());
  c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  const rig::Ran plain = c.run({});
  const rig::Ran traced = c.run({"--verbose"});
  c.equal("standard output", plain.out, traced.out);
  c.equal("exit status", std::to_string(plain.status), std::to_string(traced.status));
  c.check(traced.err.starts_with("tessapad-trace 2 tessapad "), "no trace header: " + traced.err.substr(0, 80));
  c.check(subjectsOf(traced.err, "command").size() == 1, "the command line is not traced once");
  c.check(!subjectsOf(traced.err, "sysfs-read").empty(), "no sysfs read traced");
  c.check(subjectsOf(traced.err, "candidate").count("/sys/bus/usb/devices/" + c.path(1)) > 0,
          "no verdict on the SayoDevice pad");
  // Both pads' nodes: opened, and their reports both ways; the XFKEY
  // transport's node checks too.
  for (const char* kind : {"node-open", "report-out", "report-in"}) {
    c.check(nodes(subjectsOf(traced.err, kind)) == 2, std::string("not both pads' nodes in ") + kind);
  }
  c.check(nodes(subjectsOf(traced.err, "ioctl")) == 1, "no XFKEY node check traced");
  c.check(!subjectsOf(traced.err, "output").empty(), "standard output is not in the trace");
});

}  // namespace

// Scenarios run inside the virtual machine: each one plugs its pads into the
// virtual host controller, runs the real tessapad binary, and compares what
// the binary printed and what the pads received with what was expected.
//
// A scenario is a name and a body, registered from any scenarios_*.cpp; a
// new pad is a sim::UsbDeviceModel, and a misbehaving one a model knob or a
// FaultRule:
//
//   const rig::Scenario mute("k884x-mute", [](rig::Context& c) {
//     auto& pad = c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
//     c.expect(c.run({"media", "key1", "mute"}), rig::kHeader + "...", "", 0);
//     c.equal("reports", want, rig::hex(pad.received().back()));
//   });
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usbip_emulator.h"
#include "vhci.h"

namespace rig {

// What every run of the binary prints first on the stream it starts with.
extern const std::string kHeader;
// The last line of every error report.
extern const std::string kHint;

struct Ran {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when it did not exit by itself
};

struct Pad {
  std::unique_ptr<sim::UsbDeviceModel> model;
  int port = 0;  // 0-based root-hub port of the virtual controller
  FaultRule rule;
  // Every transfer of every time the pad was plugged, in order.
  std::vector<Transfer> log;
  std::unique_ptr<UsbipDevice> device;
  int restarts = 0;
  bool unplugged = false;  // left out of every run from now on (Context::unplugFromNow)
};

class Context {
 public:
  explicit Context(const Vhci& vhci) : vhci_(vhci) {}
  ~Context();

  // Adds a pad, on the port after the last pad's unless a port is given;
  // it is plugged in for every run.
  template <class M>
  M& add(std::unique_ptr<M> model, FaultRule rule = nullptr, int port = -1) {
    M& typed = *model;
    auto pad = std::make_unique<Pad>();
    pad->model = std::move(model);
    pad->rule = std::move(rule);
    pad->port = port >= 0 ? port : pads_.empty() ? 0 : pads_.back()->port + 1;
    pads_.push_back(std::move(pad));
    return typed;
  }
  Pad& pad(std::size_t index) { return *pads_.at(index); }
  // Leaves a pad out of the runs that follow, as a user who pulled it out
  // between two commands; its port stays empty. The other pads keep theirs.
  void unplugFromNow(std::size_t index) { pads_.at(index)->unplugged = true; }
  // The USB path (sysfs name) of a pad, as the binary prints it.
  std::string path(std::size_t index) const { return vhci_.physicalPath(pads_.at(index)->port); }

  // Plugs every pad in, waits until the kernel has bound them, runs the
  // binary with the arguments, then unplugs every pad again (so that the
  // models can be read without racing the serving threads). A pad whose
  // fault rule restarts it is plugged in again while the binary runs.
  Ran run(const std::vector<std::string>& args);
  // The same as run, as the user and group uid instead of root.
  Ran runAs(unsigned uid, const std::vector<std::string>& args);
  // Runs once every pad is bound, just before the binary starts: a scenario
  // can act as another program on the pads' nodes (hold one locked).
  std::function<void()> onPlugged;
  // When set, standard output's reader goes away after that many lines, as
  // `| head -n N` does; out then holds those lines.
  std::optional<int> outputLines;
  // Variables the binary finds in its environment beside PATH
  // ("XDG_STATE_HOME=/tmp/state").
  std::vector<std::string> environment;
  // When set, standard error is a pipe of one page that is not read while
  // this returns true, as a standard error nobody reads; it is asked every
  // few milliseconds.
  std::function<bool()> errorUnread;
  // The binary's process while a run of it lives, else 0: a fault rule, in
  // a pad's serving thread, can signal it at the transfer it chooses.
  pid_t runningPid() const { return running_.load(); }
  void show(const std::vector<std::string>& args, const Ran& ran);

  // For scenarios that talk to the kernel themselves: plug every pad in and
  // wait until it is bound (false, with a failure recorded, when not), and
  // unplug every pad and wait until its port is free.
  bool plugAll();
  void unplugAll();
  // Plugs in again every pad whose fault rule restarted it; run() does this
  // while the binary runs.
  void superviseRestarts();
  // Waits until the kernel has bound pad index as its model now describes it.
  bool waitReady(std::size_t index);

  // Checks; each failure is recorded with its text and the scenario fails.
  void expect(const Ran& ran, const std::string& out, const std::string& err, int status);
  void equal(const std::string& what, const std::string& want, const std::string& got);
  void equal(const std::string& what, const Bytes& want, const Bytes& got);
  void check(bool ok, const std::string& what);
  void fail(const std::string& what) { failures_.push_back(what); }

  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void unplug(Pad& pad);

  const Vhci& vhci_;
  std::atomic<pid_t> running_{0};
  std::vector<std::unique_ptr<Pad>> pads_;
  std::vector<std::string> failures_;
};

using Body = std::function<void(Context&)>;

// Registers a scenario at start-up, in the order of definition within a file.
class Scenario {
 public:
  Scenario(std::string name, Body body);
};

struct Registered {
  std::string name;
  Body body;
};
std::vector<Registered>& registry();

// The OUT data sent to one endpoint, transfer by transfer.
std::vector<Bytes> outData(const std::vector<Transfer>& log, std::uint8_t endpoint);
// Lower-case hexadecimal, for readable byte comparisons.
std::string hex(const Bytes& bytes);

// The hidraw node ("/dev/hidrawN") the kernel made for an interface of the
// USB device at path (such as 1-1), or "".
std::string hidrawNode(const std::string& path, int interfaceNumber);

// Where the binary under test lives in the guest.
void setBinary(std::string path);

// Writes each line of the text to the console behind the prefix the host
// script looks for ("rig| "), with the given indent.
void say(const std::string& text, const std::string& indent = "");

}  // namespace rig

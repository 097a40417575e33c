#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "ch57/driver.h"
#include "ch57/probe.h"
#include "cli/entry.h"
#include "sayo/apply.h"
#include "sayo/driver.h"
#include "sayo/probe.h"
#include "sim/ch57/ch57_kernel.h"
#include "sim/commands/command_rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/trace/trace_device.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "trace_families.h"
#include "sim/xfkey/node_kernel.h"
#include "sim/xfkey/rig.h"
#include "sim/xfkey/trace_transport.h"
#include "usb/roots.h"
#include "usb/traced_ops.h"
#include "xfkey/driver.h"
#include "xfkey/hidraw.h"
#include "xfkey/traced_calls.h"

namespace cli {
namespace {

struct ranRun {
  bool succeeded = false;
  std::string out;
  std::string err;
};

ranRun runOver(const std::vector<std::string>& args, const pad::Registry& drivers) {
  sim::StringWriter out, err;
  Streams streams{-1, &out, &err};
  ranRun ran;
  ran.succeeded = static_cast<bool>(runPublic(args, streams, drivers));
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// The recorded traces: a file of tests/traces and the pads that recorded it
// (none for a trace a user sent). XFKEY pads are recorded and replayed on
// their own: their discovery reads the file system itself.
struct recordedTrace {
  const char* file;
  std::vector<std::string> args;
  std::function<void(sim::FakeUsbSystem&)> plug;
  bool xfkey = false;
};

sim::SayoSlot slot(std::uint8_t kind, std::array<std::uint8_t, 4> payload) { return {kind, payload}; }

// Kept alive while a recording runs: the models plugged into the system.
struct models {
  sim::Ch578890Pad ch8890;
  sim::K884xPad k884x{0x8850, 3, 2, 11};
  sim::SayoPad v1{sim::SayoPad::Mode::V1, 0x0003};
  sim::SayoPad v2{sim::SayoPad::Mode::V2, 0x000C};
};

std::vector<recordedTrace> traces(models& m) {
  auto boundK884x = [&m](sim::FakeUsbSystem& sys) {
    m.k884x.bindStrokes(1, 1, {{0x03, 0x04}});
    m.k884x.bindStrokes(1, 2, {{0x00, 0x06}, {0x00, 0x19}});
    m.k884x.bindMedia(1, 16, 0xE9);
    sys.addDevice("1-4", m.k884x, 1, 7);
  };
  return {
      {"xfkey.trace", {}, nullptr, true},
      {"ch57-8890.trace", {},
       [&m](sim::FakeUsbSystem& sys) {
         m.ch8890.inputReport[0] = 0xAB;
         sys.addDevice("1-2", m.ch8890, 1, 3);
       }},
      {"k884x.trace", {}, boundK884x},
      {"k884x-key-write.trace", {"key", "key2", "ctrl+shift+a"}, boundK884x},
      {"sayo-v1.trace", {},
       [&m](sim::FakeUsbSystem& sys) {
         m.v1.productName = "";
         sys.addDevice("3-1", m.v1, 3, 5);
       }},
      {"sayo-v2.trace", {},
       [&m](sim::FakeUsbSystem& sys) {
         m.v2.setKeys({{0, {slot(0, {0x03, 0x04, 0, 0})}},
                       {0, {slot(3, {12, 0, 0, 0})}},
                       {1, {slot(2, {0, 0, 0, 0xFF})}},
                       {2, {slot(4, {0x01, 0x06, 0x01, 0x19})}},
                       {0, {slot(1, {0x02, 0x04, 0x05, 0x06})}}});
         m.v2.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
         sys.addDevice("1-2.3", m.v2, 1, 9);
       }},
      // Sent in as a user would: a SayoDevice pad of the real-kernel rig,
      // with every other family's discovery in the trace too.
      {"sayo-v2-real-kernel.trace", {}, nullptr},
  };
}

std::string tracePath(const std::string& file) { return std::string(TESSAPAD_SOURCE_DIR) + "/tests/traces/" + file; }

// An XFKEY pad in a file tree and behind simulated node calls, reached by
// the real discovery and transport with their tracing; the tree's
// temporary root is taken out of the trace, which then reads as a real
// system's.
std::string recordXfkey(const std::vector<std::string>& args) {
  sim::XfkeyRig rig;
  sim::XfkeyPad model;
  model.image = sim::xfkeyKeyboardImage();
  sim::XfkeyPad& pad = rig.addPad("1-2", std::move(model), sim::kernelNodeOptions());
  sim::FaultLog log;
  sim::XfkeyNodeKernel kernel(rig.tree(), log);
  kernel.addNode(rig.tree().nodePath("1-2"), pad);
  sim::slotOverride<xfkey::discoverFn> discovery(
      xfkey::discoverDevices, [&rig](const std::string&, const std::string&) { return rig.discover(); });
  sim::slotOverride<xfkey::openQueryTargetFn> opening(
      xfkey::openQueryTarget, [&kernel](const xfkey::Candidate& c) -> base::Result<xfkey::queryTarget> {
        xfkey::systemRoots roots = kernel.roots();
        roots.calls = xfkey::tracedHidrawCalls(roots.calls, *base::ActiveTracer());
        auto opened = xfkey::openTargetAt(c, roots);
        if (!opened) return opened.error();
        std::shared_ptr<xfkey::hidrawTransport> transport = std::move(*opened);
        return xfkey::queryTarget{transport, [transport] { return transport->Close(); }};
      });
  pad::Registry drivers;
  drivers.push_back(std::make_unique<xfkey::Driver>(xfkey::RealOperations()));
  std::vector<std::string> verbose{"--verbose"};
  verbose.insert(verbose.end(), args.begin(), args.end());
  ranRun ran = runOver(verbose, drivers);
  kernel.settle();
  EXPECT_TRUE(ran.succeeded) << ran.err;
  std::string trace = ran.err;
  const std::string root = rig.tree().root();
  for (std::size_t at; (at = trace.find(root)) != std::string::npos;) trace.erase(at, root.size());
  return trace;
}

// The trace of a table row, recorded with --verbose against the device
// models through the very tracing layer the real records use; none for a
// trace a user sent.
std::optional<std::string> record(const recordedTrace& row) {
  if (row.xfkey) return recordXfkey(row.args);
  if (!row.plug) return std::nullopt;
  sim::FakeUsbSystem sys;
  sim::Ch57Kernel ch57Kernel{sys};
  sim::SayoKernel sayoKernel{sys};
  row.plug(sys);
  pad::Registry drivers = usbFamilies([&] { return usb::withActiveTrace(ch57Kernel.ops()); },
                                      [&] { return usb::withActiveTrace(sayoKernel.ops()); });
  std::vector<std::string> args{"--verbose"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  ranRun ran = runOver(args, drivers);
  EXPECT_TRUE(ran.succeeded) << ran.err;
  return ran.err;
}

// Not a check: with TESSAPAD_RECORD_TRACES naming a directory, writes the
// trace of each table row there.
TEST(TraceRecording, RecordsEachTableRowFromTheDeviceModels) {
  const char* dir = std::getenv("TESSAPAD_RECORD_TRACES");
  if (!dir) GTEST_SKIP() << "set TESSAPAD_RECORD_TRACES to a directory to record the traces";
  models m;
  for (const recordedTrace& row : traces(m)) {
    SCOPED_TRACE(row.file);
    if (std::optional<std::string> trace = record(row)) {
      std::ofstream(std::string(dir) + "/" + row.file, std::ios::binary) << *trace;
    }
  }
}

// What a replay of a trace printed and where it left the trace.
struct replayed {
  ranRun ran;
  std::string failure;
};

replayed replay(sim::TraceDevice& pad) {
  auto ops = [&pad] { return pad.ops(); };
  replayed r;
  r.ran = runOver(pad.command(), usbFamilies(ops, ops));
  r.failure = pad.failure();
  if (r.failure.empty()) r.failure = pad.outputDifference(r.ran.out);
  if (r.failure.empty()) r.failure = pad.unrequested();
  return r;
}

replayed replayXfkey(sim::TraceDevice& pad) {
  sim::XfkeyTraceReplay replay(pad);
  auto installed = replay.install();
  pad::Registry drivers;
  drivers.push_back(std::make_unique<xfkey::Driver>(xfkey::RealOperations()));
  replayed r;
  r.ran = runOver(pad.command(), drivers);
  r.failure = pad.failure();
  if (r.failure.empty()) r.failure = pad.outputDifference(r.ran.out);
  if (r.failure.empty()) r.failure = pad.unrequested();
  return r;
}

TEST(TraceReplay, EachTracePrintsWhatItsRunPrintedAndAsksForEveryRecordedReply) {
  models m;
  for (const recordedTrace& row : traces(m)) {
    SCOPED_TRACE(row.file);
    sim::TraceDevice pad(tracePath(row.file));
    EXPECT_EQ(pad.command(), row.args);
    replayed r = row.xfkey ? replayXfkey(pad) : replay(pad);
    EXPECT_EQ(r.failure, "");
    EXPECT_FALSE(r.ran.out.empty());
  }
}

// The traces in tests/traces are of the first format, all hexadecimal; a
// trace this build writes, with its texts quoted, replays the same way.
TEST(TraceReplay, ATraceRecordedNowReplays) {
  models m;
  for (const recordedTrace& row : traces(m)) {
    SCOPED_TRACE(row.file);
    const std::optional<std::string> trace = record(row);
    if (!trace) continue;
    ASSERT_TRUE(trace->starts_with(base::TraceHeader("").substr(0, 17))) << trace->substr(0, 80);
    sim::TraceDevice pad(row.file, *trace);
    EXPECT_EQ(pad.command(), row.args);
    replayed r = row.xfkey ? replayXfkey(pad) : replay(pad);
    EXPECT_EQ(r.failure, "");
    EXPECT_FALSE(r.ran.out.empty());
  }
}

std::string readTrace(const std::string& file) {
  std::ifstream in(tracePath(file), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line number (from 1) of the first line with the kind that holds
// needle in its reply.
int lineWith(const std::string& text, std::string_view kind, std::string_view needle) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(" " + std::string(kind) + " ") != std::string::npos && line.find(needle) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

std::string lineAt(const std::string& text, int number) {
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == number) return line;
  }
  return "";
}

std::string replaceLine(const std::string& text, int number, const std::function<std::string(std::string)>& edit) {
  std::istringstream in(text);
  std::string out, line;
  for (int n = 1; std::getline(in, line); ++n) out += (n == number ? edit(line) : line) + "\n";
  return out;
}

TEST(TraceReplay, AnEditedByteFailsNamingTheTraceLine) {
  const std::string file = "k884x-key-write.trace";
  const std::string original = readTrace(file);
  ASSERT_FALSE(original.empty());
  // The trace with the first hexadecimal digit at column at of line number
  // changed.
  auto flipped = [&original](int number, std::size_t at) {
    return replaceLine(original, number, [at](std::string line) {
      line[at] = line[at] == 'f' ? '0' : 'f';
      return line;
    });
  };

  // A reply byte: the run takes the answer and goes another way than the
  // recording, and the failure names the line whose answer it took last.
  const int reply = lineWith(original, "report-in", "=");
  ASSERT_GT(reply, 0);
  sim::TraceDevice editedReply(file, flipped(reply, lineAt(original, reply).find('=') + 3));
  replayed r = replay(editedReply);
  EXPECT_NE(r.failure.find("line " + std::to_string(reply) + ")"), std::string::npos) << r.failure;

  // A request byte: the run's own request differs at exactly that line.
  const int request = lineWith(original, "report-out", "");
  ASSERT_GT(request, 0);
  const std::string line = lineAt(original, request);
  sim::TraceDevice editedRequest(file, flipped(request, line.find(' ', line.find(" /dev/") + 1) + 1));
  r = replay(editedRequest);
  EXPECT_TRUE(r.failure.starts_with(fmt::format("{}:{}: report-out /dev/hidraw0 not as recorded: byte 0 differs: ",
                                                file, request)))
      << r.failure;

  // What the run printed: the card line that differs, with its trace line.
  const int printed = lineWith(original, "output", "55534220706174682020");  // "USB path  "
  ASSERT_GT(printed, 0);
  sim::TraceDevice editedOutput(file, flipped(printed, lineAt(original, printed).find(" - ") + 3));
  r = replay(editedOutput);
  EXPECT_EQ(r.failure, fmt::format("{}:{}: the run printed \"  USB path   1-4\", the trace holds \"\\xf0 USB path   1-4\"",
                                 file, printed));
}

}  // namespace
}  // namespace cli

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "cli/entry.h"
#include "drivers/registry.h"
#include "fault_run.h"
#include "sim/commands/command_rig.h"
#include "sim/faults/faulty_system.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/trace/trace_device.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

struct ranRun {
  bool succeeded = false;
  std::string out;
  std::string err;
};

// The whole program over the system, every family's driver on it.
ranRun runOver(const std::vector<std::string>& args, usb::System& system) {
  sim::StringWriter out, err;
  Streams streams{-1, &out, &err};
  ranRun ran;
  ran.succeeded = static_cast<bool>(runPublic(args, streams, system));
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// The recorded traces: a file of tests/traces and the pads that recorded it
// (none for a trace a user sent).
struct recordedTrace {
  const char* file;
  std::vector<std::string> args;
  std::function<void(sim::FakeUsbSystem&)> plug;
};

sim::SayoSlot slot(std::uint8_t kind, std::array<std::uint8_t, 4> payload) { return {kind, payload}; }

// Kept alive while a recording runs: the models plugged into the system.
struct models {
  sim::XfkeyPad xfkey;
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
      {"xfkey.trace", {},
       [&m](sim::FakeUsbSystem& sys) {
         m.xfkey.image = sim::xfkeyKeyboardImage();
         sys.addDevice("1-2", m.xfkey, 1, 2);
       }},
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

// The trace of a table row, recorded with --verbose against the device
// models through the tracing system a real run has; none for a trace a
// user sent.
std::optional<std::string> record(const recordedTrace& row) {
  if (!row.plug) return std::nullopt;
  sim::FakeUsbSystem sys;
  row.plug(sys);
  std::vector<std::string> args{"--verbose"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  ranRun ran = runOver(args, sys);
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
  replayed r;
  r.ran = runOver(pad.command(), pad);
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
    replayed r = replay(pad);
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
    replayed r = replay(pad);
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

// Pads of every family on one machine: the trace of one run holds them
// all, and one replay serves them all, every node call matched.
TEST(TraceReplay, PadsOfEveryFamilyReplayInOneRun) {
  models m;
  m.xfkey.image = sim::xfkeyKeyboardImage();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"key", "key1", "f13", "--device", "2"}}) {
    SCOPED_TRACE(args.empty() ? "inspection" : "a write");
    sim::FakeUsbSystem sys;
    sys.addDevice("1-2", m.xfkey, 1, 2);
    sys.addDevice("1-4", m.k884x, 1, 7);
    sys.addDevice("1-6", m.v2, 1, 9);
    std::vector<std::string> verbose{"--verbose"};
    verbose.insert(verbose.end(), args.begin(), args.end());
    const ranRun recorded = runOver(verbose, sys);
    ASSERT_TRUE(recorded.succeeded) << recorded.err.substr(recorded.err.size() - std::min<std::size_t>(2000, recorded.err.size()));
    for (const char* product : {"XFKEY One Key Max", "CH57x", "SayoDevice"}) {
      if (!args.empty()) break;  // a write shows its own pad only
      EXPECT_NE(recorded.out.find(product), std::string::npos) << product << "\n" << recorded.out;
    }
    sim::TraceDevice pads("every family", recorded.err);
    const replayed r = replay(pads);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.ran.out, recorded.out);
  }
}

// The fault matrix of a write runs over a recorded trace as over the
// simulated pad: each call of the write failed in turn, the run stops where
// the pad's simulation would, and gives back what it took.
TEST(TraceFaultMatrix, AK884xWriteOverItsTrace) {
  const std::string file = "k884x-key-write.trace";
  const std::string text = readTrace(file);
  ASSERT_FALSE(text.empty());
  const sim::ClosingLines lines{"Stopped before settings upload.\nStop. No automatic retry or rollback.\n",
                                "Device state uncertain. A submitted write can still complete.\n"
                                "Stop. No automatic retry or rollback.\n",
                                "Settings saved to CH57x Macropad.\n"};
  auto run = [&](sim::FaultLog& log) {
    sim::TraceDevice pads(file, text);
    pads.forgiveGiveBacks();
    sim::FaultySystem faulty(pads, log, false);
    sim::DriverCalls calls;
    calls.beforeWrite = [&faulty] { faulty.arm(); };
    sim::SequenceRun ran = runSequence(pads.command(), sim::Watched(drivers::Builtin(faulty), calls), log);
    // A clean run is the recording's own.
    if (!log.injecting()) {
      EXPECT_EQ(pads.failure(), "");
    }
    return ran;
  };
  auto verdict = [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault) {
    std::size_t lastRead = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      if (clean[i].Name == "readReport") lastRead = i;
    }
    if (lastRead > sim::firstSubmit(clean) && at > lastRead) return sim::Verdict::Confirmed;
    return sim::expectedVerdict(clean, at);
  };
  auto size = sim::runFaultMatrix(run, lines, verdict);
  std::printf("K884x write over its trace: %zu injection points, %zu runs, %zu unseen\n", size.Points, size.Runs,
              size.Unseen);
}

}  // namespace
}  // namespace cli

// Every call of the CH57x and SayoDevice write sequences failed in every way
// it can fail, one run per call and way: the command must stop at once, give
// back what it took, exit with status 1 and say whether the pad may have
// changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "drivers/registry.h"
#include "fault_run.h"
#include "firmware_bench.h"
#include "sim/commands/command_rig.h"
#include "sim/faults/faults.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/state_files.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/faults/faulty_system.h"

namespace cli {
namespace {

const std::string kUntouched = "Stopped before settings upload.\nStop. No automatic retry or rollback.\n";
const std::string kUncertain =
    "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n";
const sim::ClosingLines kCH57Lines{kUntouched, kUncertain, "Settings saved to CH57x Macropad.\n"};
const sim::ClosingLines kSayoLines{kUntouched, kUncertain, "Settings saved to SayoDevice.\n"};

// Every family's driver on a fresh simulated system: discovery and the
// probe go straight to the pad, the write through the fault log. With
// wholeRun, discovery and the probe go through the fault log as well, and
// the log marks where the write begins.
struct faultRig {
  sim::FakeUsbSystem sys;
  sim::FaultySystem faulty;
  sim::DriverCalls calls;
  faultRig(sim::FaultLog& log, bool wholeRun) : faulty(sys, log, wholeRun) {
    calls.beforeWrite = [this, &log, wholeRun] {
      if (wholeRun) (void)log.enter(std::string(sim::kWriteBegins), "", sim::CallRole::Other, {});
      faulty.arm();
    };
  }
  pad::Registry drivers() { return sim::Watched(drivers::Builtin(faulty), calls); }
};

sim::SequenceRun runWrite(sim::UsbDeviceModel& pad, sim::FaultLog& log, const std::vector<std::string>& args,
                          bool wholeRun = false) {
  faultRig rig(log, wholeRun);
  rig.sys.addDevice("1-2", pad, 1, 7);
  sim::SequenceRun run = runSequence(args, rig.drivers(), log);
  EXPECT_EQ(rig.sys.openDescriptors(), 0) << "a descriptor was left open";
  return run;
}

// Without a readback, no failed write is ever confirmed.
sim::Verdict byFirstSubmit(const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault) {
  return sim::expectedVerdict(clean, at);
}

// A write that reads the pad back is proven once the last reply of its
// read-back is in: what fails after it (closing the node) is reported
// beside the saved line.
sim::Verdict byReadBack(const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault fault) {
  std::size_t lastRead = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (clean[i].Name == "readReport") lastRead = i;
  }
  if (lastRead > sim::firstSubmit(clean) && at > lastRead) return sim::Verdict::Confirmed;
  return byFirstSubmit(clean, at, fault);
}

TEST(CH57FaultMatrix, K8890Write) {
  auto size = sim::runFaultMatrix(
      [](sim::FaultLog& log) {
        sim::Ch578890Pad pad;
        pad.getReportReply = sim::Bytes{0xAA};
        return runWrite(pad, log, {"macro", "key2", "ctrl+c,ctrl+v"});
      },
      kCH57Lines, byFirstSubmit);
  std::printf("8890 write: %zu injection points, %zu runs, %zu unseen\n", size.Points, size.Runs, size.Unseen);
}

TEST(CH57FaultMatrix, K884xWrite) {
  for (int kind : {0, 11}) {
    SCOPED_TRACE(kind);
    auto size = sim::runFaultMatrix(
        [kind](sim::FaultLog& log) {
          sim::K884xPad pad(0x8842, 4, 1, kind);
          return runWrite(pad, log, {"key", "key1", "ctrl+b"});
        },
        kCH57Lines, byReadBack);
    std::printf("K884x write (kind %d): %zu injection points, %zu runs, %zu unseen\n", kind, size.Points, size.Runs, size.Unseen);
  }
}

// Sequences of several reports: a failure between two of them leaves the
// pad uncertain, never saved.
TEST(CH57FaultMatrix, K884xMacroAndLEDWrites) {
  const std::vector<std::vector<std::string>> commands{{"macro", "key2", "ctrl+c,ctrl+v,enter"}, {"led", "cycle"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    auto size = sim::runFaultMatrix(
        [&args](sim::FaultLog& log) {
          sim::K884xPad pad(0x8842, 4, 1, 0);
          return runWrite(pad, log, args);
        },
        kCH57Lines, byReadBack);
    std::printf("K884x %s: %zu injection points, %zu runs, %zu unseen\n", args.front().c_str(), size.Points, size.Runs,
                size.Unseen);
  }
}

// Both generations, a binding and a lighting change. A SayoDevice write
// sequence begins with a read of the record it changes; from that first
// report on the pad may hold a partial change.
TEST(SayoFaultMatrix, BindingAndLightingApply) {
  using Mode = sim::SayoPad::Mode;
  const std::vector<std::string> binding{"key", "key2", "ctrl+b"};
  const std::vector<std::string> lighting{"rgb", "static", "123456"};
  for (Mode mode : {Mode::V2, Mode::V1}) {
    for (const auto* args : {&binding, &lighting}) {
      SCOPED_TRACE(args->front() + (mode == Mode::V2 ? " v2" : " v1"));
      auto size = sim::runFaultMatrix(
          [mode, args](sim::FaultLog& log) {
            sim::SayoPad pad(mode, 0x000C);
            pad.setKeys({sim::SayoKey{}, sim::SayoKey{}, sim::SayoKey{}});
            pad.setLights(std::vector<sim::SayoLight>(3, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
            return runWrite(pad, log, *args);
          },
          kSayoLines, byReadBack);
      std::printf("SayoDevice %s apply (%s): %zu injection points, %zu runs, %zu unseen\n",
                  args == &binding ? "binding" : "lighting", mode == Mode::V2 ? "v2" : "v1", size.Points, size.Runs, size.Unseen);
    }
  }
}

// A whole firmware update of a simulated pad that really restarts into its
// bootloader and back; the flash itself goes through the fault log, the
// wait for the restarted pad and its version query do not.
sim::SequenceRun runFirmwareUpdate(sim::FaultLog& log) {
  firmwareBench bench;
  sim::FaultySystem faulty(bench.firmware, log, false);
  // The flash alone: not the write-back of the layout after the restart.
  bool flashed = false;
  sim::DriverCalls calls;
  calls.beforeWrite = [&] {
    if (!flashed) faulty.arm();
  };
  calls.afterFlash = [&] {
    flashed = true;
    faulty.disarm();
  };
  sim::SequenceRun run =
      runSequence({"firmware", "update"}, sim::Watched(bench.drivers(faulty), calls), log, {}, &bench.files);
  EXPECT_EQ(bench.sys.openDescriptors(), 0) << "a descriptor was left open";
  return run;
}

TEST(SayoFaultMatrix, FirmwareFlash) {
  const sim::ClosingLines lines{
      "Stopped before firmware update.\nStop. No automatic retry or rollback.\n",
      "Device state uncertain. Run \"tessapad\" to check USB path 1-2.\n"
      "In bootloader mode, run \"tessapad firmware update --device 1\" to recover.\n"
      "Stop. No automatic retry or rollback.\n",
      "Firmware updated: 519 (0x0207) -> 520 (0x0208), confirmed.\n",
      "Firmware written and verified.",
  };
  // The entry packet is the first byte toward the pad. Until the
  // bootloader answers its first request the flash is polling for it, and a
  // failed look or request there may be got past by the next poll. Once
  // VERIFY is answered the image is proven in the pad: a failure of
  // EXECUTE_APP that looks like the pad leaving the bus, or of the close
  // after it, ends verified (or confirmed, once the pad restarted); a short
  // or interrupted EXECUTE_APP write, which no restart explains, is a failed
  // flash, uncertain, with the recovery.
  auto verdict = [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault fault) {
    const std::size_t entry = sim::firstSubmit(clean);
    std::size_t firstReply = clean.size();
    std::size_t lastReply = clean.size();
    for (std::size_t i = 0; i < clean.size(); ++i) {
      if (clean[i].Name != "readReport") continue;
      if (firstReply == clean.size()) firstReply = i;
      lastReply = i;
    }
    if (at < entry) return sim::Verdict::Untouched;
    if (at <= firstReply) return sim::Verdict::Tolerated;
    const bool unexplained = fault == sim::Fault::Short || fault == sim::Fault::Interrupted;
    if (at > lastReply && !(unexplained && clean[at].Role == sim::CallRole::Submit)) {
      return sim::Verdict::Verified;
    }
    return sim::Verdict::Uncertain;
  };
  auto size = sim::runFaultMatrix(runFirmwareUpdate, lines, verdict);
  std::printf("SayoDevice firmware flash: %zu injection points, %zu runs, %zu unseen\n", size.Points, size.Runs,
              size.Unseen);
}

// A held signal at every call of each sequence, and standard output closed
// by its reader at every write of the run: the sequence runs to its end.
TEST(UsbSignalMatrix, EveryWriteSequenceRunsToItsEnd) {
  struct Sequence {
    const char* name;
    std::function<sim::SequenceRun(sim::FaultLog&)> run;
  };
  const Sequence sequences[] = {
      {"8890 macro",
       [](sim::FaultLog& log) {
         sim::Ch578890Pad pad;
         pad.getReportReply = sim::Bytes{0xAA};
         return runWrite(pad, log, {"macro", "key2", "ctrl+c,ctrl+v"});
       }},
      {"K884x key",
       [](sim::FaultLog& log) {
         sim::K884xPad pad(0x8842, 4, 1, 0);
         return runWrite(pad, log, {"key", "key1", "ctrl+b"});
       }},
      {"SayoDevice lighting",
       [](sim::FaultLog& log) {
         sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
         pad.setKeys({sim::SayoKey{}, sim::SayoKey{}, sim::SayoKey{}});
         pad.setLights(std::vector<sim::SayoLight>(3, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
         return runWrite(pad, log, {"rgb", "static", "123456"});
       }},
      {"SayoDevice firmware update", runFirmwareUpdate},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const std::size_t signalled = sim::runSignalMatrix(sequence.run);
    const std::size_t closed = sim::runClosedOutputMatrix(sequence.run);
    std::printf("%s: %zu signalled runs, %zu with standard output closed\n", sequence.name, signalled, closed);
  }
}

// A signal held through a write that then fails: the run ends with the
// failure's lines, then the interrupted line, and reports both errors.
TEST(UsbSignalMatrix, AHeldSignalAndAFailureAreBothReported) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = [](int) {};
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &ignore, &before);
  auto run = [](sim::FaultLog& log) {
    sim::K884xPad pad(0x8842, 4, 1, 0);
    return runWrite(pad, log, {"macro", "key1", "ctrl+c,ctrl+v"});
  };
  sim::FaultLog cleanLog;
  const std::vector<sim::RecordedCall> calls = run(cleanLog).Calls;
  const std::size_t first = sim::firstSubmit(calls);
  // The last report of the macro: the read-back's query after it is the
  // one submit that replies follow.
  std::size_t last = first;
  for (std::size_t i = first; i + 1 < calls.size(); ++i) {
    if (calls[i].Role == sim::CallRole::Submit && calls[i + 1].Name != "readReport") last = i;
  }
  ASSERT_LT(first, last) << "a macro takes more than one report";
  sim::FaultLog log;
  log.signalAt(first, SIGTERM);
  log.inject(last, sim::Fault::Error);
  const sim::SequenceRun failed = run(log);
  sigaction(SIGTERM, &before, nullptr);
  EXPECT_TRUE(failed.Out.ends_with(kUncertain + "Interrupted by SIGTERM once the write sequence had ended.\n"))
      << failed.Out;
  const std::string error = failed.Error.value_or("");
  EXPECT_TRUE(error.starts_with("write report ")) << error;
  EXPECT_TRUE(error.ends_with(": injected: input/output error\ninterrupted by SIGTERM")) << error;
  EXPECT_EQ(failed.ExitCode, 1);
}

// Under nohup a hangup is ignored: during the write it stays so, and the run
// ends as if it had never come.
TEST(UsbSignalMatrix, AnIgnoredSignalIsNoInterruption) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &before);
  auto run = [](sim::FaultLog& log) {
    sim::K884xPad pad(0x8842, 4, 1, 0);
    return runWrite(pad, log, {"macro", "key1", "ctrl+c,ctrl+v"});
  };
  sim::FaultLog cleanLog;
  const sim::SequenceRun clean = run(cleanLog);
  sim::FaultLog log;
  log.signalAt(sim::firstSubmit(clean.Calls), SIGHUP);
  const sim::SequenceRun hungUp = run(log);
  struct sigaction after {};
  sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  EXPECT_EQ(hungUp.Out, clean.Out);
  EXPECT_FALSE(hungUp.Error) << *hungUp.Error;
  EXPECT_EQ(hungUp.ExitCode, 0);
}

// Discovery and the probe failed at every call in every way: the run ends
// with an error before its write begins and sends nothing more, or gets
// past the failure and saves; past that point the write's own verdicts
// hold. The simulated SayoDevice pad keeps a reply that its reader never
// took for the next descriptor, which the kernel's hidraw does not, so its
// probe is not among these.
TEST(UsbFaultMatrix, DiscoveryAndProbeBeforeTheWrite) {
  auto verdict = [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault fault) {
    std::size_t begins = 0;
    while (begins < clean.size() && clean[begins].Name != sim::kWriteBegins) ++begins;
    if (at < begins) return sim::Verdict::NotStarted;
    const std::vector<sim::RecordedCall> write(clean.begin() + static_cast<std::ptrdiff_t>(begins), clean.end());
    return byReadBack(write, at - begins, fault);
  };
  struct Sequence {
    const char* name;
    std::function<sim::SequenceRun(sim::FaultLog&)> run;
    sim::ClosingLines lines;
  };
  const Sequence sequences[] = {
      {"8890 macro",
       [](sim::FaultLog& log) {
         sim::Ch578890Pad pad;
         pad.getReportReply = sim::Bytes{0xAA};
         return runWrite(pad, log, {"macro", "key2", "ctrl+c,ctrl+v"}, true);
       },
       kCH57Lines},
      {"K884x key",
       [](sim::FaultLog& log) {
         sim::K884xPad pad(0x8842, 4, 1, 0);
         return runWrite(pad, log, {"key", "key1", "ctrl+b"}, true);
       },
       kCH57Lines},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    auto size = sim::runFaultMatrix(sequence.run, sequence.lines, verdict);
    std::printf("%s, whole run: %zu injection points, %zu runs, %zu unseen\n", sequence.name, size.Points, size.Runs,
                size.Unseen);
  }
}

}  // namespace
}  // namespace cli

// Every call of the XFKEY apply failed in every way it can fail, one run per
// call and way, through the real hidraw transport over a simulated node:
// the command must stop at once, close the node, exit with status 1 and say
// whether the pad may have changed, and say it was saved only when the
// readback proved it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "drivers/registry.h"
#include "fault_run.h"
#include "sim/commands/command_rig.h"
#include "sim/faults/faults.h"
#include "sim/faults/faulty_system.h"
#include "sim/xfkey/rig.h"

namespace cli {
namespace {

const sim::ClosingLines kLines{
    "Stopped before settings upload.\nStop. No automatic retry or rollback.\n",
    "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n",
    "Settings saved. All 128 readback bytes match.\n",
};

// The query the change list is made from goes to the pad as it is; the
// apply, from its first exchange on, goes through the fault log. Every run
// starts with a new pad in the rig's one tree.
sim::SequenceRun runApply(sim::XfkeyRig& rig, sim::FaultLog& log, const std::vector<std::string>& args,
                          bool lockedElsewhere = false) {
  sim::XfkeyPad& pad = rig.pad("1-2");
  pad = sim::XfkeyPad();
  pad.image = sim::xfkeyKeyboardImage();
  sim::FaultySystem faulty(rig.system(), log, false);
  // A write or commit packet changes the pad; the queries only ask.
  faulty.reportRole = [](std::span<const std::uint8_t> report) {
    const bool changes = report.size() > 2 && report[1] == 0xaf && (report[2] == 0x02 || report[2] == 0x04);
    return changes ? sim::CallRole::Submit : sim::CallRole::Exchange;
  };
  sim::DriverCalls calls;
  const int held = lockedElsewhere ? rig.system().holdLock(rig.tree().nodePath("1-2")) : -1;
  calls.beforeWrite = [&] { faulty.arm(); };
  sim::SequenceRun run = runSequence(args, sim::Watched(drivers::Builtin(faulty), calls), log, [&] {
    // A write task that outlived its exchange may still be closing its
    // duplicate.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.system().openDescriptors() > (held >= 0 ? 1 : 0) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(rig.system().openDescriptors(), held >= 0 ? 1 : 0) << "a descriptor was left open";
  if (held >= 0) rig.system().closeHeld(held);
  return run;
}

TEST(XfkeyFaultMatrix, Apply) {
  sim::XfkeyRig rig;
  rig.addPad("1-2");
  auto size = sim::runFaultMatrix([&rig](sim::FaultLog& log) { return runApply(rig, log, {"key", "ctrl+b"}); }, kLines,
                                  [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault) {
                                    // The write's result is in hand before its
                                    // task closes the duplicate.
                                    if (clean[at].Name == "close duplicate") return sim::Verdict::Absorbed;
                                    // Once the last readback reply is read and
                                    // matches, the pad's state is proven.
                                    std::size_t lastRead = 0;
                                    for (std::size_t i = 0; i < clean.size(); ++i) {
                                      if (clean[i].Name == "read") lastRead = i;
                                    }
                                    if (at > lastRead) return sim::Verdict::Confirmed;
                                    return sim::expectedVerdict(clean, at);
                                  });
  std::printf("XFKEY apply: %zu injection points, %zu runs, %zu unseen\n", size.Points, size.Runs, size.Unseen);
}

// A held signal at every call of the apply, and standard output closed by
// its reader at every write of the run: the apply runs to its end.
TEST(XfkeyFaultMatrix, SignalsAndAClosedOutputLeaveTheApplyWhole) {
  sim::XfkeyRig rig;
  rig.addPad("1-2");
  auto run = [&rig](sim::FaultLog& log) { return runApply(rig, log, {"key", "ctrl+b"}); };
  const std::size_t signalled = sim::runSignalMatrix(run);
  const std::size_t closed = sim::runClosedOutputMatrix(run);
  std::printf("XFKEY apply: %zu signalled runs, %zu with standard output closed\n", signalled, closed);
}

// Another run holding the node: the write's query, which locks the node it
// keeps, is refused before it sends a byte, with the words a SayoDevice
// pad's refusal uses.
TEST(XfkeyFaultMatrix, ANodeLockedElsewhereRefusesTheApply) {
  sim::XfkeyRig rig;
  rig.addPad("1-2");
  sim::FaultLog log;
  const sim::SequenceRun run = runApply(rig, log, {"key", "ctrl+b"}, true);
  EXPECT_EQ(run.Error.value_or(""), "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, std::string(sim::kHeader));
  EXPECT_TRUE(rig.pad("1-2").requests().empty());
}

}  // namespace
}  // namespace cli

// Every call of the CH57x write sequences failed in every way it can fail,
// one run per call and way: the command must stop at once, give back what
// it took, exit with status 1 and say whether the pad may have changed.
#include <gtest/gtest.h>

#include <cstdio>

#include "ch57/probe.h"
#include "cli/entry.h"
#include "sim/ch57/ch57_kernel.h"
#include "sim/faults/faults.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/usb/faulty_ops.h"
#include "sim/writers.h"

namespace cli {
namespace {

const sim::ClosingLines kLines{
    "Stopped before settings upload.\nStop. No automatic retry or rollback.\n",
    "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n",
    "Settings saved to CH57x Macropad.\n",
};

// One pad on a fresh simulated system; discovery and the probe go straight
// to it, the write goes through the fault log.
sim::SequenceRun runWrite(sim::UsbDeviceModel& pad, sim::FaultLog& log, const std::vector<std::string>& args) {
  sim::FakeUsbSystem sys;
  sim::Ch57Kernel kernel{sys};
  const usb::probeOps ops = kernel.ops();
  const usb::probeOps faulty = sim::faultyOps(ops, log);
  sys.addDevice("1-2", pad, 1, 7);
  deviceAccess access;
  access.discoverCH57 = [&](const std::string& root) { return ch57::discover(ops, root); };
  access.probeCH57 = [&](const std::string& root, const std::string& dev, ch57::ProbeResult& r) {
    return ch57::probe(ops, root, dev, r);
  };
  access.applyCH57 = [&](const std::string& root, const std::string& dev, const std::vector<ch57::Report>& reports,
                         const ch57::DiscoveredCandidate& c) { return ch57::apply(faulty, root, dev, reports, c); };
  sim::StringWriter out, err;
  auto ran = runPublic(args, Streams{-1, &out, &err}, access);
  sim::SequenceRun run;
  if (!ran) run.Error = ran.error().Text();
  run.ExitCode = ExitCode(base::ErrorOf(ran));
  run.Out = out.str();
  run.Calls = log.calls();
  EXPECT_EQ(sys.openDescriptors(), 0) << "a descriptor was left open";
  return run;
}

TEST(CH57FaultMatrix, K8890Write) {
  auto size = sim::runFaultMatrix(
      [](sim::FaultLog& log) {
        sim::Ch578890Pad pad;
        pad.getReportReply = sim::Bytes{0xAA};
        return runWrite(pad, log, {"macro", "key2", "ctrl+c,ctrl+v"});
      },
      kLines,
      [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault) {
        return sim::expectedVerdict(clean, at);
      });
  std::printf("8890 write: %zu injection points, %zu runs\n", size.Points, size.Runs);
}

TEST(CH57FaultMatrix, K884xWrite) {
  for (int kind : {0, 11}) {
    SCOPED_TRACE(kind);
    auto size = sim::runFaultMatrix(
        [kind](sim::FaultLog& log) {
          sim::K884xPad pad(0x8842, 4, 1, kind);
          return runWrite(pad, log, {"key", "key1", "ctrl+b"});
        },
        kLines,
        [](const std::vector<sim::RecordedCall>& clean, std::size_t at, sim::Fault) {
          return sim::expectedVerdict(clean, at);
        });
    std::printf("K884x write (kind %d): %zu injection points, %zu runs\n", kind, size.Points, size.Runs);
  }
}

}  // namespace
}  // namespace cli

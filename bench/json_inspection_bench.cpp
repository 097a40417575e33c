// What --json adds to an inspection: the whole run through the tool's entry
// point over one second-generation SayoDevice pad with twelve keys and four
// knobs, as text and as a document, against a pad that answers at once (the
// tool's own work alone) and against one that takes 1 ms per reply, as a
// pad polled once per millisecond does. The output goes nowhere.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/entry.h"
#include "cli/streams.h"
#include "sayo/probe.h"
#include "sayo/transport.h"
#include "sim/commands/command_rig.h"
#include "sim/models/sayo_pad.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/usb/fake_usb_system.h"

namespace {

class nowhere : public cli::Writer {
 public:
  cli::WriteResult Write(std::string_view bytes) override { return {bytes.size(), std::nullopt}; }
};

void inspectLoop(benchmark::State& state, std::chrono::microseconds perReply, std::vector<std::string> args) {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  std::vector<sim::SayoKey> keys(24);
  for (std::size_t i = 0; i < 12; ++i) keys[i].layers[0] = {0, {0x01, static_cast<std::uint8_t>(0x04 + i), 0, 0}};
  for (std::size_t i = 12; i < 24; i += 3) {
    keys[i + 1].keyType = 1;
    keys[i + 2].keyType = 2;
  }
  pad.setKeys(keys);
  pad.setLights(std::vector<sim::SayoLight>(24, sim::SayoLight{2, 0, 0x20, 0x40, 0x60}));
  sys.addDevice("1-4", pad, 1, 3);
  sim::SayoKernel kernel(sys);
  usb::probeOps ops = kernel.ops();
  if (perReply.count() > 0) {
    usb::kernelCalls slow = kernel.kernel();
    slow.poll = [inner = slow.poll, perReply](struct ::pollfd* fds, ::nfds_t count, int timeout) {
      std::this_thread::sleep_for(perReply);
      return inner(fds, count, timeout);
    };
    sayo::setHidrawOps(ops, slow);
  }
  sayo::Operations access = sim::UnsimulatedSayo();
  access.Discover = [&](const std::string& root) { return sayo::discover(ops, root); };
  access.Probe = [&](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
    return sayo::probe(ops, root, dev, c);
  };
  const pad::Registry drivers = sim::Registry(access);
  nowhere out, err;
  const cli::Streams streams{-1, &out, &err};
  for (auto _ : state) {
    if (!cli::runPublic(args, streams, drivers)) {
      state.SkipWithError("the inspection failed");
      return;
    }
  }
}

void BM_InspectTextImmediate(benchmark::State& state) { inspectLoop(state, std::chrono::microseconds(0), {}); }
void BM_InspectJsonImmediate(benchmark::State& state) { inspectLoop(state, std::chrono::microseconds(0), {"--json"}); }
void BM_InspectTextOneMillisecondPerReply(benchmark::State& state) {
  inspectLoop(state, std::chrono::milliseconds(1), {});
}
void BM_InspectJsonOneMillisecondPerReply(benchmark::State& state) {
  inspectLoop(state, std::chrono::milliseconds(1), {"--json"});
}

BENCHMARK(BM_InspectTextImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectJsonImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectTextOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectJsonOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

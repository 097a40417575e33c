// A full second-generation SayoDevice probe: 24 key queries (twelve keys
// and four knobs), the lighting query and the info query, each one report
// out and one reply back through the guards, against a simulated pad that
// answers at once and against one that takes 1 ms per reply, as a pad
// polled once per millisecond does. The first figure is the tool's own
// share of the second.
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "sayo/probe.h"
#include "sayo/transport.h"
#include "sim/models/sayo_pad.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/usb/fake_usb_system.h"

namespace {

void probeLoop(benchmark::State& state, std::chrono::microseconds perReply) {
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
  auto found = sayo::discover(ops, sim::kSysfsRoot);
  if (!found || found->size() != 1) {
    state.SkipWithError("no simulated pad found");
    return;
  }
  for (auto _ : state) {
    auto probed = sayo::probe(ops, sim::kSysfsRoot, sim::kDeviceRoot, found->front());
    if (probed.err || !probed.value.Layout || probed.value.Layout->SlotCount != 24 ||
        probed.value.Layout->Knobs != 4) {
      state.SkipWithError("probe failed");
      return;
    }
    benchmark::DoNotOptimize(probed);
  }
  state.counters["replies"] = 26;
}

void BM_SayoProbeImmediate(benchmark::State& state) { probeLoop(state, std::chrono::microseconds(0)); }
void BM_SayoProbeOneMillisecondPerReply(benchmark::State& state) { probeLoop(state, std::chrono::milliseconds(1)); }

BENCHMARK(BM_SayoProbeImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SayoProbeOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

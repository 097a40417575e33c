// A full second-generation SayoDevice probe: 24 key queries (twelve keys
// and four knobs), the lighting query and the info query, each one report
// out and one reply back through the guards, against a simulated pad that
// answers at once and against one that takes 1 ms per reply, as a pad
// polled once per millisecond does. The first figure is the tool's own
// share of the second.
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench_sayo_pad.h"
#include "sayo/probe.h"

namespace {

void probeLoop(benchmark::State& state, std::chrono::microseconds perReply) {
  bench::sayoPad rig(perReply);
  usb::System& system = rig.system;
  auto found = sayo::discover(system, sim::kSysfsRoot);
  if (!found || found->size() != 1) {
    state.SkipWithError("no simulated pad found");
    return;
  }
  for (auto _ : state) {
    auto probed = sayo::probe(system, sim::kSysfsRoot, sim::kDeviceRoot, found->front());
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

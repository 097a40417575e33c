// The cost of a K884x probe on the host side: a 12-key, 4-knob pad that
// answers every query at once, so what is measured is discovery's
// revalidation, the node checks, the guards and the decoding of 25 slot
// replies. A real pad sends one report per 1 ms interrupt interval, so its
// 26 replies take at least 26 ms; the probe's own time has to be small beside
// that.
#include <benchmark/benchmark.h>

#include "ch57/probe.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"

namespace {

void BM_K884xProbe(benchmark::State& state) {
  sim::FakeUsbSystem sys;
  sim::K884xPad pad(0x8850, 12, 4, 11);
  for (int slot = 1; slot <= 12; ++slot) {
    pad.bindStrokes(1, slot, {{0x03, static_cast<std::uint8_t>(0x03 + slot)}, {0, 0x28}});
  }
  sys.addDevice("1-4", pad, 1, 3);
  auto found = ch57::discover(sys, sim::kSysfsRoot);
  if (!found || found->size() != 1) {
    state.SkipWithError("no simulated pad found");
    return;
  }
  for (auto _ : state) {
    ch57::ProbeResult result;
    result.Candidate = found->front();
    auto probed = ch57::probe(sys, sim::kSysfsRoot, sim::kDeviceRoot, result);
    if (!probed || !result.Layout || result.Layout->Bindings.size() != 25) {
      state.SkipWithError("probe failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["replies"] = 26;
}
BENCHMARK(BM_K884xProbe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

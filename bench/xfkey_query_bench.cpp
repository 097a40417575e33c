// What the XFKEY read path costs: a full query (identity and the three
// settings queries, each re-validated by a fresh discovery first) against a
// simulated pad in a fake sysfs tree, and that discovery alone.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/xfkey/rig.h"
#include "xfkey/discovery.h"
#include "xfkey/query.h"

namespace {

// A bus like a desk's: root hubs, a hub, keyboard, mouse and a few more.
void addNeighbours(sim::XfkeyTree& tree) {
  for (int bus = 1; bus <= 4; ++bus) tree.addDevice("usb" + std::to_string(bus), "1d6b", "0002");
  for (int port = 1; port <= 8; ++port) {
    std::string name = "3-" + std::to_string(port);
    tree.addDevice(name, "046d", "c52b");
    tree.makeDirectory(tree.sysfsRoot() + "/" + name + ":1.0");
  }
}

void BM_FullQuery(benchmark::State& state) {
  sim::XfkeyRig rig;
  addNeighbours(rig.tree());
  rig.addPad("1-2");
  auto target = rig.open(rig.candidate("1-2"));
  if (!target) {
    state.SkipWithError(target.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto [capture, err] = xfkey::queryCapture(**target, true);
    if (err) {
      state.SkipWithError(err->Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(capture.Settings.data());
  }
  state.counters["per_exchange"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullQuery)->Unit(benchmark::kMicrosecond);

void BM_Revalidate(benchmark::State& state) {
  sim::XfkeyRig rig;
  addNeighbours(rig.tree());
  rig.addPad("1-2");
  xfkey::Candidate candidate = rig.candidate("1-2");
  for (auto _ : state) {
    auto fresh = xfkey::revalidateCandidate(rig.system(), rig.tree().roots(), candidate);
    if (!fresh) {
      state.SkipWithError(fresh.error().Text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_Revalidate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// What a crowded bus costs a whole run: the inspection of a pad of each
// family and a device of a served vendor that no family takes, beside
// 10,000 keyboards of a maker that no family serves, through the entry as
// the shipped binary runs it. Each foreign device may cost at most three
// calls of the system in the whole run (every family's discovery and the
// "Also found" scan together); the run fails above that.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/entry.h"
#include "sim/usb/crowd.h"
#include "sim/writers.h"

namespace {

constexpr int kForeign = 10000;
constexpr double kLimit = 3;

long inspectionCalls(sim::CrowdedDesk& desk, const std::vector<std::string>& args) {
  sim::CountedCalls counted(desk.sys);
  sim::StringWriter out, err;
  if (!cli::runPublic(args, cli::Streams{-1, &out, &err}, counted.system())) return -1;
  return counted.calls();
}

void crowded(benchmark::State& state, std::vector<std::string> args) {
  sim::CrowdedDesk alone(0);
  sim::CrowdedDesk desk(kForeign);
  const long base = inspectionCalls(alone, args);
  long calls = 0;
  for (auto _ : state) calls = inspectionCalls(desk, args);
  if (base < 0 || calls < 0) {
    state.SkipWithError("the inspection failed");
    return;
  }
  const double perDevice = static_cast<double>(calls - base) / kForeign;
  state.counters["calls/foreign device"] = perDevice;
  state.counters["limit"] = kLimit;
  if (perDevice > kLimit) {
    state.SkipWithError(fmt::format("{:.2f} calls per foreign device, above the limit 3", perDevice).c_str());
  }
}
BENCHMARK_CAPTURE(crowded, Inspect, std::vector<std::string>{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crowded, InspectJson, std::vector<std::string>{"--json"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

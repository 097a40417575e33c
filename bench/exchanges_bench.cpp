// The requests each command of each family sends a simulated pad, beside
// the least the protocol allows (the probe the change list is made from,
// the reports of the change, the read-back that proves it): "sent" and
// "minimum" per run, "read_back" and "minimum_read_back" their share after
// the last request that changes the pad. The minima come from the
// protocol's rules (tests/sim/exchanges); a run that sends more than its
// minimum fails.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/exchanges/exchanges.h"

namespace {

void registerRows() {
  for (const sim::ExchangeCount& row : sim::CountExchanges()) {
    benchmark::RegisterBenchmark(("Exchanges/" + row.Family + ": " + row.Command).c_str(),
                                 [row](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(row.Sent);
                                   if (!row.Error.empty()) {
                                     state.SkipWithError(row.Error.c_str());
                                     return;
                                   }
                                   if (row.Sent > row.Minimum) state.SkipWithError("more requests than the protocol needs");
                                   state.counters["sent"] = static_cast<double>(row.Sent);
                                   state.counters["minimum"] = static_cast<double>(row.Minimum);
                                   state.counters["read_back"] = static_cast<double>(row.ReadBack);
                                   state.counters["minimum_read_back"] = static_cast<double>(row.MinimumReadBack);
                                 })
        ->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerRows();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// What --json adds to an inspection: the whole run through the tool's entry
// point over one second-generation SayoDevice pad with twelve keys and four
// knobs, as text and as a document, against a pad that answers at once (the
// tool's own work alone) and against one that takes 1 ms per reply, as a
// pad polled once per millisecond does. The output goes nowhere.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_sayo_pad.h"
#include "cli/entry.h"
#include "cli/streams.h"
#include "drivers/registry.h"

namespace {

class nowhere : public cli::Writer {
 public:
  cli::WriteResult Write(std::string_view bytes) override { return {bytes.size(), std::nullopt}; }
};

void inspectLoop(benchmark::State& state, std::chrono::microseconds perReply, std::vector<std::string> args) {
  bench::sayoPad rig(perReply);
  const pad::Registry registry = drivers::Builtin(rig.system);
  nowhere out, err;
  const cli::Streams streams{-1, &out, &err};
  for (auto _ : state) {
    if (!cli::runPublic(args, streams, registry)) {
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

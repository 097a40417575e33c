// What --json adds to an inspection: the whole run through the tool's entry
// point over one second-generation SayoDevice pad with twelve keys and four
// knobs, as text and as a document, against a pad that answers at once (the
// tool's own work alone) and against one that takes 1 ms per reply, as a
// pad polled once per millisecond does. The output goes nowhere.
//
// The output's own work apart from the probe: the pad probed once, then its
// text card and its inspection document made from that card, each as the
// dispatcher makes it. `json_inspection_bench --output-work text|json`
// makes one of them a number of times through a function of its own, so
// that bench/json-ratio can count that function's instructions under
// callgrind.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_sayo_pad.h"
#include "cli/card.h"
#include "cli/dispatch.h"
#include "cli/entry.h"
#include "cli/human.h"
#include "cli/json.h"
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

// The pad probed once, as an inspection probes it.
struct probedPad {
  bench::sayoPad rig{std::chrono::microseconds(0)};
  pad::Registry registry = drivers::Builtin(rig.system);
  cli::deviceEntry entry;
  // As the dispatcher holds it.
  std::optional<pad::Card> card;

  bool probe() {
    auto list = cli::gatherDevices(registry);
    if (!list || list->size() != 1) return false;
    entry = list->front();
    base::Partial<std::optional<pad::Card>> probed = entry.Driver->Probe(entry.Device, std::nullopt);
    if (probed.err || !probed.value) return false;
    card = std::move(probed.value);
    return true;
  }
};

void textOutput(const probedPad& pad) {
  nowhere stream;
  const cli::human out = cli::humanFor(&stream, false, [](const std::string&) { return std::string(); });
  cli::renderCard(out, pad.entry.Device.Number, *pad.card);
}

void jsonOutput(const probedPad& pad) {
  nowhere stream;
  cli::inspectionDocument devices;
  devices.add(pad.entry.Device, pad.entry.Driver->Identity().Family, pad.card, std::nullopt);
  const std::string document = std::move(devices).finish({}, std::nullopt);
  (void)cli::humanWriter(&stream).write(document);
}

// What callgrind counts: every call of these and nothing else.
[[gnu::noinline]] void countedTextOutput(const probedPad& pad) { textOutput(pad); }
[[gnu::noinline]] void countedJsonOutput(const probedPad& pad) { jsonOutput(pad); }

void outputLoop(benchmark::State& state, void (*output)(const probedPad&)) {
  probedPad pad;
  if (!pad.probe()) {
    state.SkipWithError("the probe failed");
    return;
  }
  for (auto _ : state) output(pad);
}

void BM_CardText(benchmark::State& state) { outputLoop(state, textOutput); }
void BM_CardJson(benchmark::State& state) { outputLoop(state, jsonOutput); }

BENCHMARK(BM_InspectTextImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectJsonImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectTextOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectJsonOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CardJson)->Unit(benchmark::kMicrosecond);

// Makes the output of kind times after one untimed round, so that a count
// of the counted function holds no first-use work (a table built once).
int outputWork(const char* kind, int times) {
  probedPad pad;
  if (!pad.probe()) {
    std::fputs("the probe of the simulated pad failed\n", stderr);
    return 1;
  }
  const bool json = std::strcmp(kind, "json") == 0;
  if (!json && std::strcmp(kind, "text") != 0) {
    std::fputs("--output-work takes text or json\n", stderr);
    return 2;
  }
  (json ? jsonOutput : textOutput)(pad);
  for (int i = 0; i < times; ++i) (json ? countedJsonOutput : countedTextOutput)(pad);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--output-work") == 0) {
    return outputWork(argv[2], argc >= 4 ? std::atoi(argv[3]) : 100);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Writes to a second-generation SayoDevice pad through the whole command
// (file or arguments, grammar, checks, probe, card, rows, write, save and
// read-back), against a simulated pad that answers at once and against one
// that takes 1 ms per reply. The full layout sets every key and knob of a
// 12-key, 3-knob pad on all five layers, plus the lighting; two layouts
// (two keys, two colours) take turns, so that every run writes.
// "exchanges" counts the reports of one run: the probe's queries, each
// record written once (read just before only when the probe did not read
// it), one save, then each record written read back once. "ratio" is a run's time over the time the pad spent answering
// inside it: every command is bound by the pad's replies, and has to stay
// below 1.05.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/exchanges/exchanges.h"
#include "sim/models/sayo_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "slow_replies.h"

namespace {

constexpr int kKeys = 12;
constexpr int kKnobs = 3;
constexpr int kLayers = 5;

std::string layoutFile(int variant) {
  std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/tessapad-bench-layout-XXXXXX";
  const int fd = ::mkstemp(path.data());
  const std::string text = sim::SayoFullLayout(kKeys, kKnobs, kLayers, variant);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  ::close(fd);
  return path;
}

// Runs the two command lines in turn against the pad and reports what one
// run exchanged and took beside the pad.
void commandLoop(benchmark::State& state, std::chrono::microseconds perReply,
                 const std::vector<std::vector<std::string>>& commands) {
  sim::FakeUsbSystem sys;
  sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
  std::vector<sim::SayoKey> keys(kKeys + 3 * kKnobs);
  for (std::size_t i = kKeys; i < keys.size(); i += 3) {
    keys[i + 1].keyType = 1;
    keys[i + 2].keyType = 2;
  }
  pad.setKeys(keys);
  pad.setLights(std::vector<sim::SayoLight>(keys.size(), sim::SayoLight{0, 0, 0, 0, 0}));
  sys.addDevice("1-4", pad, 1, 3);
  bench::slowReplies slow(sys, perReply);
  const pad::Registry registry = drivers::Builtin(slow);

  std::size_t turn = 0;
  std::size_t exchanges = 0;
  std::chrono::nanoseconds ran{0};
  for (auto _ : state) {
    sim::StringWriter out, err;
    const std::size_t before = pad.received().size();
    const auto start = std::chrono::steady_clock::now();
    auto done = cli::runPublic(commands[turn], cli::Streams{-1, &out, &err}, registry);
    ran += std::chrono::steady_clock::now() - start;
    if (!done || !out.str().ends_with("Settings saved to SayoDevice.\n")) {
      state.SkipWithError(("write failed: " + err.str()).c_str());
      break;
    }
    exchanges = pad.received().size() - before;
    turn = (turn + 1) % commands.size();
  }
  state.counters["exchanges"] = static_cast<double>(exchanges);
  if (slow.waited().count() > 0) {
    state.counters["ratio"] = std::chrono::duration<double>(ran).count() /
                              std::chrono::duration<double>(slow.waited()).count();
  }
}

void layoutLoop(benchmark::State& state, std::chrono::microseconds perReply) {
  const std::string files[] = {layoutFile(0), layoutFile(1)};
  if (files[0].empty() || files[1].empty()) {
    state.SkipWithError("no layout file");
    return;
  }
  commandLoop(state, perReply, {{"apply", files[0]}, {"apply", files[1]}});
  for (const std::string& file : files) ::unlink(file.c_str());
}

const std::vector<std::vector<std::string>> kKeyCommands{{"key", "key1", "f13"}, {"key", "key1", "f14"}};
const std::vector<std::vector<std::string>> kLightingCommands{{"rgb", "static", "102030"},
                                                              {"rgb", "static", "302010"}};

void BM_SayoApplyImmediate(benchmark::State& state) { layoutLoop(state, std::chrono::microseconds(0)); }
void BM_SayoApplyOneMillisecondPerReply(benchmark::State& state) { layoutLoop(state, std::chrono::milliseconds(1)); }
void BM_SayoKeyOneMillisecondPerReply(benchmark::State& state) {
  commandLoop(state, std::chrono::milliseconds(1), kKeyCommands);
}
void BM_SayoRGBOneMillisecondPerReply(benchmark::State& state) {
  commandLoop(state, std::chrono::milliseconds(1), kLightingCommands);
}

BENCHMARK(BM_SayoApplyImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SayoApplyOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_SayoKeyOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_SayoRGBOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// Writes to K884x pads through the whole command (arguments or file,
// grammar, checks, probe, card, rows, the sessions of reports and the
// read-back), against simulated pads that take 1 ms per reply. A key on a
// 12-key FD pad is one session and one settings query after it; a layout of
// six controls on a 4-key FE pad (four reports each) is two sessions, then
// one settings query. "exchanges" counts what the pad received in one run
// (the probe's two queries, the reports, the read-back's query), "replies"
// what it answered; "ratio" is a run's time over the time the pad spent
// answering inside it, and has to stay below 1.05.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "slow_replies.h"

namespace {

std::string layoutFile(const std::string& text) {
  std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/tessapad-bench-k884x-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  ::close(fd);
  return path;
}

void commandLoop(benchmark::State& state, sim::K884xPad& pad, const std::vector<std::vector<std::string>>& commands) {
  sim::FakeUsbSystem sys;
  sys.addDevice("1-4", pad, 1, 3);
  bench::slowReplies slow(sys, std::chrono::milliseconds(1));
  const pad::Registry registry = drivers::Builtin(slow);

  std::size_t turn = 0;
  std::size_t exchanges = 0;
  long long replies = 0;
  std::chrono::nanoseconds ran{0};
  for (auto _ : state) {
    sim::StringWriter out, err;
    const std::size_t before = pad.received().size();
    const long long answered = slow.replies();
    const auto start = std::chrono::steady_clock::now();
    auto done = cli::runPublic(commands[turn], cli::Streams{-1, &out, &err}, registry);
    ran += std::chrono::steady_clock::now() - start;
    if (!done || !out.str().ends_with("Settings saved to CH57x Macropad.\n")) {
      state.SkipWithError(("write failed: " + err.str() + out.str()).c_str());
      break;
    }
    exchanges = pad.received().size() - before;
    replies = slow.replies() - answered;
    turn = (turn + 1) % commands.size();
  }
  state.counters["exchanges"] = static_cast<double>(exchanges);
  state.counters["replies"] = static_cast<double>(replies);
  state.counters["ratio"] =
      std::chrono::duration<double>(ran).count() / std::chrono::duration<double>(slow.waited()).count();
}

void BM_K884xKeyOneMillisecondPerReply(benchmark::State& state) {
  sim::K884xPad pad(0x8850, 12, 4, 11);
  commandLoop(state, pad, {{"key", "key1", "f13"}, {"key", "key1", "f14"}});
}

void BM_K884xLayoutInTwoSessionsOneMillisecondPerReply(benchmark::State& state) {
  sim::K884xPad pad(0x8842, 4, 1, 0);
  // Two layouts that differ in every line take turns, so that every run
  // writes all six controls.
  const std::string files[] = {
      layoutFile("key key1 a\nkey key2 b\nkey key3 c\nkey key4 d\nmedia knob1-left mute\nmouse knob1-press left\n"),
      layoutFile("key key1 e\nkey key2 f\nkey key3 g\nkey key4 h\nmedia knob1-left volumeup\n"
                 "mouse knob1-press right\n")};
  if (files[0].empty() || files[1].empty()) {
    state.SkipWithError("no layout file");
    return;
  }
  commandLoop(state, pad, {{"apply", files[0]}, {"apply", files[1]}});
  for (const std::string& file : files) ::unlink(file.c_str());
}

BENCHMARK(BM_K884xKeyOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_K884xLayoutInTwoSessionsOneMillisecondPerReply)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

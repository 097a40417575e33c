// The apply of a full layout: every key and knob of a 12-key, 3-knob
// second-generation SayoDevice pad on all five layers, plus the lighting,
// through the whole command (file, grammar, checks, probe, card, rows,
// write and save), against a simulated pad that answers at once and
// against one that takes 1 ms per reply. Two layouts take turns, so that
// every run writes. "exchanges" counts the reports of one run: the probe's
// queries, then each key and lighting record read once and written once,
// and one save.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "cli/entry.h"
#include "sayo/apply.h"
#include "sayo/probe.h"
#include "sayo/transport.h"
#include "sim/commands/command_rig.h"
#include "sim/models/sayo_pad.h"
#include "sim/sayo/sayo_kernel.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace {

constexpr int kKeys = 12;
constexpr int kKnobs = 3;
constexpr int kLayers = 5;

// Every binding of every layer; variant picks one of two sets of values.
std::string fullLayout(int variant) {
  std::string text = "# a full layout\n";
  for (int layer = 1; layer <= kLayers; ++layer) {
    for (int key = 1; key <= kKeys; ++key) {
      text += fmt::format("key key{} {} --layer {}\n", key, static_cast<char>('a' + (key + layer + variant) % 26),
                          layer);
    }
    for (int knob = 1; knob <= kKnobs; ++knob) {
      text += fmt::format("media knob{}-left {} --layer {}\n", knob, variant ? "volumedown" : "mute", layer);
      text += fmt::format("macro knob{}-press ctrl+c,{} --layer {}\n", knob, variant ? "v" : "x", layer);
      text += fmt::format("media knob{}-right {} --layer {}\n", knob, variant ? "volumeup" : "playpause", layer);
    }
  }
  text += variant ? "rgb static 102030\n" : "rgb breathe 302010\n";
  return text;
}

std::string layoutFile(int variant) {
  std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/tessapad-bench-layout-XXXXXX";
  const int fd = ::mkstemp(path.data());
  const std::string text = fullLayout(variant);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  ::close(fd);
  return path;
}

void applyLoop(benchmark::State& state, std::chrono::microseconds perReply) {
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
  sayo::Operations access = sim::UnsimulatedSayo();
  access.Discover = [&](const std::string& root) { return sayo::discover(ops, root); };
  access.Probe = [&](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
    return sayo::probe(ops, root, dev, c);
  };
  access.Hold = [&](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c) {
    return sayo::probeHeld(ops, root, dev, c);
  };
  access.Apply = [&](const std::string& root, const std::string& dev, const sayo::DiscoveredCandidate& c,
                     sayo::heldPad& held, const std::vector<sayo::WriteRequest>& requests) {
    return sayo::apply(ops, root, dev, c, held, requests);
  };
  const pad::Registry drivers = sim::Registry(access);
  const std::string files[] = {layoutFile(0), layoutFile(1)};
  if (files[0].empty() || files[1].empty()) {
    state.SkipWithError("no layout file");
    return;
  }

  int turn = 0;
  std::size_t exchanges = 0;
  for (auto _ : state) {
    sim::StringWriter out, err;
    const std::size_t before = pad.received().size();
    auto ran = cli::runPublic({"apply", files[turn]}, cli::Streams{-1, &out, &err}, drivers);
    if (!ran || !out.str().ends_with("Settings saved to SayoDevice.\n")) {
      state.SkipWithError(("apply failed: " + err.str()).c_str());
      break;
    }
    exchanges = pad.received().size() - before;
    turn = 1 - turn;
  }
  for (const std::string& file : files) ::unlink(file.c_str());
  state.counters["exchanges"] = static_cast<double>(exchanges);
}

void BM_SayoApplyImmediate(benchmark::State& state) { applyLoop(state, std::chrono::microseconds(0)); }
void BM_SayoApplyOneMillisecondPerReply(benchmark::State& state) { applyLoop(state, std::chrono::milliseconds(1)); }

BENCHMARK(BM_SayoApplyImmediate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SayoApplyOneMillisecondPerReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

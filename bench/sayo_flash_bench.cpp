// Flashing a 64 KiB image into a simulated SayoDevice bootloader that takes
// 1 ms to answer each packet. Measured is the flashing phase, from the first
// WRITE_DATA to EXECUTE_APP: 2048 pieces and VERIFY, each waiting for its
// reply. "ratio" is that phase's time over the time the bootloader itself
// spent answering inside it (its 1 ms waits as they really ran), so 1.00 is
// a tool that costs nothing; the flow has to stay below 1.05.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "sayo/flash.h"
#include "sayo/probe.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/usb/fake_usb_system.h"

namespace {

constexpr std::size_t kImageSize = 64 * 1024;

void BM_SayoFlash64KiB(benchmark::State& state) {
  std::vector<std::uint8_t> image(kImageSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  sayo::FirmwareManifest manifest;
  manifest.VID = 0x8089;
  manifest.PID = 0x000C;
  manifest.AddrLen = 4;
  manifest.PID2 = 0x0007;
  const sayo::FirmwareManifestEntry entry{"Pad", 0x0103, static_cast<int>(kImageSize), 4, "pad.bin"};
  double phaseSeconds = 0;
  double replySeconds = 0;
  long long packets = 0;

  for (auto _ : state) {
    sim::FakeUsbSystem sys;
    sim::SayoFirmwarePad pad(sim::SayoPad::Mode::V2, 0x000C, 0x0007);
    pad.application().modelCode = 0x0103;
    pad.newVersion = 4;
    sim::FirmwareSim fw(sys, pad);
    fw.replyDelay = std::chrono::milliseconds(1);
    std::optional<usb::Clock::time_point> first;
    std::optional<usb::Clock::time_point> last;
    std::chrono::nanoseconds replyAtFirst{0};
    std::chrono::nanoseconds replyAtLast{0};
    fw.onWrite = [&](std::span<const std::uint8_t> report) {
      if (report.size() < 2 || report[0] != 0x02) return;
      if (report[1] == 0x02 && !first) {
        first = usb::Clock::now();
        replyAtFirst = fw.replyTime;
      } else if (report[1] == 0x03) {
        last = usb::Clock::now();
        replyAtLast = fw.replyTime;
      }
    };
    fw.plug();
    auto found = sayo::discover(fw, sim::kSysfsRoot);
    if (!found || found->size() != 1) {
      state.SkipWithError("no simulated pad found");
      return;
    }
    const sayo::FlashRequest request{found->front(), manifest, entry, {}};
    auto flashed = sayo::flashFirmware(fw, sim::kSysfsRoot, sim::kDeviceRoot, 2, false, image, request);
    if (flashed.err || pad.image() != image || !first || !last) {
      state.SkipWithError(flashed.err ? flashed.err->Text().c_str() : "image not delivered");
      return;
    }
    const double phase = std::chrono::duration<double>(*last - *first).count();
    state.SetIterationTime(phase);
    phaseSeconds += phase;
    replySeconds += std::chrono::duration<double>(replyAtLast - replyAtFirst).count();
    packets = flashed.value.packets;
  }
  state.counters["ratio"] = phaseSeconds / replySeconds;
  state.counters["reply_s"] = replySeconds / static_cast<double>(state.iterations());
  state.counters["packets"] = static_cast<double>(packets);
}
BENCHMARK(BM_SayoFlash64KiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

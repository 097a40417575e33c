// What finding CH57x pads costs on a crowded machine: a full discovery over
// a simulated sysfs of 64 USB devices (four of them pads, the rest
// keyboards, mice and other HID devices of other makers, each with its
// interface entries and root hubs in the same listing), one revalidation of
// a selected pad, and the physical-path test alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ch57/match.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/crowd.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/discovery.h"

namespace {

struct Desk {
  Desk() {
    pads8890.resize(2);
    k884x.push_back(std::make_unique<sim::K884xPad>(0x8842, 12, 3, 0));
    k884x.push_back(std::make_unique<sim::K884xPad>(0x8850, 6, 1, 11));
    int n = 0;
    for (int bus = 1; bus <= 4; ++bus) {
      for (int port = 1; port <= 16; ++port, ++n) {
        const std::string path = port <= 8 ? fmt::format("{}-{}", bus, port) : fmt::format("{}-1.{}", bus, port);
        sim::UsbDeviceModel* model = nullptr;
        if (n == 5 || n == 40) {
          model = &pads8890[n == 5 ? 0 : 1];
        } else if (n == 17 || n == 58) {
          model = k884x[n == 17 ? 0 : 1].get();
        } else {
          others.push_back(std::make_unique<sim::DescriptorModel>(
              sim::KeyboardDescriptors(sim::kForeignVendor, static_cast<std::uint16_t>(0xC300 + n)), std::map<int, sim::Bytes>{},
              fmt::format("Device {}", n)));
          model = others.back().get();
        }
        sys.addDevice(path, *model, bus, port + 1);
      }
    }
  }

  std::vector<sim::Ch578890Pad> pads8890;
  std::vector<std::unique_ptr<sim::K884xPad>> k884x;
  std::vector<std::unique_ptr<sim::DescriptorModel>> others;
  sim::FakeUsbSystem sys;
};

void BM_Discover64Devices(benchmark::State& state) {
  Desk desk;
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = usb::discover(desk.sys, ch57::USBFamily(), sim::kSysfsRoot);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    found = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["pads"] = static_cast<double>(found);
}
BENCHMARK(BM_Discover64Devices)->Unit(benchmark::kMicrosecond);

void BM_RevalidateSelected(benchmark::State& state) {
  Desk desk;
  auto found = usb::discover(desk.sys, ch57::USBFamily(), sim::kSysfsRoot);
  if (!found || found->empty()) {
    state.SkipWithError("no pad found");
    return;
  }
  const usb::DiscoveredCandidate selected = found->front();
  for (auto _ : state) {
    auto r = usb::revalidate(desk.sys, ch57::USBFamily(), sim::kSysfsRoot, selected);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RevalidateSelected)->Unit(benchmark::kMicrosecond);

void BM_ValidPhysicalPath(benchmark::State& state) {
  const std::vector<std::string> names = {"1-2", "3-1.4", "usb1", "1-2:1.0", "12-1.2.3"};
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(usb::validPhysicalPath(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_ValidPhysicalPath);

}  // namespace

BENCHMARK_MAIN();

// Sample pads of every family, each behind the registry's real drivers over
// a simulated system of its own, so that a test can hold every family to one
// promise without naming any. A new family adds its samples here:
//
//   for (const sim::PadSample& sample : sim::PadSamples()) {
//     std::unique_ptr<sim::SimulatedPads> pads = sample.Make();
//     runPublic({"export"}, streams, pads->Drivers());
//   }
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pad/driver.h"
#include "sim/usb/fake_usb_system.h"

namespace sim {

// One simulated system with the pad in it; the registry's drivers reach it
// for as long as this object lives.
class SimulatedPads {
 public:
  virtual ~SimulatedPads() = default;
  virtual pad::Registry Drivers() = 0;
  // The system the drivers run on, and the pad in it.
  virtual FakeUsbSystem& System() = 0;
  virtual const FakeUsbDevice& Device() = 0;
};

struct PadSample {
  std::string Name;  // what the sample shows: "SayoDevice, second generation, every kind of binding"
  std::function<std::unique_ptr<SimulatedPads>()> Make;
};

// Pads with bindings of every kind their family stores, those that do
// nothing included, on every layer they read back.
std::vector<PadSample> PadSamples();

}  // namespace sim

#include "sim/pads/pads.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "drivers/registry.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/fake_usb_system.h"

namespace sim {

namespace {

// A pad plugged in at 1-2 of a simulated sysfs and /dev, behind every
// family's real driver; the model outlives the system that serves it.
class pluggedPad : public SimulatedPads {
 public:
  explicit pluggedPad(std::shared_ptr<UsbDeviceModel> model) : model_(std::move(model)) {
    device_ = &sys_.addDevice("1-2", *model_, 1, 7);
  }
  pad::Registry Drivers() override { return drivers::Builtin(sys_); }
  FakeUsbSystem& System() override { return sys_; }
  const FakeUsbDevice& Device() override { return *device_; }

 private:
  std::shared_ptr<UsbDeviceModel> model_;
  FakeUsbSystem sys_;
  FakeUsbDevice* device_ = nullptr;
};

// A sample of the model that make gives and fill binds.
template <class Model, class Make>
std::function<std::unique_ptr<SimulatedPads>()> plugged(Make make, void (*fill)(Model&)) {
  return [make, fill]() -> std::unique_ptr<SimulatedPads> {
    std::shared_ptr<Model> model = make();
    if (fill) fill(*model);
    return std::make_unique<pluggedPad>(std::move(model));
  };
}

SayoSlot slot(std::uint8_t kind, std::array<std::uint8_t, 4> payload) { return {kind, payload}; }

// Key types 0, 0, 1, 2, 0: key1, knob1 (press, left, right), key2, with a
// binding of every kind on layer 1, more on later layers, and slots that do
// nothing in both forms: the one-stroke slot without a key, and a kind that
// no binding has.
void sayoEveryKind(SayoPad& pad) {
  std::vector<SayoKey> keys{{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}};
  keys[0].layers = {slot(0, {0x03, 0x04, 0, 0}), {}, slot(1, {0x01, 0x04, 0x05, 0x06}), {}, slot(0xFF, {1, 2, 3, 4})};
  keys[1].layers = {slot(3, {12, 0, 0, 0}), slot(3, {0x23, 0x02, 0, 0}), {}, slot(0, {0, 0x3A, 0, 0}), {}};
  // Layer 3 holds a mouse action that does nothing.
  keys[2].layers = {slot(2, {0, 0, 0, 0xFF}), slot(2, {0x01, 0xF6, 0x05, 0}), slot(2, {0, 0, 0, 0}), {}, {}};
  keys[3].layers = {slot(4, {0x01, 0x06, 0x01, 0x19}), {}, {}, {}, slot(2, {0, 0, 0, 0x01})};
  keys[4].layers = {slot(1, {0x02, 0x04, 0x05, 0x06}), slot(3, {10, 0, 0, 0}), {}, slot(0, {0x02, 0, 0, 0}), {}};
  pad.setKeys(keys);
  pad.setLights(std::vector<SayoLight>(5, SayoLight{2, 0, 0x10, 0x20, 0x30}));
}

void k884xEveryKind(K884xPad& pad) {
  pad.bindStrokes(1, 1, {{0x03, 0x04}});
  pad.bindStrokes(1, 2, {{0x00, 0x06}, {0x01, 0x19}});
  pad.bindStrokes(1, 3, {{0x02, 0x00}});
  pad.bindMedia(1, 16, 0xE9);
  pad.bindMouse(1, 17, 0, 0x01, 0, 0, 0);
  pad.bindMouse(1, 18, 0, 0x00, -10, 5, 0);
  pad.bindMouse(1, 4, 0, 0, 0, 0, 0);  // a mouse action that does nothing
  pad.bindStrokes(2, 1, {{0x00, 0x05}});
}

std::vector<std::uint8_t> xfkeyWith(std::initializer_list<std::uint8_t> action) {
  std::vector<std::uint8_t> image = xfkeyKeyboardImage();
  std::fill_n(image.begin(), 5, 0);
  std::copy(action.begin(), action.end(), image.begin());
  return image;
}

std::function<std::unique_ptr<SimulatedPads>()> xfkeyHolding(std::vector<std::uint8_t> image) {
  return [image]() -> std::unique_ptr<SimulatedPads> {
    auto pad = std::make_shared<XfkeyPad>();
    pad->image = image;
    return std::make_unique<pluggedPad>(std::move(pad));
  };
}

}  // namespace

std::vector<PadSample> PadSamples() {
  using SayoMode = SayoPad::Mode;
  auto fe = [] { return std::make_shared<K884xPad>(0x8842, 4, 1, 0); };
  auto fd = [] { return std::make_shared<K884xPad>(0x8850, 4, 1, 11); };
  auto k8890 = [] { return std::make_shared<Ch578890Pad>(); };
  auto v2 = [] { return std::make_shared<SayoPad>(SayoMode::V2, 0x000C); };
  auto v1 = [] { return std::make_shared<SayoPad>(SayoMode::V1, 0x0003); };
  return {
      {"XFKEY One Key Max, a key with modifiers on release", xfkeyHolding(xfkeyWith({0, 2, 3, 1, 0x04}))},
      {"XFKEY One Key Max, a media key", xfkeyHolding(xfkeyWith({2, 0xE9, 0}))},
      {"XFKEY One Key Max, a mouse action", xfkeyHolding(xfkeyWith({1, 5, 10, 0xFD, 0}))},
      {"XFKEY One Key Max, a key sequence", xfkeyHolding(xfkeyWith({3, 0, 50, 2, 2, 0x04, 0x05}))},
      {"CH57x K884x, FE reports", plugged<K884xPad>(fe, k884xEveryKind)},
      {"CH57x K884x, FD reports", plugged<K884xPad>(fd, k884xEveryKind)},
      {"CH57x 8890, which reads nothing back", plugged<Ch578890Pad>(k8890, nullptr)},
      {"SayoDevice, second generation", plugged<SayoPad>(v2, sayoEveryKind)},
      {"SayoDevice, first generation", plugged<SayoPad>(v1, sayoEveryKind)},
  };
}

}  // namespace sim

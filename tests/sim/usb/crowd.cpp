/*
 * Keyboards are made from descriptor bytes alone and spread over eight buses beside the pads, and
 * calls are counted as lines of a trace.
 */
#include "sim/usb/crowd.h"

#include <fmt/format.h>

namespace sim {

Bytes KeyboardDescriptors(std::uint16_t vid, std::uint16_t pid) {
  // The configuration's total length is 59 bytes: its header and two
  // interfaces of 25 bytes each (interface, HID and endpoint descriptors).
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<std::uint8_t>(vid), static_cast<std::uint8_t>(vid >> 8),
          static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8), 0x00, 0x01, 1, 2, 0, 1,
          9, 2, 59, 0, 2, 1, 0, 0xA0, 50,
          9, 4, 0, 0, 1, 3, 1, 1, 0, 9, 0x21, 0x11, 0x01, 0, 1, 0x22, 63, 0, 7, 5, 0x81, 3, 8, 0, 10,
          9, 4, 1, 0, 1, 3, 0, 0, 0, 9, 0x21, 0x11, 0x01, 0, 1, 0x22, 25, 0, 7, 5, 0x82, 3, 8, 0, 10};
}

void ForeignCrowd::PlugInto(FakeUsbSystem& sys, int count) {
  constexpr int kBuses = 8;
  for (int i = 0; i < count; ++i) {
    // Keyboard 10 lands on bus 3, port 2, so at 3-8.2 with device number 3; the modulo keeps
    // device numbers within 1 to 127.
    const int bus = 1 + i % kBuses;
    const int port = 1 + i / kBuses;
    // The system keeps a pointer to the model, so models_ is a deque, where emplace_back leaves
    // earlier elements in place.
    DescriptorModel& model = models_.emplace_back(
        KeyboardDescriptors(kForeignVendor, static_cast<std::uint16_t>(0xC000 + i % 0x1000)),
        std::map<int, Bytes>{}, fmt::format("Keyboard {}", i));
    sys.addDevice(fmt::format("{}-8.{}", bus, port), model, bus, 1 + port % 127);
  }
}

CrowdedDesk::CrowdedDesk(int foreign) {
  sys.addDevice("1-2", xfkey, 1, 4);
  sys.addDevice("1-9.3", k884x, 1, 7);
  sys.addDevice("3-1", sayo, 3, 2);
  sys.addDevice("2-9.2", unknown, 2, 5);
  crowd.PlugInto(sys, foreign);
}

// lines_ is declared before tracer_, so it is zero before the tracer can write.
CountedCalls::CountedCalls(usb::System& inner)
    : tracer_([this](std::string_view) { ++lines_; }, "counted"), traced_(inner, tracer_) {}

}  // namespace sim

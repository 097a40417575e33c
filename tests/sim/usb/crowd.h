// Devices of a maker that no family serves, by the thousand, plugged in
// beside the pads of a test or a benchmark: the crowd among which discovery
// must find the same pads as alone and stay cheap; and the count of the
// calls a run makes of its system.
//
//   sim::FakeUsbSystem sys;
//   sim::ForeignCrowd crowd;
//   crowd.PlugInto(sys, 10000);
//   sim::CountedCalls counted(sys);
//   ... run over counted.system() ...
//   counted.calls();
#pragma once

#include <cstdint>
#include <deque>

#include "base/trace.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/tracing_system.h"

namespace sim {

// A keyboard with a media interface (two HID interfaces, one IN endpoint
// each), as most desks have several of.
Bytes KeyboardDescriptors(std::uint16_t vid, std::uint16_t pid);

// The vendor of the crowd: a maker of keyboards and mice that no family
// serves.
inline constexpr std::uint16_t kForeignVendor = 0x046D;

class ForeignCrowd {
 public:
  // count keyboards of kForeignVendor, each with its interfaces, behind
  // hubs on buses 1 to 8 (paths BUS-8.N), so that in the listing they sort
  // before, among and after the pads of a test.
  void PlugInto(FakeUsbSystem& sys, int count);

 private:
  std::deque<DescriptorModel> models_;
};

// A pad of each family (XFKEY at 1-2, K884x at 1-9.3, SayoDevice at 3-1),
// a device of a served vendor that no family takes (1189:1234 at 2-9.2),
// and foreign devices beside them.
struct CrowdedDesk {
  explicit CrowdedDesk(int foreign);

  XfkeyPad xfkey;
  K884xPad k884x{0x8842, 12, 3, 0};
  SayoPad sayo{SayoPad::Mode::V2, 0x000C};
  DescriptorModel unknown{KeyboardDescriptors(0x1189, 0x1234), {}, "Other"};
  ForeignCrowd crowd;
  FakeUsbSystem sys;
};

// Every call made of the system inside, as a --verbose trace lists them.
class CountedCalls {
 public:
  explicit CountedCalls(usb::System& inner);
  usb::System& system() { return traced_; }
  long calls() const { return lines_ - 1; }  // the header is no call

 private:
  long lines_ = 0;
  base::Tracer tracer_;
  usb::TracingSystem traced_;
};

}  // namespace sim

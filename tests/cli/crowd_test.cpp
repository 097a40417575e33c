// Discovery among thousands of devices of other makers: the pads of every
// family, and the device of a served vendor that no family takes, are found
// and named exactly as when they are alone on the bus, and each foreign
// device costs at most three calls of the system in a whole inspection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/entry.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/crowd.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

struct ran {
  bool ok = false;
  std::string out, err;
  long calls = 0;
};

// The pads of the desk, with foreign devices beside them.
ran inspectAmong(int foreign, const std::vector<std::string>& args) {
  sim::FakeUsbSystem sys;
  sim::XfkeyPad xfkey;
  sim::K884xPad k884x(0x8842, 12, 3, 0);
  sim::SayoPad sayo(sim::SayoPad::Mode::V2, 0x000C);
  // A served vendor's product that no family takes: named as "Also found".
  sim::DescriptorModel unknown(sim::KeyboardDescriptors(0x1189, 0x1234), {}, "Other");
  sys.addDevice("1-2", xfkey, 1, 4);
  sys.addDevice("1-9.3", k884x, 1, 7);
  sys.addDevice("3-1", sayo, 3, 2);
  sys.addDevice("2-9.2", unknown, 2, 5);
  sim::ForeignCrowd crowd;
  crowd.PlugInto(sys, foreign);

  sim::CountedCalls counted(sys);
  sim::StringWriter out, err;
  ran r;
  r.ok = runPublic(args, Streams{-1, &out, &err}, counted.system()).has_value();
  r.out = out.str();
  r.err = err.str();
  r.calls = counted.calls();
  return r;
}

TEST(CrowdedBus, ForeignDevicesChangeNothingAndCostAtMostThreeCallsEach) {
  constexpr int kForeign = 2000;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"}, std::vector<std::string>{"key", "f13"}}) {
    SCOPED_TRACE(args.empty() ? "inspect" : args.front());
    const ran alone = inspectAmong(0, args);
    const ran crowded = inspectAmong(kForeign, args);
    EXPECT_EQ(crowded.ok, alone.ok);
    EXPECT_EQ(crowded.out, alone.out);
    EXPECT_EQ(crowded.err, alone.err);
    EXPECT_LE(crowded.calls - alone.calls, 3L * kForeign) << (crowded.calls - alone.calls) / kForeign << " per device";
    if (args.empty()) {
      for (const char* seen : {"] XFKEY One Key Max", "] CH57x Macropad", "] SayoDevice", "Also found 1189:1234 at USB path 2-9.2"}) {
        EXPECT_NE(alone.out.find(seen), std::string::npos) << seen << " in\n" << alone.out;
      }
    }
  }
}

}  // namespace
}  // namespace cli

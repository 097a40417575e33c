// Discovery among thousands of devices of other makers: the pads of every
// family, and the device of a served vendor that no family takes, are found
// and named exactly as when they are alone on the bus, and each foreign
// device costs at most three calls of the system in a whole inspection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/entry.h"
#include "sim/usb/crowd.h"
#include "sim/writers.h"

namespace cli {
namespace {

struct ran {
  bool ok = false;
  std::string out, err;
  long calls = 0;
};

// The desk's pads, with foreign devices beside them.
ran inspectAmong(int foreign, const std::vector<std::string>& args) {
  sim::CrowdedDesk desk(foreign);
  sim::CountedCalls counted(desk.sys);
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

// The dispatcher: gathers every family's devices into one numbered list,
// then inspects them all or hands a command to the one selected device.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/human.h"
#include "cli/streams.h"
#include "cli/xfkey_commands.h"
#include "sayo/types.h"
#include "xfkey/candidate.h"

namespace cli {

// The command code of each family, as the dispatcher calls it. The one place
// where a family plugs in is builtinFamilies(); a family without command code
// leaves its members empty and its discovery contributes no devices.
struct familyCommands {
  std::function<base::Result<>(const publicCommand&)> checkXFKEYCapabilities;
  std::function<base::Result<>(int n, const human&, const publicCommand&, const xfkey::Candidate&, deviceAccess&)>
      runXFKEYSelected;

  std::function<std::string(const ch57::DiscoveredCandidate&)> ch57ProductName;
  std::function<base::Result<>(const publicCommand&, const ch57::DiscoveredCandidate&)> checkCH57CapabilitiesFor;
  using ch57Run =
      std::function<base::Result<>(const publicCommand&, int n, const human&, const ch57::DiscoveredCandidate&,
                                   deviceAccess&)>;
  ch57Run runCH57Write;
  ch57Run runCH57Selected;

  std::function<std::string(const sayo::DiscoveredCandidate&)> sayoProductName;
  std::function<base::Result<>(const publicCommand&, const sayo::DiscoveredCandidate&)> checkSayoCapabilitiesFor;
  using sayoRun =
      std::function<base::Result<>(const publicCommand&, int n, const human&, const sayo::DiscoveredCandidate&,
                                   deviceAccess&)>;
  sayoRun runSayoWrite;
  sayoRun runSayoFirmware;
  sayoRun runSayoSelected;
};

familyCommands builtinFamilies();

using ch57Map = std::map<std::string, ch57::DiscoveredCandidate>;
using sayoMap = std::map<std::string, sayo::DiscoveredCandidate>;

base::Result<> run(const publicCommand& cmd, const Streams& streams, deviceAccess& access,
                   const familyCommands& families);

std::vector<xfkey::Candidate> compatibleCandidates(std::vector<xfkey::Candidate> list);
int comparePhysicalPath(std::string_view a, std::string_view b);

struct selectedDevice {
  int number = 0;
  xfkey::Candidate entry;
};
base::Result<selectedDevice> selectWriteDevice(const std::vector<xfkey::Candidate>& list, const publicCommand& cmd);

base::Result<> runReadAll(const std::vector<xfkey::Candidate>& list, const ch57Map& ch57Devices,
                          const sayoMap& sayoDevices, const publicCommand& cmd, const human& out,
                          deviceAccess& access, const familyCommands& families);

}  // namespace cli

// The one place where each family's command code plugs into the dispatcher.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/ch57_commands.h"
#include "cli/dispatch.h"
#include "cli/sayo_commands.h"
#include "cli/sayo_firmware.h"
#include "cli/xfkey_commands.h"

namespace cli {

// Builds the table through which each device family supplies its own discovery, naming, capability
// checks and runners for commands. Entries are reached by family index, so the order of the three
// blocks does not matter. Discovery goes through the hooks in deviceAccess, and a family whose
// hook is not set yields an empty list instead of an error.
familyCommands builtinFamilies() {
  familyCommands f;

  auto& xf = std::get<kFamilyXFKEY>(f);
  xf.discover = [](deviceAccess& access) -> base::Result<std::vector<xfkey::Candidate>> {
    if (!access.discoverXFKEY) return std::vector<xfkey::Candidate>{};
    auto found = access.discoverXFKEY();
    if (!found) return found.error();
    // Incompatible candidates go here, before any later step can choose one: three found with one
    // incompatible leaves two. Finding only incompatible ones therefore looks the same as finding
    // none.
    std::erase_if(*found, [](const xfkey::Candidate& c) { return !c.Compatible; });
    return found;
  };
  xf.productName = [](const xfkey::Candidate& c) { return c.Product.empty() ? std::string(kXFKEYProduct) : c.Product; };
  xf.checkCapabilities = [](const publicCommand& cmd, const xfkey::Candidate&) { return checkXFKEYCapabilities(cmd); };
  xf.runCard = runXFKEYSelected;
  xf.runWrite = runXFKEYSelected;

  auto& ch = std::get<kFamilyCH57>(f);
  ch.discover = [](deviceAccess& access) -> base::Result<std::vector<ch57::DiscoveredCandidate>> {
    if (!access.discoverCH57) return std::vector<ch57::DiscoveredCandidate>{};
    return access.discoverCH57(kUSBSysfsRoot);
  };
  ch.productName = ch57ProductName;
  ch.checkCapabilities = checkCH57CapabilitiesFor;
  ch.runCard = runCH57Selected;
  ch.runWrite = runCH57Write;

  auto& sy = std::get<kFamilySayo>(f);
  sy.discover = [](deviceAccess& access) -> base::Result<std::vector<sayo::DiscoveredCandidate>> {
    if (!access.discoverSayo) return std::vector<sayo::DiscoveredCandidate>{};
    return access.discoverSayo(kUSBSysfsRoot);
  };
  sy.productName = sayoProductName;
  sy.checkCapabilities = checkSayoCapabilitiesFor;
  sy.runCard = runSayoSelected;
  sy.runWrite = runSayoWrite;
  sy.runFirmware = runSayoFirmware;

  return f;
}

}  // namespace cli

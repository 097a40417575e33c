// The one place where each family's command code plugs into the dispatcher.
#include "cli/ch57_commands.h"
#include "cli/dispatch.h"
#include "cli/sayo_commands.h"
#include "cli/xfkey_commands.h"

namespace cli {

familyCommands builtinFamilies() {
  familyCommands f;
  // --- XFKEY ---
  f.checkXFKEYCapabilities = checkXFKEYCapabilities;
  f.runXFKEYSelected = runXFKEYSelected;

  // --- CH57x ---
  f.ch57ProductName = ch57ProductName;
  f.checkCH57CapabilitiesFor = checkCH57CapabilitiesFor;
  f.runCH57Write = runCH57Write;
  f.runCH57Selected = runCH57Selected;

  // --- SayoDevice (firmware: no command code in this build) ---
  f.sayoProductName = sayoProductName;
  f.checkSayoCapabilitiesFor = checkSayoCapabilitiesFor;
  f.runSayoWrite = runSayoWrite;
  f.runSayoSelected = runSayoSelected;

  return f;
}

}  // namespace cli

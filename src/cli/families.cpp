// The one place where each family's command code plugs into the dispatcher.
#include "cli/dispatch.h"
#include "cli/xfkey_commands.h"

namespace cli {

familyCommands builtinFamilies() {
  familyCommands f;
  // --- XFKEY ---
  f.checkXFKEYCapabilities = checkXFKEYCapabilities;
  f.runXFKEYSelected = runXFKEYSelected;

  // --- CH57x ---

  // --- SayoDevice ---

  return f;
}

}  // namespace cli

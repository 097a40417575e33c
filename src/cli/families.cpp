// The one place where each family's command code plugs into the dispatcher.
#include "cli/dispatch.h"

namespace cli {

familyCommands builtinFamilies() {
  familyCommands f;
  // --- XFKEY ---

  // --- CH57x ---

  // --- SayoDevice ---

  return f;
}

}  // namespace cli

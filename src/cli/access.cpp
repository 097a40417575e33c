#include "cli/access.h"

namespace cli {

deviceAccess publicDeviceAccess() {
  deviceAccess access;

  // --- XFKEY (operations 12, 13, 14) ---

  // --- CH57x (operations 1, 2, 3) ---

  // --- SayoDevice and firmware (operations 4 to 11) ---

  return access;
}

}  // namespace cli

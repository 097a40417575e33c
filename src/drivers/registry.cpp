#include "drivers/registry.h"

#include <memory>

#include "ch57/driver.h"
#include "sayo/driver.h"
#include "usb/roots.h"
#include "xfkey/driver.h"

namespace drivers {

pad::Registry Builtin() {
  pad::Registry registry;
  registry.push_back(std::make_unique<xfkey::Driver>(xfkey::RealOperations()));
  registry.push_back(std::make_unique<ch57::Driver>(ch57::RealOperations(), usb::kSysfsRoot, usb::kUSBFSRoot));
  registry.push_back(std::make_unique<sayo::Driver>(sayo::RealOperations(), usb::kSysfsRoot, usb::kUSBFSRoot));
  return registry;
}

}  // namespace drivers

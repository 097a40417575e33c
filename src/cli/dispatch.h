// The dispatcher: gathers every family's devices into one numbered list,
// then inspects them all or hands a command to the one selected device.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ch57/types.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/human.h"
#include "cli/streams.h"
#include "sayo/types.h"
#include "xfkey/candidate.h"

namespace cli {

// What the dispatcher needs of one family's command code; C is the family's
// candidate record. Every run function takes the same parameters in the same
// order: the command, the device's number in the list, the output, the
// candidate and the device access.
template <class C>
struct familyCode {
  using candidate = C;
  using runFn = std::function<base::Result<>(const publicCommand&, int n, const human&, const C&, deviceAccess&)>;

  // The family's compatible devices, found through access; a family whose
  // discovery operation is empty contributes none.
  std::function<base::Result<std::vector<C>>(deviceAccess&)> discover;
  // The name in the "--device N" listing.
  std::function<std::string(const C&)> productName;
  // Refuses, before any device access, what the family cannot carry.
  std::function<base::Result<>(const publicCommand&, const C&)> checkCapabilities;
  runFn runCard;      // inspection: one card
  runFn runWrite;     // a changing command
  runFn runFirmware;  // the firmware command; empty where the check refuses it
};

// Every family, in the order their devices are gathered. The one place where
// each is bound to its command code is builtinFamilies().
using familyCommands = std::tuple<familyCode<xfkey::Candidate>, familyCode<ch57::DiscoveredCandidate>,
                                  familyCode<sayo::DiscoveredCandidate>>;
enum familyIndex : std::size_t { kFamilyXFKEY, kFamilyCH57, kFamilySayo };

familyCommands builtinFamilies();

template <class Families>
struct candidateOfFamilies;
template <class... C>
struct candidateOfFamilies<std::tuple<familyCode<C>...>> {
  using type = std::variant<C...>;
};
// One family's candidate; its index is the family's index.
using deviceCandidate = candidateOfFamilies<familyCommands>::type;

// One entry of the device list, whatever the family.
struct deviceEntry {
  std::string PhysicalPath;
  std::string Product;
  deviceCandidate Candidate;
};

base::Result<> run(const publicCommand& cmd, const Streams& streams, deviceAccess& access,
                   const familyCommands& families);

// Every family's devices in family order, then sorted by physical path.
base::Result<std::vector<deviceEntry>> gatherDevices(const familyCommands& families, deviceAccess& access);
int comparePhysicalPath(std::string_view a, std::string_view b);

struct selectedDevice {
  int number = 0;
  deviceEntry entry;
};
base::Result<selectedDevice> selectWriteDevice(const std::vector<deviceEntry>& list, const publicCommand& cmd);
// The device at a USB path, numbered as in the list. Unlike a number, a path
// cannot come to mean another pad after one is unplugged: it fails instead.
base::Result<selectedDevice> selectDeviceAtPath(const std::vector<deviceEntry>& list, std::string_view path);

base::Result<> runReadAll(const std::vector<deviceEntry>& list, const publicCommand& cmd, const human& out,
                          deviceAccess& access, const familyCommands& families);

}  // namespace cli

// The dispatcher: gathers every registered driver's devices into one
// numbered list, then inspects them all or hands a command to the one
// selected device.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/state_files.h"
#include "cli/command.h"
#include "cli/human.h"
#include "cli/json.h"
#include "cli/streams.h"
#include "doctor/host.h"
#include "pad/driver.h"

namespace cli {

// The error of every command when no driver listed a pad.
inline constexpr std::string_view kNoCompatibleDevice = "no compatible device found";

// One entry of the device list, whatever the family, with the driver that
// found it.
struct deviceEntry {
  pad::Device Device;
  pad::Driver* Driver = nullptr;
};

// scan, when given, finds the USB devices of the registry's vendors, so
// that an inspection can name those that no family took; files is where a
// firmware update saves the pad's layout (none: such an update refuses);
// host is the machine that doctor looks at.
base::Result<> run(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers,
                   const pad::VendorScan& scan = {}, base::StateFiles* files = nullptr,
                   doctor::Host* host = nullptr);

// Every driver's devices in registry order, then sorted by physical path
// and numbered from 1.
base::Result<std::vector<deviceEntry>> gatherDevices(const pad::Registry& drivers);
int comparePhysicalPath(std::string_view a, std::string_view b);

base::Result<const deviceEntry*> selectWriteDevice(const std::vector<deviceEntry>& list, const publicCommand& cmd);
// The device at a USB path. Unlike a number, a path cannot come to mean
// another pad after one is unplugged: it fails instead.
base::Result<const deviceEntry*> selectDeviceAtPath(const std::vector<deviceEntry>& list, std::string_view path);

// The USB devices of the vendors the registry's families serve that are
// not in the list, in path order; none when the scan is absent or fails,
// since they are only a hint.
std::vector<pad::VendorDevice> unsupportedDevices(const std::vector<deviceEntry>& list,
                                                  const pad::Registry& drivers, const pad::VendorScan& scan);

// Writes a run's one JSON document; the run's own error comes before the
// output's.
base::Result<> documented(const Streams& streams, const std::string& document, std::optional<base::Error> err);

// Every card, then a line for each unsupported device.
base::Result<> runReadAll(const std::vector<deviceEntry>& list, const human& out,
                          const std::vector<pad::VendorDevice>& unsupported = {});

}  // namespace cli

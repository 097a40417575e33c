// The SayoDevice side of the setting commands: refuse what the pads cannot
// carry before touching one, print a pad's card (its keys, knobs, layer-1
// bindings and lighting, or the bytes its probe got and the recovery hint
// of a pad in its bootloader), turn the command into one prepared change,
// show it, write it, and end with one line that says what state the pad
// may be in. Devices are reached only through deviceAccess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/human.h"
#include "sayo/types.h"

namespace cli {

// What a pad in its bootloader needs, on its card and in a firmware check.
inline constexpr std::string_view kSayoBootloaderStatus =
    "Bootloader mode - run \"tessapad firmware update --device {}\" to recover";

struct sayoIdentity {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};
// A candidate without an identity counts as a 2x3P pad.
sayoIdentity sayoVIDPID(const sayo::DiscoveredCandidate& candidate);
// The pad's own product name, escaped (the pad chooses it), or the name of
// its kind.
std::string sayoBaseProductName(const sayo::DiscoveredCandidate& candidate);
// "SayoDevice 2x3P (8089:000c)".
std::string sayoProductName(const sayo::DiscoveredCandidate& candidate);

// Refuses, before any device access, what a SayoDevice pad cannot carry.
base::Result<> checkSayoCapabilitiesFor(const publicCommand& cmd, const sayo::DiscoveredCandidate& candidate);

// The card of one pad: heading, then what its probe could read.
base::Result<> runSayoSelected(const publicCommand& cmd, int n, const human& out,
                               const sayo::DiscoveredCandidate& candidate, deviceAccess& access);
base::Result<> runSayoWrite(const publicCommand& cmd, int n, const human& out,
                            const sayo::DiscoveredCandidate& candidate, deviceAccess& access);

struct sayoWrite {
  std::vector<base::changeView> Changes;
  sayo::WriteRequest Request;
};

// Probes the pad, checks the command against its layout, prepares the
// change and prints the card; a refusal prints nothing.
base::Result<sayoWrite> prepareSayoWrite(const publicCommand& cmd, const std::string& sysfsRoot,
                                         const std::string& usbfsRoot, int n, const human& out,
                                         const sayo::DiscoveredCandidate& candidate, deviceAccess& access);
// product names the pad in a refusal.
base::Result<sayoWrite> encodeSayoActionWrite(const publicCommand& cmd, const std::string& product,
                                              const std::string& control, std::uint8_t index,
                                              const std::string& before);
// layout may be null: nothing is known of the pad's lighting then.
base::Result<sayoWrite> encodeSayoRGBWrite(const publicCommand& cmd, int recordCount,
                                           const sayo::DeviceLayout* layout);

// "write-only" when the layout has no binding there, else the binding.
std::string sayoBeforeBinding(const sayo::DeviceLayout* layout, const std::string& control, int layer);
std::string formatSayoSlotBinding(const sayo::SlotBinding& binding);

void renderSayoCardHeading(int n, const human& out, const sayo::DiscoveredCandidate& candidate);
void renderSayoProbeOutcome(int n, const human& out, const sayo::ProbeResult& result);

}  // namespace cli

// The SayoDevice records that cross into the command layer. Their fields
// arrive with the SayoDevice driver; until then the family discovers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "usb/candidate.h"

namespace sayo {

using DiscoveredCandidate = usb::DiscoveredCandidate;

struct DeviceLayout {};
struct ProbeResult {
  std::string Status;
};
struct WriteRequest {};
struct ApplyAck {
  bool Attempted = false;
  int Acknowledged = 0;
};
struct FirmwareEntry {};
struct FirmwareManifest {};
struct FlashRequest {
  DiscoveredCandidate Candidate;
  FirmwareManifest Manifest;
  FirmwareEntry Entry;
  std::function<void(int done, int total)> Progress;
};
struct FlashCount {
  bool MayHaveChanged = false;
  int Packets = 0;
};
struct restartObservation {};
struct FirmwareVersion {
  int Model = 0;
  int Version = 0;
  bool Bootloader = false;
};

}  // namespace sayo

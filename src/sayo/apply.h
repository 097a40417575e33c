// Writing prepared changes to a SayoDevice pad: every record is read back
// just before it is written (read-before-write), each touched record once,
// only the bytes the requests name change, every written report must be acknowledged, and a
// save follows once all are. Nothing is retried or undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sayo/types.h"
#include "usb/probe_ops.h"

namespace sayo {

base::Partial<ApplyAck> ApplyCandidate(const std::string& sysfsRoot, const std::string& deviceRoot,
                                             const DiscoveredCandidate& selected, const std::vector<WriteRequest>& requests);
// Attempted: the node passed every check after opening, so the pad may
// hold a partial change. Acknowledged: the written reports the pad took.
base::Partial<ApplyAck> apply(const usb::probeOps& ops, const std::string& sysfsRoot,
                                    const std::string& deviceRoot, const DiscoveredCandidate& selected,
                                    const std::vector<WriteRequest>& requests);

// Give the count of acknowledged reports, also on failure.
base::Partial<int> applyV2(const usb::probeOps& ops, int fd, const std::vector<WriteRequest>& requests);
base::Partial<int> applyV1(const usb::probeOps& ops, int fd, const std::vector<WriteRequest>& requests);

// Report numbers count the reports of one apply from 1.
base::Result<Packet> readRecordV2(const usb::probeOps& ops, int fd, int report, std::uint8_t command,
                                  std::uint8_t index);
base::Result<Packet> readRecordV1(const usb::probeOps& ops, int fd, int report, std::uint8_t command,
                                  std::uint8_t index);
base::Result<> writeWithAckV2(const usb::probeOps& ops, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet);
base::Result<> writeWithAckV1(const usb::probeOps& ops, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet);

}  // namespace sayo

// Writing prepared changes to a SayoDevice pad through the node its probe
// holds: every record written was read first (read-before-write), by the
// probe through that node or just before it is written, each touched record
// once; only the bytes the requests name change, every written report must
// be acknowledged, a save follows once all are, and each record written is
// read once more after it. Nothing is retried or undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sayo/hidraw.h"
#include "sayo/types.h"
#include "usb/system.h"

namespace sayo {

// Attempted: the node passed every check again, so the pad may hold a
// partial change. Acknowledged: the written reports the pad took.
// ReadBack: the records written, each with what the pad gave back for it
// after the save. probed: the records the probe that holds pad read.
base::Partial<ApplyAck> apply(usb::System& system, const std::string& sysfsRoot, const std::string& deviceRoot,
                              const DiscoveredCandidate& selected, heldPad& pad,
                              const std::vector<WriteRequest>& requests, const probedRecords& probed = {});

// What a write sequence did, also on failure: the reports the pad
// acknowledged, and the records written, read back once the save was.
struct writeSequence {
  int Acknowledged = 0;
  std::vector<readBackRecord> ReadBack;
};
base::Partial<writeSequence> applyV2(usb::System& system, int fd, const std::vector<WriteRequest>& requests,
                                     const probedRecords& probed = {});
base::Partial<writeSequence> applyV1(usb::System& system, int fd, const std::vector<WriteRequest>& requests,
                                     const probedRecords& probed = {});

// Report numbers count the reports of one apply from 1.
base::Result<Packet> readRecordV2(usb::System& system, int fd, int report, std::uint8_t command,
                                  std::uint8_t index);
base::Result<Packet> readRecordV1(usb::System& system, int fd, int report, std::uint8_t command,
                                  std::uint8_t index);
// The same query after the save; report is the number of the record's write.
base::Result<Packet> readBackRecordV2(usb::System& system, int fd, int report, std::uint8_t command,
                                      std::uint8_t index);
base::Result<Packet> readBackRecordV1(usb::System& system, int fd, int report, std::uint8_t command,
                                      std::uint8_t index);
base::Result<> writeWithAckV2(usb::System& system, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet);
base::Result<> writeWithAckV1(usb::System& system, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet);

}  // namespace sayo

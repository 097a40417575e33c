/*
 * Carries out prepared writes on a held pad as one sequence: read, merge, write with
 * acknowledgement, save, then read back. apply refuses bootloaders, proves the node again and
 * picks applyV1 or applyV2, which both run applyWith with a table of their generation's commands
 * and functions. The reads and writes in that table all end in exchangeReport and differ in the
 * reply bytes they check and the texts they fail with. The first failure stops the sequence, and
 * the result still carries what was acknowledged until then.
 */
#include "sayo/apply.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/message.h"
#include "base/signals.h"
#include "sayo/device_messages.h"
#include "sayo/hidraw.h"
#include "sayo/match.h"
#include "sayo/packets.h"
#include "sayo/probe.h"
#include "sayo/records.h"
#include "sayo/transport.h"
#include "usb/discovery.h"
#include "usb/messages.h"

namespace sayo {

namespace {

// The texts for a failed write, a short write and a failed read, in that order. Each closure
// copies report, since it is called after this function has returned.
exchangeTexts readBeforeWriteTexts(int report) {
  return {[report] { return base::Messagef(msg::kWriteReadBeforeWrite, report); },
          [report](int count) { return base::Messagef(msg::kShortReadBeforeWrite, report, count); },
          [report] { return base::Messagef(msg::kReadReadBeforeWrite, report); }};
}

exchangeTexts readBackTexts(int report) {
  return {[report] { return base::Messagef(msg::kWriteReadBack, report); },
          [report](int count) { return base::Messagef(msg::kShortReadBack, report, count); },
          [report] { return base::Messagef(msg::kReadReadBack, report); }};
}

exchangeTexts ackTexts(int report) {
  return {[report] { return base::Messagef(msg::kWriteReport, report); },
          [report](int count) { return base::Messagef(msg::kShortReport, report, count); },
          [report] { return base::Messagef(msg::kReadAck, report); }};
}

// What tells the two generations' writes apart; the sequence is the same.
struct generation {
  std::uint8_t keyCommand;
  std::uint8_t lightCommand;
  std::uint8_t saveCommand;
  Packet (*savePacket)();
  base::Result<Packet> (*readRecord)(usb::System&, int, int, std::uint8_t, std::uint8_t);
  base::Result<Packet> (*readBack)(usb::System&, int, int, std::uint8_t, std::uint8_t);
  base::Result<> (*writeWithAck)(usb::System&, int, int, std::uint8_t, std::uint8_t, const Packet&);
  void (*mergeKey)(Packet&, const WriteRequest&);
  // Unlike mergeKey this can refuse a request. applyWith then stops before that record is written,
  // though earlier ones may already be on the pad.
  base::Result<void> (*mergeLight)(Packet&, std::uint8_t, const WriteRequest&);
};

// The initialisers are matched to the fields by position. The three command bytes share a type, as
// do readRecord and readBack, so swapping two of them would still compile.
const generation kV2{kCmdKeyV2,      kCmdLightV2,    kCmdSaveV2,       SavePacketV2,      readRecordV2,
                     readBackRecordV2, writeWithAckV2, MergeKeyRecordV2, MergeLightRecordV2};
const generation kV1{kCmdKeyV1,      kCmdLightV1,    kCmdSaveV1,       SavePacketV1,      readRecordV1,
                     readBackRecordV1, writeWithAckV1, MergeKeyRecordV1, MergeLightRecordV1};

// Each key record a request touches is merged with every request for it in
// order and written once; the lighting records likewise; then one save, and
// each record written is read once more to see what the pad kept. A record
// the probe read through this node is merged as it read it; any other is
// read just before it is written. A later request for the same slot wins
// because it merges last.
base::Partial<writeSequence> applyWith(const generation& g, usb::System& system, int fd,
                                       const std::vector<WriteRequest>& requests, const probedRecords& probed) {
  base::Partial<writeSequence> out;
  // Returns a copy of out with the error set, so the count and the records gathered so far reach
  // the caller too.
  auto fail = [&out](base::Error e) {
    out.err = std::move(e);
    return out;
  };
  // Each index is kept once, in order of first appearance: requests for 4, 1 and 4 again give two
  // writes, 4 then 1, and both requests for 4 merge into the first.
  std::vector<std::uint8_t> indices;
  std::vector<const WriteRequest*> lights;
  int lightCount = 0;
  for (const WriteRequest& request : requests) {
    if (request.Light) {
      lights.push_back(&request);
      // The largest count among the lighting requests decides how many lighting records are
      // written. Without a lighting request it stays 0 and the lighting loop is skipped.
      lightCount = std::max(lightCount, request.LightCount < 1 ? kDefaultLightCount : request.LightCount);
    } else if (std::ranges::find(indices, request.Index) == indices.end()) {
      indices.push_back(request.Index);
    }
  }
  std::vector<readBackRecord>& written = out.value.ReadBack;
  // A record's read and write share one number. With two key records and one lighting record the
  // writes are 1, 2 and 3, the save is 4, and Acknowledged ends at 4.
  int report = 1;
  for (std::uint8_t index : indices) {
    // Keys is looked up by record index, so an index past its end means a read from the pad. The
    // probed packet is copied because the merge changes it.
    auto record = index < probed.Keys.size() ? base::Result<Packet>(probed.Keys[index])
                                             : g.readRecord(system, fd, report, g.keyCommand, index);
    if (!record) return fail(record.error());
    for (const WriteRequest& request : requests) {
      if (!request.Light && request.Index == index) g.mergeKey(*record, request);
    }
    if (auto wrote = g.writeWithAck(system, fd, report, g.keyCommand, index, *record); !wrote) {
      return fail(wrote.error());
    }
    // Stored only after the acknowledgement, with Held empty until the read-back fills it;
    // Driver::Apply compares nothing while any Held is empty.
    written.push_back({false, index, *record, {}});
    ++out.value.Acknowledged;
    ++report;
  }
  for (int i = 0; i < lightCount; ++i, ++report) {
    const auto index = static_cast<std::uint8_t>(i);
    auto record = index == 0 && probed.Light ? base::Result<Packet>(*probed.Light)
                                             : g.readRecord(system, fd, report, g.lightCommand, index);
    if (!record) return fail(record.error());
    for (const WriteRequest* request : lights) {
      if (auto merged = g.mergeLight(*record, index, *request); !merged) return fail(merged.error());
    }
    if (auto wrote = g.writeWithAck(system, fd, report, g.lightCommand, index, *record); !wrote) {
      return fail(wrote.error());
    }
    written.push_back({true, index, *record, {}});
    ++out.value.Acknowledged;
  }
  // A failed write has returned before this point, so no save follows it. The save's index of 0 is
  // a filler that the acknowledgement checks leave out.
  if (auto saved = g.writeWithAck(system, fd, report, g.saveCommand, 0, g.savePacket()); !saved) {
    return fail(saved.error());
  }
  ++out.value.Acknowledged;
  // An acknowledgement says the pad took a report, not that it kept it.
  report = 1;
  // written keeps the order of the writes, so counting from 1 again gives each record the number
  // its write had. A failure here leaves Held empty on this record and the later ones, while
  // Acknowledged already counts the save.
  for (readBackRecord& record : written) {
    auto held = g.readBack(system, fd, report++, record.Light ? g.lightCommand : g.keyCommand, record.Index);
    if (!held) return fail(held.error());
    record.Held = *held;
  }
  return out;
}

// texts and invalid name the read: before the write, or after the save.
base::Result<Packet> readRecord(usb::System& system, int fd, const Packet& query, const exchangeTexts& texts,
                                base::Error invalid, const std::function<bool(const Packet&)>& valid) {
  Packet reply{};
  auto count = exchangeReport(system, fd, query, texts, reply, kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  // The size is tested first, so valid sees a reply only when all of it arrived. A failed exchange
  // keeps its own error instead of invalid.
  if (*count != kReportSize || !valid(reply)) return invalid;
  return reply;
}

// Command and index must echo the query, so a reply about another record is not taken for this
// one. Byte 5 must be 0 as a whole, which is stricter than the check in writeWithAckV2.
bool validRecordV2(const Packet& r, std::uint8_t command, std::uint8_t index) {
  return r[0] == kReportIDV2 && r[4] == kLengthRecordV2 && r[5] == 0 && r[6] == command && r[7] == index;
}

bool validRecordV1(const Packet& r, std::uint8_t command, std::uint8_t index) {
  return r[0] == kReportIDV1 && r[1] == command && r[4] == index;
}

// One record of the generation read with its query, before the write or
// after the save, as texts and invalid name it.
template <bool V2>
base::Result<Packet> recordRead(usb::System& system, int fd, int report, std::uint8_t command,
                                std::uint8_t index, exchangeTexts (*texts)(int), base::messageFormat<int> invalid) {
  const Packet query = V2 ? ReadRecordPacketV2(command, index) : ReadRecordPacketV1(command, index);
  return readRecord(system, fd, query, texts(report), base::Errorf(invalid, report),
                    [&](const Packet& r) {
                      return V2 ? validRecordV2(r, command, index) : validRecordV1(r, command, index);
                    });
}

// Only the form of the reply is judged here, through valid; whether the record holds the new bytes
// is left to the read-back.
base::Result<> writeWithAck(usb::System& system, int fd, int report, const Packet& packet,
                            const std::function<bool(const Packet&)>& valid) {
  Packet reply{};
  auto count = exchangeReport(system, fd, packet, ackTexts(report), reply, kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  if (*count != kReportSize || !valid(reply)) return base::Errorf(msg::kInvalidAck, report);
  return {};
}

}  // namespace

base::Partial<ApplyAck> apply(usb::System& system, const std::string& sysfsRoot, const std::string& deviceRoot,
                              const DiscoveredCandidate& selected, heldPad& pad,
                              const std::vector<WriteRequest>& requests, const probedRecords& probed) {
  base::Partial<ApplyAck> out;
  // The refusals below hand their error to closeAfter just as the normal end does, so every way
  // out of apply goes through it.
  auto fail = [&](base::Error e) {
    out.err = pad.Node.closeAfter(std::move(e));
    return out;
  };
  if (!usb::absoluteRoot(deviceRoot)) return fail(base::Error(usb::msg::kDeviceRootAbsolute));
  // Either sign is enough, the chosen candidate's flag or the held node's report descriptor.
  // Attempted is still false here, which tells the caller that the write sequence never began.
  if (selected.Bootloader || IsBootloaderReportDescriptor(pad.Located.ReportDescriptor)) {
    return fail(base::Error(msg::kBootloaderWrite));
  }
  // The pad has been held since its probe; it must still be the one chosen.
  if (auto valid = reproveHidraw(system, sysfsRoot, pad, selected); !valid) return fail(valid.error());

  out.value.Attempted = true;
  // From the first report to the close no signal may end the run.
  base::SignalHold hold;
  const int fd = pad.Node.node().fd;
  // Version 1 takes the first generation's table, and any other value takes the second's.
  auto written =
      pad.Located.Version == 1 ? applyV1(system, fd, requests, probed) : applyV2(system, fd, requests, probed);
  out.value.Acknowledged = written.value.Acknowledged;
  out.value.ReadBack = std::move(written.value.ReadBack);
  // hold lives until apply returns, so this call is covered as well as the reports.
  out.err = pad.Node.closeAfter(std::move(written.err));
  return out;
}

base::Partial<writeSequence> applyV2(usb::System& system, int fd, const std::vector<WriteRequest>& requests,
                                     const probedRecords& probed) {
  return applyWith(kV2, system, fd, requests, probed);
}

base::Partial<writeSequence> applyV1(usb::System& system, int fd, const std::vector<WriteRequest>& requests,
                                     const probedRecords& probed) {
  return applyWith(kV1, system, fd, requests, probed);
}

base::Result<Packet> readRecordV2(usb::System& system, int fd, int report, std::uint8_t command,
                                  std::uint8_t index) {
  return recordRead<true>(system, fd, report, command, index, readBeforeWriteTexts, msg::kInvalidReadBeforeWrite);
}

base::Result<Packet> readRecordV1(usb::System& system, int fd, int report, std::uint8_t command,
                                  std::uint8_t index) {
  return recordRead<false>(system, fd, report, command, index, readBeforeWriteTexts, msg::kInvalidReadBeforeWrite);
}

base::Result<Packet> readBackRecordV2(usb::System& system, int fd, int report, std::uint8_t command,
                                      std::uint8_t index) {
  return recordRead<true>(system, fd, report, command, index, readBackTexts, msg::kInvalidReadBack);
}

base::Result<Packet> readBackRecordV1(usb::System& system, int fd, int report, std::uint8_t command,
                                      std::uint8_t index) {
  return recordRead<false>(system, fd, report, command, index, readBackTexts, msg::kInvalidReadBack);
}

// Byte 5 may hold other bits as long as those of kFlagEndV2 are clear. A save concerns no single
// record, so the index byte of its reply is not compared.
base::Result<> writeWithAckV2(usb::System& system, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet) {
  return writeWithAck(system, fd, report, packet, [&](const Packet& r) {
    return r[0] == kReportIDV2 && (r[5] & kFlagEndV2) == 0 && r[6] == command &&
           (command == kCmdSaveV2 || r[7] == index);
  });
}

base::Result<> writeWithAckV1(usb::System& system, int fd, int report, std::uint8_t command, std::uint8_t index,
                              const Packet& packet) {
  return writeWithAck(system, fd, report, packet, [&](const Packet& r) {
    return r[0] == kReportIDV1 && r[1] == command && (command == kCmdSaveV1 || r[4] == index);
  });
}

}  // namespace sayo

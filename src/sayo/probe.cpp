/*
 * Queries a selected pad through its hidraw node and turns the replies into a ProbeResult.
 * probeHeld takes hold of the node, chooses the framing and runs one of the two exchange
 * functions; probe wraps it and closes the node afterwards. The first generation asks for the
 * identity before anything else, because a bootloader is recognised there and has no records to
 * read; the second asks for it last and can do without it. Status is set ahead of each step to
 * what a failure there means, so an early return already carries the right one.
 */
#include "sayo/probe.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/bytes.h"
#include "base/message.h"
#include "sayo/boot_packets.h"
#include "sayo/device_messages.h"
#include "sayo/hidraw.h"
#include "sayo/identity.h"
#include "sayo/match.h"
#include "sayo/packets.h"
#include "sayo/records.h"
#include "sayo/transport.h"
#include "usb/discovery.h"
#include "usb/messages.h"

namespace sayo {

namespace {

// name() names the query; it is called only when the exchange fails.
template <class Name>
exchangeTexts queryTexts(Name name) {
  // Each lambda holds its own copy of name, so the texts stay usable after this function returns.
  return {[name] { return base::Messagef(msg::kWriteQuery, name()); },
          [name](int count) { return base::Messagef(msg::kShortQuery, name(), count); },
          [name] { return base::Messagef(msg::kReadReply, name()); }};
}

// Only the pointer is captured here, so the text behind it must outlive the returned object.
exchangeTexts queryTexts(const char* name) {
  return queryTexts([name] { return std::string(name); });
}

// The first reply of the probe is kept for display, whatever it holds.
void keepInput(ProbeResult& result, const Packet& reply, int count) {
  // The length is recorded as reported, even out of range, but bytes are copied only when the
  // count fits the packet.
  result.InputLength = count;
  if (count >= 0 && count <= kReportSize) result.Input.assign(reply.begin(), reply.begin() + count);
}

// Tells a bad answer from a failed transfer by the start of the error text, which makes the
// wording of those messages part of the logic: changing a prefix changes the status a probe
// reports.
bool isPadStatus(const base::Error& e) {
  return e.Text().starts_with(msg::kInvalidPrefix) || e.Text().starts_with(msg::kUnexpectedPrefix);
}

base::Result<> setLayout(ProbeResult& result, ProtocolVersion protocol, const std::vector<RawSlotRecord>& records,
                         const Lighting& light, std::uint16_t modelCode, std::uint16_t firmwareVersion) {
  // When the records form no valid layout, the caller's status stays in place and no layout is
  // attached; the success status is set only after the build.
  auto layout = BuildDeviceLayout(protocol, records, light.Mode, light.Colour);
  if (!layout) return layout.error();
  layout->ModelCode = modelCode;
  layout->FirmwareVersion = firmwareVersion;
  result.Layout = std::make_shared<DeviceLayout>(std::move(*layout));
  result.Status = status::kRawReportOnly;
  return {};
}

}  // namespace

base::Result<std::vector<DiscoveredCandidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                                        usb::VendorIDs* seen) {
  return usb::discover(system, USBFamily(), sysfsRoot, seen);
}

base::Partial<heldProbe> probeHeld(usb::System& system, const std::string& sysfsRoot,
                                   const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  base::Partial<heldProbe> out;
  ProbeResult& result = out.value.Result;
  result.Status = status::kRefused;
  auto held = holdPad(system, sysfsRoot, deviceRoot, selected);
  // Copied before the error check, so that a refused probe can still show the descriptor that was
  // read.
  result.Descriptor = held.value.Descriptor;
  result.DescriptorLength = static_cast<int>(result.Descriptor.size());
  result.DescriptorMatched = held.value.Located;
  if (held.err) {
    // A descriptor that was read but not recognised gets its own status; other failures to take
    // hold of the pad stay refused.
    if (!held.value.Located && !result.Descriptor.empty()) result.Status = status::kReportDescriptorFailed;
    out.err = std::move(held.err);
    return out;
  }
  std::shared_ptr<heldPad> pad = std::move(held.value.Pad);
  const int fd = pad->Node.node().fd;
  // A bootloader product ID selects the first-generation framing whatever version the descriptor
  // gave.
  const bool firstGeneration = pad->Located.Version == 1 || IsBootloaderPID(selected.VID, selected.PID);
  base::Result<> exchanged =
      firstGeneration
          ? exchangeV1LayoutAndSettings(system, fd, selected.PID, IsBootloaderReportDescriptor(result.Descriptor), result)
          : exchangeV2LayoutAndSettings(system, fd, result);
  // Pad stays null on this path, which tells the caller that there is no node left to use or
  // close.
  if (!exchanged) {
    out.err = pad->Node.closeAfter(exchanged.error());
    return out;
  }
  out.value.Pad = std::move(pad);
  return out;
}

base::Partial<ProbeResult> probe(usb::System& system, const std::string& sysfsRoot,
                                       const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  base::Partial<heldProbe> held = probeHeld(system, sysfsRoot, deviceRoot, selected);
  base::Partial<ProbeResult> out{std::move(held.value.Result), std::move(held.err)};
  // Without a pad the probe failed, so the partial result and its error go out unchanged.
  if (!held.value.Pad) return out;
  base::Result<> closed = held.value.Pad->Close();
  // A failed close replaces the success status, while the layout and records already read stay in
  // the result.
  if (!closed) {
    out.value.Status = status::kCloseFailed;
    out.err = closed.error();
  }
  return out;
}

// Reads key records until the pad flags the end of its list or kProbeKeyRecords have been read,
// then the lighting, then the identity. Records gathered before a failure remain in result.
base::Result<> exchangeV2LayoutAndSettings(usb::System& system, int fd, ProbeResult& result) {
  std::vector<RawSlotRecord> records;
  for (int i = 0; i < kProbeKeyRecords; ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    result.Status = status::kGetReportFailed;
    Packet reply{};
    auto count = exchangeReport(system, fd, QueryKeyPacketV2(index),
                                queryTexts([i] { return base::Messagef(msg::kKeyQueryV2, i); }), reply,
                                kReplyTimeoutMilliseconds);
    if (!count) return count.error();
    if (i == 0) keepInput(result, reply, *count);
    result.Status = status::kInvalidReport;
    // The reply must echo the command and the index, so that an answer to another query is not
    // taken for this key record.
    if (*count != kReportSize || reply[0] != kReportIDV2 || reply[6] != kCmdKeyV2 || reply[7] != index) {
      return base::Errorf(msg::kInvalidKeyReplyV2, i);
    }
    // Checked before the length and flag test below, which would refuse the closing reply for its
    // non-zero byte 5.
    if (reply[5] & kFlagEndV2) break;
    if (reply[4] != kLengthRecordV2 || reply[5] != 0) return base::Errorf(msg::kKeyReplyLengthV2, i, reply[4], reply[5]);
    // The decoded record and the raw reply are appended together, so the same position in both
    // lists means the same key record.
    records.push_back(DecodeKeyRecordV2(index, reply));
    result.Records.Keys.push_back(reply);
  }

  result.Status = status::kGetReportFailed;
  Packet reply{};
  auto count = exchangeReport(system, fd, QueryLightPacketV2(0), queryTexts(msg::kLightQueryV2), reply,
                              kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  result.Status = status::kInvalidReport;
  // Unlike in the key loop, the end flag is an error here: byte 5 must be 0.
  if (*count != kReportSize || reply[0] != kReportIDV2 || reply[4] != kLengthRecordV2 || reply[5] != 0 ||
      reply[6] != kCmdLightV2 || reply[7] != 0) {
    return base::Error(msg::kInvalidLightReplyV2);
  }
  const Lighting light = DecodeLightV2(std::span(reply).subspan(kLightStartV2, kLightSizeV2));
  result.Records.Light = reply;

  // A pad that keeps its identity to itself is still a pad whose settings
  // can be shown.
  const v2Info info = readV2Info(system, fd).value_or(v2Info{});
  // If the info query failed, the model code and firmware version are both 0 in the layout.
  return setLayout(result, 2, records, light, info.ModelCode, info.FirmwareVersion);
}

base::Result<v2Info> readV2Info(usb::System& system, int fd) {
  Packet reply{};
  auto count =
      exchangeReport(system, fd, QueryInfoPacketV2(), queryTexts(msg::kInfoQuery), reply, kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  if (*count != kReportSize || reply[0] != kReportIDV2 || (reply[5] & kFlagEndV2) || reply[6] != kCmdInfo) {
    return base::Error(msg::kInvalidInfoReply);
  }
  // Both numbers are little-endian: 0x34, 0x12 at bytes 8 and 9 give model code 0x1234.
  return v2Info{base::LittleEndian16(reply, 8), base::LittleEndian16(reply, 10)};
}

// Checks the length and the report ID only; the status in byte 1 is left for the caller to judge.
base::Result<Packet> readV1Info(usb::System& system, int fd) {
  Packet reply{};
  auto count =
      exchangeReport(system, fd, QueryInfoPacketV1(), queryTexts(msg::kInfoQuery), reply, kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  if (*count != kReportSize || reply[0] != kReportIDV1) return base::Error(msg::kInvalidInfoReply);
  return reply;
}

base::Result<v1Info> readV1InfoOrBootloader(usb::System& system, int fd, std::uint16_t pid) {
  auto info = readV1Info(system, fd);
  if (!info) return info.error();
  const Packet& reply = *info;
  // Byte 1 is the pad's status: 0 comes from a running pad, 2 from a bootloader, which needs a
  // second query, and other values are an error.
  switch (reply[1]) {
    case 0:
      // Big-endian, with the firmware version ahead of the model code: bytes 3..6 of 01 02 00 05
      // mean firmware 0x0102 and model 0x0005.
      return v1Info{base::BigEndian16(reply, 5), base::BigEndian16(reply, 3), false, reply};
    case 2: {
      Packet check{};
      auto count = exchangeReport(system, fd, BootCheckFWPacket(), queryTexts(msg::kCheckFWQuery), check,
                                  kCheckFWTimeoutMilliseconds);
      if (!count) return count.error();
      // Older bootloaders answer with the status one byte later.
      const bool ok = checkFWReplyAccepted(check, (pid == 0x0002 || pid == 0x0006) ? 2 : 1);
      // The status byte was looked up before the length is known to be right; that stays within
      // bounds because check is a full packet that starts zeroed.
      if (*count != kReportSize || check[0] != kReportIDV1 || !ok) {
        // The clamp keeps an out-of-range count from producing a span beyond the packet.
        return base::Errorf(msg::kInvalidCheckFW, ReplyPrefixHex(std::span(check).first(static_cast<std::size_t>(
                                                   std::clamp(*count, 0, kReportSize)))));
      }
      return v1Info{base::BigEndian16(check, 5), base::BigEndian16(check, 3), true, check};
    }
    default:
      return base::Errorf(msg::kInfoStatus, reply[1]);
  }
}

// Finishes a probe without key records. The reply is kept for display first, so it is there also
// when a descriptor announced a bootloader but the pad answered as a running one, which is
// refused.
base::Result<> bootloaderProbeResult(std::uint16_t modelCode, std::uint16_t firmwareVersion, bool bootloader,
                                     ProbeResult& result, const Packet& kept) {
  result.Input.assign(kept.begin(), kept.end());
  result.InputLength = kReportSize;
  if (!bootloader) {
    result.Status = status::kInvalidReport;
    return base::Error(msg::kNotBootloaderReply);
  }
  // Filled in directly because BuildDeviceLayout refuses a layout with no keys and no knobs, which
  // is what a bootloader has.
  auto layout = std::make_shared<DeviceLayout>();
  layout->Protocol = 1;
  layout->ModelCode = modelCode;
  layout->FirmwareVersion = firmwareVersion;
  layout->Bootloader = true;
  result.Layout = std::move(layout);
  result.Status = status::kRawReportOnly;
  return {};
}

base::Result<> exchangeV1LayoutAndSettings(usb::System& system, int fd, std::uint16_t pid,
                                           bool bootloaderDescriptor, ProbeResult& result) {
  result.Status = status::kGetReportFailed;
  auto info = readV1InfoOrBootloader(system, fd, pid);
  if (!info) {
    // A reply with a bad content counts as an invalid report; a failed transfer keeps the status
    // set above.
    if (isPadStatus(info.error())) result.Status = status::kInvalidReport;
    return info.error();
  }
  // Either sign of a bootloader ends the probe here, before a key query is sent.
  if (info->Bootloader || bootloaderDescriptor) {
    return bootloaderProbeResult(info->ModelCode, info->FirmwareVersion, info->Bootloader, result, info->Kept);
  }

  std::vector<RawSlotRecord> records;
  for (int i = 0; i < kProbeKeyRecords; ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    result.Status = status::kGetReportFailed;
    Packet reply{};
    auto count = exchangeReport(system, fd, QueryKeyPacketV1(index),
                                queryTexts([i] { return base::Messagef(msg::kKeyQueryV1, i); }), reply,
                                kReplyTimeoutMilliseconds);
    if (!count) return count.error();
    if (i == 0) keepInput(result, reply, *count);
    result.Status = status::kInvalidReport;
    if (*count != kReportSize || reply[0] != kReportIDV1 || reply[1] != kCmdKeyV1) {
      return base::Errorf(msg::kInvalidKeyReplyV1, i);
    }
    // This framing has no end flag: an empty record, another index or a zero byte 5 ends the list
    // without an error. If it happens at index 0, no records are gathered and the layout is
    // refused as empty.
    if (reply[2] == 0 || reply[4] != index || reply[5] == 0) break;
    records.push_back(DecodeKeyRecordV1(index, reply));
    result.Records.Keys.push_back(reply);
  }

  result.Status = status::kGetReportFailed;
  Packet reply{};
  auto count = exchangeReport(system, fd, QueryLightPacketV1(0), queryTexts(msg::kLightQueryV1), reply,
                              kReplyTimeoutMilliseconds);
  if (!count) return count.error();
  result.Status = status::kInvalidReport;
  // Byte 4 must echo the requested lighting index, 0.
  if (*count != kReportSize || reply[0] != kReportIDV1 || reply[1] != kCmdLightV1 || reply[4] != 0) {
    return base::Error(msg::kInvalidLightReplyV1);
  }
  const Lighting light = DecodeLightV1(std::span(reply).subspan(kLightStartV1, kLightSizeV1));
  result.Records.Light = reply;
  return setLayout(result, 1, records, light, info->ModelCode, info->FirmwareVersion);
}

}  // namespace sayo

// The records of the SayoDevice package: what a probe reads from a pad,
// the change it is asked to write, and the firmware manifest, flashing and
// restart records. These are the records that cross into the command layer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/actions.h"
#include "pad/model.h"
#include "usb/candidate.h"

namespace sayo {

using Candidate = usb::Candidate;
using DiscoveredCandidate = usb::DiscoveredCandidate;

// 1 or 2: the settings protocol generation, told by the report descriptor.
using ProtocolVersion = int;
// "key1".."key12", "knob1-left".."knob4-right", and "knob-left",
// "knob-press", "knob-right" for the first knob.
using Control = std::string;
using MediaUsage = std::uint16_t;
// "click", "drag", "move", "wheel", "wheel-up", "wheel-down", or "" for a
// mouse slot that does nothing.
using MouseAction = std::string;
using MouseButtons = int;  // 0x01 left, 0x02 right, 0x04 middle
// 0 no action, 1 one keystroke, 2 media, 3 mouse, 5 stroke sequence.
using SlotActionType = std::uint8_t;
using Stroke = base::Stroke;

// The unit of every write and read.
using Packet = std::array<std::uint8_t, 64>;

struct MouseEvent {
  MouseAction Action;
  MouseButtons Buttons = 0;
  int DX = 0;
  int DY = 0;
  int Wheel = 0;
  bool operator==(const MouseEvent&) const = default;
};

// One layer slot as decoded.
struct SlotBinding {
  std::uint8_t Slot = 0;   // record number counted from 1
  std::uint8_t Layer = 0;  // 1..5
  SlotActionType ActionType = 0;
  std::vector<Stroke> Strokes;
  std::uint16_t MediaUsage = 0;
  MouseEvent Mouse;
  bool operator==(const SlotBinding&) const = default;
};

// One key record as decoded.
struct RawSlotRecord {
  std::uint8_t KeyType = 0;  // 0 key or knob press, 1 knob turn left, 2 knob turn right
  std::array<SlotBinding, 5> Layers{};
  bool operator==(const RawSlotRecord&) const = default;
};

inline constexpr int kLayers = 5;

struct DeviceLayout {
  ProtocolVersion Protocol = 0;
  std::uint16_t ModelCode = 0;
  std::uint16_t FirmwareVersion = 0;
  // The pad is in its bootloader; nothing below is filled then.
  bool Bootloader = false;
  int Keys = 0;   // 0..12
  int Knobs = 0;  // 0..4
  int SlotCount = 0;  // key records read
  std::map<Control, std::uint8_t> ControlIndices;  // record index from 0
  std::map<Control, SlotBinding> Bindings;  // layer 1
  std::array<std::map<Control, SlotBinding>, kLayers> LayerBindings{};  // layers 1..5
  std::string RGBMode;    // of lighting record 0
  pad::Colour RGBColour;

  // The binding of a control in a layer (1..5), the first knob's aliases
  // included.
  std::optional<SlotBinding> Binding(const Control& control, int layer) const;
  // The same without a copy: null where the layout has none.
  const SlotBinding* BindingAt(const Control& control, int layer) const;
  // The key-record index of a control; key1..key12 have one even when the
  // layout does not name them.
  std::optional<std::uint8_t> SlotIndex(const Control& control) const;
  bool operator==(const DeviceLayout&) const = default;
};

// One prepared change.
struct WriteRequest {
  std::string Control;  // empty for lighting
  std::uint8_t Index = 0;
  int Layer = 0;  // 1..5
  // The command named no layer: with Layer 1 the binding also goes into
  // layer slot 2.
  bool LayerDefaulted = false;
  bool Light = false;
  std::uint8_t SlotKind = 0;
  std::array<std::uint8_t, 4> Payload{};
  std::string RGBMode;
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  bool ColourGiven = false;
  int LightCount = 0;
  bool operator==(const WriteRequest&) const = default;
};

// The probe's status words, in the order a probe can reach them.
namespace status {
inline constexpr pad::ProbeStatus kRefused = pad::ProbeStatus::refused;
inline constexpr pad::ProbeStatus kReportDescriptorFailed = pad::ProbeStatus::reportDescriptorFailed;
inline constexpr pad::ProbeStatus kGetReportFailed = pad::ProbeStatus::getReportFailed;
inline constexpr pad::ProbeStatus kInvalidReport = pad::ProbeStatus::invalidReport;
inline constexpr pad::ProbeStatus kRawReportOnly = pad::ProbeStatus::rawReportOnly;
inline constexpr pad::ProbeStatus kCloseFailed = pad::ProbeStatus::closeFailed;
}  // namespace status

// The records a probe read, as the pad gave them. A write through the node
// held since that probe merges into these instead of asking for them again:
// no other run can have changed them in between.
struct probedRecords {
  std::vector<Packet> Keys;     // the key record of index i at i
  std::optional<Packet> Light;  // lighting record 0, the one a probe reads
};

// The outcome of one probe; filled as far as the probe came, also on failure.
struct ProbeResult {
  pad::ProbeStatus Status = pad::ProbeStatus::refused;
  std::vector<std::uint8_t> Input;  // the first reply kept for display, at most 64 bytes
  int InputLength = 0;              // what the read of that reply gave
  std::vector<std::uint8_t> Descriptor;
  int DescriptorLength = 0;
  bool DescriptorMatched = false;
  // Set when Status is raw-report-only or close-failed.
  std::shared_ptr<DeviceLayout> Layout;
  probedRecords Records;
};

// One record an apply wrote, and what the pad gave back for it when it was
// read again after the save.
struct readBackRecord {
  bool Light = false;  // a lighting record rather than a key record
  std::uint8_t Index = 0;
  Packet Written{};
  std::optional<Packet> Held;  // none until it was read back
};

// What an apply did: whether the write sequence began (the node passed
// every check after opening), how many written reports the pad
// acknowledged, and every written record as the pad read it back after the
// save (all of them once the apply succeeded).
struct ApplyAck {
  bool Attempted = false;
  int Acknowledged = 0;
  std::vector<readBackRecord> ReadBack;
};

// The node of a pad that a write's probe opened and locked, kept to the end
// of the write (sayo/hidraw.h).
struct heldPad;

// A write's probe: what it read, and the node it keeps open and locked for
// the write once it succeeded.
struct heldProbe {
  ProbeResult Result;
  std::shared_ptr<heldPad> Pad;
};

// --- Firmware ---

// The bootloader opcodes as the vendor's manifest lists them.
struct FirmwareManifestCmds {
  std::uint8_t GetBootVersion = 0;
  std::uint8_t CheckFW = 0;
  std::uint8_t WriteData = 0;
  std::uint8_t ExecuteApp = 0;
  std::uint8_t EraseFlash = 0;
  std::uint8_t Verify = 0;
  bool operator==(const FirmwareManifestCmds&) const = default;
};

struct FirmwareManifestEntry {
  std::string Model;
  std::uint16_t ModelCode = 0;
  int ROMSize = 0;  // bytes; 0 = not given
  std::uint16_t Version = 0;
  std::string FilePath;  // relative to the product's folder
  bool operator==(const FirmwareManifestEntry&) const = default;
};

struct FirmwareManifest {
  int VID = 0;
  int PID = 0;
  int PID2 = 0;  // at least 1: the product id the pad shows in bootloader mode
  int AddrLen = 0;  // 2: 16-bit WRITE_DATA addresses; otherwise 32-bit
  int BootInfoAddr = 0;
  int AddrByteOrderBE = 0;
  int EncryptFlag = 0;
  int EraseFlash = 0;
  std::optional<int> HIDChecksum;
  int HIDErrForSize = 0;
  FirmwareManifestCmds Cmd;
  std::vector<FirmwareManifestEntry> Data;

  // The first entry in Data order with that model code.
  std::optional<FirmwareManifestEntry> FindEntry(std::uint16_t modelCode) const;
  // WRITE_DATA carries a checksum unless hid_checksum is 0.
  bool UseChecksum() const;
  // The VERIFY opcode: Cmd.Verify when set, else 5.
  std::uint8_t VerifyCmd() const;
  bool operator==(const FirmwareManifest&) const = default;
};

// Bytes done and bytes total of a flash.
using ProgressFunc = std::function<void(long long done, long long total)>;

// What flashFirmware works on besides the image.
struct FlashRequest {
  DiscoveredCandidate Candidate;
  FirmwareManifest Manifest;
  FirmwareManifestEntry Entry;
  ProgressFunc Progress;
  // How long the flash waits for the pad's bootloader to appear.
  std::chrono::nanoseconds BootloaderTimeout = std::chrono::seconds(30);
};

// What the caller learns of a flash even on failure: whether a write toward
// the pad may have happened, and how many 64-byte packets went out whole.
struct flashProgress {
  bool changed = false;
  int packets = 0;
};

// The result of waiting for a restarted pad.
struct restartObservation {
  bool restarted = false;
  DiscoveredCandidate candidate;  // the restarted pad when restarted
  std::chrono::nanoseconds elapsed{0};
  std::string lastSeen;
};

// What the info query of a restarted pad tells.
struct FirmwareVersion {
  std::uint16_t ModelCode = 0;
  std::uint16_t Version = 0;
  bool Bootloader = false;
};

}  // namespace sayo

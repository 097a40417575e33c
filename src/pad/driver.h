// The interface every family's driver implements. The command layer reaches
// pads only through it: it lists the devices of every registered driver,
// checks a command against a device's limits, and has the driver probe,
// plan and apply.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pad/model.h"

namespace pad {

// One device a driver found. Candidate is the driver's own record of it,
// which only that driver reads.
struct Device {
  std::string PhysicalPath;
  std::string Product;  // the name in the device list
  int Number = 0;       // its place in the list, from 1
  std::any Candidate;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};

// The USB ids a device answers with.
struct USBIds {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
};

// The devices of a driver's candidates, named by productName and
// identified by idsOf; each keeps its candidate, and its place in the list
// is given later.
template <class C, class Name, class Ids>
std::vector<Device> DevicesOf(std::vector<C> candidates, Name productName, Ids idsOf) {
  std::vector<Device> devices;
  devices.reserve(candidates.size());
  for (C& candidate : candidates) {
    std::string path = candidate.PhysicalPath;
    std::string product = productName(candidate);
    const USBIds ids = idsOf(candidate);
    devices.push_back({std::move(path), std::move(product), 0, std::move(candidate), ids.VID, ids.PID});
  }
  return devices;
}

// The same for candidates that carry their own USB ids.
template <class C, class Name>
std::vector<Device> DevicesOf(std::vector<C> candidates, Name productName) {
  return DevicesOf(std::move(candidates), productName, [](const C& c) { return USBIds{c.VID, c.PID}; });
}

// A release of a pad's firmware.
struct Release {
  std::string Model;
  std::uint16_t ModelCode = 0;
  std::uint16_t Version = 0;
  std::string FilePath;
  std::shared_ptr<const void> Detail;  // the driver's own record of it
};

struct FlashOutcome {
  bool Changed = false;  // a write toward the pad may have happened
};

struct Restart {
  bool Restarted = false;
  Device After;  // the restarted pad
  std::chrono::nanoseconds Elapsed{0};
  std::string LastSeen;
};

struct VersionReport {
  std::uint16_t ModelCode = 0;
  std::uint16_t Version = 0;
  bool Bootloader = false;
};

using Progress = std::function<void(long long done, long long total)>;

// The firmware part of a family that updates its pads.
class Firmware {
 public:
  virtual ~Firmware() = default;
  // The vendor's latest release for the pad's model.
  virtual base::Result<Release> Latest(const Device& device, const FirmwareState& state) = 0;
  // The release's image, checked against what the release says of it.
  virtual base::Result<std::vector<std::uint8_t>> Download(const Device& device, const Release& release) = 0;
  virtual base::Partial<FlashOutcome> Flash(const Device& device, const FirmwareState& state, const Release& release,
                                            const std::vector<std::uint8_t>& image, const Progress& progress) = 0;
  virtual Restart WaitForRestart(const Device& device) = 0;
  virtual base::Result<VersionReport> QueryVersion(const Device& restarted) = 0;
};

// What a plan writes of what the pad holds already.
enum class Scope {
  command,  // a command line: all it asked, even where the pad holds it
  layout,   // a layout: only the settings whose final value the pad does not hold
};

// A change of the list that the pad cannot take, by its place in the list.
struct Refusal {
  std::size_t Change = 0;
  base::Error Error;
};

// A card, and the plan of a change that the card was read for.
struct Prepared {
  // The card to show before the change list; none: nothing is shown, as
  // for a refusal.
  std::optional<Card> Shown;
  pad::Plan Plan;
  // The pad failed before anything was sent to it: the run ends as a write
  // that stopped before its first request.
  bool Stopped = false;
  // Every change the pad refused; then there is no plan and nothing is shown.
  std::vector<Refusal> Refused{};
};

// What the udev rules and the manual page say of a family.
struct NodeRule {
  enum class Kind { hidraw, usbDevice };
  Kind kind = Kind::hidraw;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  std::string Interface;  // the modalias part of a hidraw rule: "in01", "ic03isc00ip00in*"
  std::string Revision;   // the device release (bcdDevice, "0100") a hidraw rule needs; empty: any
};
struct RuleGroup {
  std::string Comment;
  std::vector<NodeRule> Rules;
};
struct ManualEntry {
  std::string Title;
  std::string Detail;
};
struct FamilyIdentity {
  std::string Family;
  std::vector<RuleGroup> Rules;
  std::vector<ManualEntry> Devices;
  // Product names that discovery refuses although the USB ids match (letter
  // case and white space around them aside); the rules pass them over.
  std::vector<std::string> RefusedProducts;
};

struct VendorDevice;

// What a family makes of one USB device of its vendors, from sysfs alone
// and by its own discovery's checks, for a diagnosis: nothing is opened and
// nothing is sent.
struct Examination {
  enum class Verdict {
    other,    // not on the family's ids: not its business
    pad,      // one of its pads, as its discovery lists it
    refused,  // on its ids, but its discovery refuses it
  };
  Verdict verdict = Verdict::other;
  std::string Product;               // pad: the name the device list gives it
  std::vector<std::string> Reasons;  // refused: why, in the family's words
  // pad: the node the family opens, the interface that node belongs to
  // (its sysfs name, "1-3:1.1"; none for a usbfs node, which is the whole
  // device's) and the kernel driver that must be bound to that interface
  // for the node to exist.
  NodeRule::Kind NodeKind = NodeRule::Kind::hidraw;
  std::string Node;  // "/dev/hidraw4"; "" when the kernel made none
  std::string Interface;
  std::string KernelDriver;  // "usbhid"
  std::string BoundDriver;   // the driver bound to the interface now; "" none
  // pad, without a node: what the family found missing.
  std::string NodeProblem;
  bool Serial = false;  // the device names a serial number
  // pad of a family that updates firmware: why this build cannot, if so.
  std::optional<std::string> FirmwareUnavailable;
};

// A device a family's discovery refuses, and why.
inline Examination RefusedDevice(std::vector<std::string> reasons) {
  Examination e;
  e.verdict = Examination::Verdict::refused;
  e.Reasons = std::move(reasons);
  return e;
}

// One of a family's pads on a usbfs node, which the kernel makes for every
// device.
inline Examination UsbfsPad(std::string product, bool serial, std::string node) {
  Examination e;
  e.verdict = Examination::Verdict::pad;
  e.Product = std::move(product);
  e.Serial = serial;
  e.NodeKind = NodeRule::Kind::usbDevice;
  e.Node = std::move(node);
  return e;
}

// One of a family's pads on the hidraw node of an interface (its sysfs
// name) that kernelDriver makes once bound; node "" when there is none,
// and problem then says why, if the driver is bound.
inline Examination HidrawPad(std::string product, bool serial, std::string interface, std::string kernelDriver,
                             std::string boundDriver, std::string node, std::string problem) {
  Examination e = UsbfsPad(std::move(product), serial, std::move(node));
  e.NodeKind = NodeRule::Kind::hidraw;
  e.Interface = std::move(interface);
  e.KernelDriver = std::move(kernelDriver);
  e.BoundDriver = std::move(boundDriver);
  e.NodeProblem = std::move(problem);
  return e;
}

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const FamilyIdentity& Identity() const = 0;
  // The USB vendors of the identity's rules, without building the identity:
  // every run asks for them, only the generators for the rest.
  virtual std::span<const std::uint16_t> Vendors() const = 0;
  virtual base::Result<std::vector<Device>> Discover() = 0;
  // The family's verdict on a USB device of one of its vendors. A family
  // that does not say leaves every device to the others, so a diagnosis
  // calls it a device of ids no family supports.
  virtual Examination Examine(const VendorDevice& device) {
    (void)device;
    return {};
  }
  virtual Limits LimitsOf(const Device& device) const = 0;
  // The card of an inspection; focus is the command the card is shown for.
  virtual base::Partial<std::optional<Card>> Probe(const Device& device, std::optional<Command> focus) = 0;
  // The card and one plan of every change, read with one probe; a command
  // line asks for one change, a layout for many, later ones winning where
  // they touch the same setting. The plan holds every check the write
  // makes before its first request, so that a dry run refuses what the
  // write would.
  virtual base::Partial<Prepared> Prepare(const Device& device, const std::vector<Change>& changes,
                                          Scope scope) = 0;
  // Writes the plan, reads it back where the pad reports its settings, and
  // closes the plan's node.
  virtual base::Partial<WriteOutcome> Apply(const Device& device, const Plan& plan) = 0;
  // Null for a family without firmware updates.
  virtual pad::Firmware* Firmware() { return nullptr; }
};

using Registry = std::vector<std::unique_ptr<Driver>>;

// The USB vendors of a family's rules, and of every family of a registry:
// the vendors whose devices the tool looks at.
inline std::set<std::uint16_t> VendorsOf(const FamilyIdentity& identity) {
  std::set<std::uint16_t> vendors;
  for (const RuleGroup& group : identity.Rules) {
    for (const NodeRule& rule : group.Rules) vendors.insert(rule.VID);
  }
  return vendors;
}
// Whether a family's rules name the ids: a device its discovery looks at,
// whatever it then decides.
inline bool OnRules(const FamilyIdentity& identity, std::uint16_t vid, std::uint16_t pid) {
  for (const RuleGroup& group : identity.Rules) {
    for (const NodeRule& rule : group.Rules) {
      if (rule.VID == vid && rule.PID == pid) return true;
    }
  }
  return false;
}
inline std::set<std::uint16_t> VendorsOf(const Registry& drivers) {
  std::set<std::uint16_t> vendors;
  for (const auto& driver : drivers) vendors.insert(driver->Vendors().begin(), driver->Vendors().end());
  return vendors;
}

// A USB device of a vendor whose pads some family serves, as a scan of the
// bus sees it before any family looks at it: what an inspection names when
// no family took it.
struct VendorDevice {
  std::string PhysicalPath;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  bool operator==(const VendorDevice&) const = default;
};
// Every USB device of the given vendors.
using VendorScan = std::function<base::Result<std::vector<VendorDevice>>(const std::set<std::uint16_t>& vendors)>;

}  // namespace pad

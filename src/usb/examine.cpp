/*
 * Gathers a read-only picture of one sysfs device for a diagnosis. examine runs the family's
 * inspection first and stops at a refusal; after a pass it looks for a serial number and, when
 * asked, has hidrawStateOf work from the interface name to the bound driver and then to the hidraw
 * node. Failures past the inspection come back as empty fields or a problem text, not as errors.
 */
#include "usb/examine.h"

#include <fmt/format.h>

#include "base/text.h"
#include "usb/discovery.h"

namespace usb {

namespace {

// A serial number is short; a longer attribute is not one the kernel wrote.
constexpr int kSerialLimit = 256;

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string lastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The configuration number is fixed at 1, so 3-1.2 with interface 0 gives 3-1.2:1.0.
std::string interfaceName(const std::string& physicalPath, int number) {
  return fmt::format("{}:1.{}", physicalPath, number);
}

// The driver entry is a link to the driver's own directory, so the last part of its resolved path
// is the name: a target ending in /drivers/usbhid gives usbhid. A link that cannot be resolved
// gives the same empty result as an absent one.
std::string boundDriver(System& system, const std::string& interfaceDir) {
  const std::string link = joinPath(interfaceDir, "driver");
  if (!system.Lstat(link)) return "";
  base::Result<std::string> target = system.ResolveLinks(link);
  return target ? lastName(*target) : "";
}

// A failed read counts as no serial number, and trimming makes an attribute holding just a line
// end count as blank.
bool namesSerial(System& system, const std::string& deviceDir) {
  base::Result<base::Bytes> serial = system.ReadAttribute(joinPath(deviceDir, "serial"), kSerialLimit);
  if (!serial) return false;
  const std::string text = base::TrimSpace(std::string_view(reinterpret_cast<const char*>(serial->data()), serial->size()));
  return !text.empty();
}

hidrawState hidrawStateOf(System& system, const Family& family, const std::string& deviceRoot,
                          const DiscoveredCandidate& candidate) {
  hidrawState state;
  state.Interface = interfaceName(candidate.PhysicalPath, family.HidrawInterface(candidate));
  state.BoundDriver = boundDriver(system, joinPath(candidate.SysfsPath, state.Interface));
  // The node is looked up under usbhid alone. For another driver, or none, Node and Problem both
  // stay empty, so a reader must look at BoundDriver to learn why.
  if (state.BoundDriver != kHIDDriver) return state;
  base::Partial<hidrawLocation> located = locateCandidateHidraw(system, family, candidate);
  if (located.err) {
    state.Problem = located.err->Text();
    return state;
  }
  state.Node = joinPath(hidrawRoot(deviceRoot), located.value.Node);
  return state;
}

// After a refusal Candidate stays at its defaults, even if inspect had matched one before failing,
// so test Refusal before using the other fields.
examined examine(System& system, const Family& family, const std::string& sysfsRoot, const std::string& deviceRoot,
                 const std::string& name, bool hidraw) {
  examined out;
  base::Partial<DiscoveredCandidate> inspected = inspect(system, family, sysfsRoot, name);
  if (inspected.err) {
    out.Refusal = std::move(inspected.err);
    return out;
  }
  out.Candidate = std::move(inspected.value);
  out.Serial = namesSerial(system, out.Candidate.SysfsPath);
  if (hidraw) out.Hidraw = hidrawStateOf(system, family, deviceRoot, out.Candidate);
  return out;
}

}  // namespace usb

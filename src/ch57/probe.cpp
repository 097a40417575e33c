#include "ch57/probe.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/message.h"
#include "base/node_lock.h"
#include "base/signals.h"

#include "ch57/device_messages.h"
#include "ch57/k884x.h"
#include "ch57/match.h"
#include "ch57/usbfs.h"
#include "usb/discovery.h"
#include "usb/messages.h"
#include "usb/traced_ops.h"

namespace ch57 {

namespace {

constexpr std::uint16_t kReportDescriptorValue = 0x2200;
constexpr std::uint16_t kInputReport3 = 0x0103;

// Reads interface 1's report descriptor and proves it is the pinned layout.
// The bytes read go to keep when the caller wants them shown.
base::Result<> checkVendorDescriptor(const usb::probeOps& ops, int fd, ProbeResult* keep) {
  std::array<std::uint8_t, kVendorReportDescriptorSize> buffer{};
  auto count = readControl(ops, fd, 0x81, 6, kReportDescriptorValue, buffer);
  if (!count) return base::Wrap(count.error(), msg::kGetDescriptor);
  if (keep != nullptr) {
    keep->DescriptorLength = *count;
    if (*count >= 0 && *count <= kVendorReportDescriptorSize) {
      keep->Descriptor.assign(buffer.begin(), buffer.begin() + *count);
    }
  }
  if (*count != kVendorReportDescriptorSize || !isVendorReportDescriptor(buffer)) {
    return base::Error(msg::kDescriptorDiffers);
  }
  return {};
}

base::Result<> probeOpened(const usb::probeOps& ops, const std::string& sysfsRoot, const usb::openedNode& node,
                           ProbeResult& result) {
  const DiscoveredCandidate& selected = result.Candidate;
  if (auto valid = usb::validateOpen(ops, USBFamily(), sysfsRoot, node, selected); !valid) return valid;

  result.Status = status::kReportDescriptorFailed;
  if (auto checked = checkVendorDescriptor(ops, node.fd, &result); !checked) return checked;

  result.Status = status::kRefused;
  if (auto valid = usb::validateOpen(ops, USBFamily(), sysfsRoot, node, selected); !valid) return valid;

  result.Status = status::kGetReportFailed;
  std::array<std::uint8_t, kGetReportSize> input{};
  auto count = readControl(ops, node.fd, 0xA1, 1, kInputReport3, input);
  if (!count) return base::Wrap(count.error(), base::Messagef(msg::kGetReport, msg::kInputWord));
  result.InputLength = *count;
  if (*count >= 0 && *count <= kGetReportSize) result.Input.assign(input.begin(), input.begin() + *count);

  result.Status = status::kInvalidReport;
  // Some pads answer a bare acknowledgement byte instead of a report.
  const bool acknowledged = *count == 1 && input[0] == 0xAA;
  if (acknowledged || (*count == kGetReportSize && input[0] == 3)) {
    result.Status = status::kRawReportOnly;
    return {};
  }
  if (*count == kGetReportSize) return base::Errorf(msg::kGetReportID, msg::kInputWord, input[0]);
  return base::Errorf(msg::kGetReportSize, msg::kInputWord, *count);
}

std::optional<base::Error> reattachError(const base::Result<>& attached) {
  if (attached) return std::nullopt;
  return base::Wrap(attached.error(), msg::kReattach);
}

// Detach, claim, then the initialisation packet and the reports; release
// and attach run on every way out once the claim has succeeded.
base::Partial<ApplyCount> writeClaimed(const usb::probeOps& ops, int fd, const std::vector<Report>& reports) {
  base::Partial<ApplyCount> out;
  if (auto detached = ops.detachUSBDriver(fd, kVendorInterface8890); !detached) {
    out.err = base::Wrap(detached.error(), msg::kDetach);
    return out;
  }
  if (auto claimed = ops.claimUSBInterface(fd, kVendorInterface8890); !claimed) {
    // Give the interface back to the kernel; the claim error comes first.
    auto attached = ops.attachUSBDriver(fd, kVendorInterface8890);
    out.value.DriverDetached = !attached;
    out.err = base::Error::Join(base::Wrap(claimed.error(), msg::kClaim), reattachError(attached));
    return out;
  }

  out.value.Attempted = true;
  std::optional<base::Error> failure;
  if (auto init = writeReport(ops, fd, Report{}); !init) {
    failure = base::Wrap(init.error(), msg::kWriteInit);
  } else {
    auto wrote = writeEach(reports, [&](const Report& r) { return writeReport(ops, fd, r); });
    out.value.Written = wrote.value.Written;
    failure = std::move(wrote.err);
  }
  auto released = ops.releaseUSBInterface(fd, kVendorInterface8890);
  auto attached = ops.attachUSBDriver(fd, kVendorInterface8890);
  out.value.DriverDetached = !attached;
  std::optional<base::Error> releaseError;
  if (!released) releaseError = base::Wrap(released.error(), msg::kRelease);
  out.err = base::Error::Join(base::Error::Join(std::move(failure), std::move(releaseError)), reattachError(attached));
  return out;
}

base::Partial<ApplyCount> apply8890(const usb::probeOps& ops, const std::string& sysfsRoot,
                                          const std::string& deviceRoot, const std::vector<Report>& reports,
                                          const DiscoveredCandidate& selected) {
  nodeWrite steps;
  steps.open = [&] { return usb::openUSBNode(ops, deviceRoot, selected); };
  steps.checkOpened = [&](const usb::openedNode& node) -> base::Result<> {
    if (auto valid = usb::validateOpen(ops, USBFamily(), sysfsRoot, node, selected); !valid) return valid;
    if (auto checked = checkVendorDescriptor(ops, node.fd, nullptr); !checked) return checked;
    if (auto valid = usb::validateOpen(ops, USBFamily(), sysfsRoot, node, selected); !valid) return valid;
    if (!ops.flock) return {};
    return base::NodeLocked(ops.flock(node.fd, base::kLockExclusiveNonBlocking), base::kLockUSBFS);
  };
  steps.write = [&](int fd) { return writeClaimed(ops, fd, reports); };
  return writeOnNode(ops, sysfsRoot, selected, steps);
}

}  // namespace

usb::probeOps systemProbeOps() {
  usb::probeOps ops = usb::systemFileOps();
  const kernelCalls kernel = systemKernelCalls();
  setUSBFSOps(ops, kernel);
  setHidrawOps(ops, kernel);
  return usb::withActiveTrace(std::move(ops));
}

base::Result<std::vector<DiscoveredCandidate>> DiscoverCandidates(const std::string& sysfsRoot) {
  return discover(systemProbeOps(), sysfsRoot);
}

base::Result<> ProbeCandidate(const std::string& sysfsRoot, const std::string& deviceRoot, ProbeResult& result) {
  return probe(systemProbeOps(), sysfsRoot, deviceRoot, result);
}

base::Partial<ApplyCount> ApplyCandidate(const std::string& sysfsRoot, const std::string& deviceRoot,
                                               const std::vector<Report>& reports,
                                               const DiscoveredCandidate& candidate) {
  return apply(systemProbeOps(), sysfsRoot, deviceRoot, reports, candidate);
}

base::Result<std::vector<DiscoveredCandidate>> discover(const usb::probeOps& ops, const std::string& sysfsRoot) {
  return usb::discover(ops, USBFamily(), sysfsRoot);
}

base::Result<> probe(const usb::probeOps& ops, const std::string& sysfsRoot, const std::string& deviceRoot,
                     ProbeResult& result) {
  DiscoveredCandidate selected = std::move(result.Candidate);
  result = ProbeResult{};
  result.Candidate = std::move(selected);
  if (IsK884xFamily(result.Candidate.VID, result.Candidate.PID)) {
    return probe514C(ops, sysfsRoot, deviceRoot, result);
  }
  return probeReport(ops, sysfsRoot, deviceRoot, result);
}

base::Result<> probeReport(const usb::probeOps& ops, const std::string& sysfsRoot, const std::string& deviceRoot,
                           ProbeResult& result) {
  result.Status = status::kRefused;
  if (!usb::absoluteRoot(deviceRoot)) return base::Error(usb::msg::kDeviceRootAbsolute);
  if (auto valid = usb::revalidate(ops, USBFamily(), sysfsRoot, result.Candidate); !valid) return valid;
  auto node = usb::openUSBNode(ops, deviceRoot, result.Candidate);
  if (!node) return node.error();
  return closeProbedNode(ops, node->fd, probeOpened(ops, sysfsRoot, *node, result), result);
}

base::Result<> closeProbedNode(const usb::probeOps& ops, int fd, base::Result<> outcome, ProbeResult& result) {
  auto closed = ops.close(fd);
  if (!closed && result.Status == status::kRawReportOnly) result.Status = status::kCloseFailed;
  auto joined = base::Error::Join(base::ErrorOf(outcome), base::ErrorOf(closed));
  if (joined) return std::move(*joined);
  return {};
}

base::Partial<ApplyCount> writeOnNode(const usb::probeOps& ops, const std::string& sysfsRoot,
                                            const DiscoveredCandidate& selected, const nodeWrite& steps) {
  base::Partial<ApplyCount> out;
  if (auto valid = usb::revalidate(ops, USBFamily(), sysfsRoot, selected); !valid) {
    out.err = valid.error();
    return out;
  }
  auto node = steps.open();
  if (!node) {
    out.err = node.error();
    return out;
  }
  if (auto checked = steps.checkOpened(*node); !checked) {
    out.err = usb::closeNode(ops, node->fd, checked.error());
    return out;
  }
  // From the first request to the close no signal may end the run.
  base::SignalHold hold;
  out = steps.write(node->fd);
  out.err = usb::closeNode(ops, node->fd, std::move(out.err));
  return out;
}

base::Partial<ApplyCount> writeEach(const std::vector<Report>& reports,
                                          const std::function<base::Result<>(const Report& report)>& writeOne) {
  base::Partial<ApplyCount> out;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (auto wrote = writeOne(reports[i]); !wrote) {
      out.err = base::Wrap(wrote.error(), base::Messagef(msg::kWriteReport, i + 1));
      break;
    }
    ++out.value.Written;
  }
  return out;
}

base::Result<int> readControl(const usb::probeOps& ops, int fd, std::uint8_t requestType, std::uint8_t request,
                              std::uint16_t value, std::span<std::uint8_t> buffer) {
  if (buffer.empty() || buffer.size() > kGetReportSize) return base::Error(msg::kControlBufferSize);
  usb::usbControlTransfer transfer{};
  transfer.bRequestType = requestType;
  transfer.bRequest = request;
  transfer.wValue = value;
  transfer.wIndex = kVendorInterface8890;
  transfer.wLength = static_cast<std::uint16_t>(buffer.size());
  transfer.timeout = kUSBTimeoutMilliseconds;
  transfer.data = buffer.data();
  return ops.controlIN(fd, USBDEVFS_CONTROL, &transfer);
}

base::Result<> writeReport(const usb::probeOps& ops, int fd, const Report& report) {
  // The kernel is handed a buffer of our own, never the caller's report.
  Report copy = report;
  usb::usbBulkTransfer transfer{};
  transfer.ep = kOutEndpoint8890;
  transfer.len = kBulkReportSize;
  transfer.timeout = kUSBTimeoutMilliseconds;
  transfer.data = copy.data();
  auto wrote = ops.writeBulkOut(fd, &transfer);
  if (!wrote) return wrote.error();
  if (*wrote != kBulkReportSize) return base::Errorf(msg::kShortWrite, *wrote, kBulkReportSize);
  return {};
}

base::Partial<ApplyCount> apply(const usb::probeOps& ops, const std::string& sysfsRoot,
                                      const std::string& deviceRoot, const std::vector<Report>& reports,
                                      const DiscoveredCandidate& candidate) {
  if (reports.empty() || reports.size() > kMaxApplyReports) return {{}, base::Error(msg::kApplyCount)};
  if (!usb::absoluteRoot(deviceRoot)) return {{}, base::Error(usb::msg::kDeviceRootAbsolute)};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i][0] != 3) return {{}, base::Errorf(msg::kReportID, i + 1)};
  }
  if (IsK884xFamily(candidate.VID, candidate.PID)) return apply514C(ops, sysfsRoot, deviceRoot, reports, candidate);
  return apply8890(ops, sysfsRoot, deviceRoot, reports, candidate);
}

}  // namespace ch57

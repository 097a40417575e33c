/*
 * Opens a selected pad's device node, asks the pad what it can tell, and writes sessions of
 * reports to it. holdPad opens and checks the node and yields a heldPad; probeHeld runs the first
 * requests on it and hands it on, and apply later writes through that same node and closes it. The
 * 8890 path uses usbfs control and bulk transfers, with the kernel driver detached around the
 * writes, while the K884x path goes through hidraw. The 8890 probe sets its status ahead of each
 * step, so an early return leaves the status of the step that failed.
 */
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
#include "usb/held_node.h"
#include "usb/messages.h"

namespace ch57 {

namespace {

// The wValue of a GET_DESCRIPTOR request: type 0x22, the HID report descriptor, in the high byte
// and index 0 in the low byte.
constexpr std::uint16_t kReportDescriptorValue = 0x2200;
// The wValue of a HID GET_REPORT request: report type 1 (input) in the high byte and report ID 3
// in the low byte.
constexpr std::uint16_t kInputReport3 = 0x0103;

// Reads interface 1's report descriptor and proves it is the pinned layout.
// The bytes read go to keep when the caller wants them shown.
base::Result<> checkVendorDescriptor(usb::System& system, int fd, ProbeResult* keep) {
  std::array<std::uint8_t, kVendorReportDescriptorSize> buffer{};
  auto count = readControl(system, fd, 0x81, 6, kReportDescriptorValue, buffer);
  if (!count) return base::Wrap(count.error(), msg::kGetDescriptor);
  // Kept before the comparison below, so that a descriptor that differs can still be shown. The
  // range test keeps the copy inside the buffer whatever count comes back.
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

// The 8890 probe's requests on a node opened, checked and locked.
base::Result<> probeOpened(usb::System& system, const std::string& sysfsRoot, const usb::openedNode& node,
                           ProbeResult& result) {
  const DiscoveredCandidate& selected = result.Candidate;
  result.Status = status::kReportDescriptorFailed;
  if (auto checked = checkVendorDescriptor(system, node.fd, &result); !checked) return checked;

  result.Status = status::kRefused;
  // holdPad made this check before it took the lock; repeating it now proves the locked node is
  // still the selected pad before a report is asked for.
  if (auto valid = usb::validateOpen(system, USBFamily(), sysfsRoot, node, selected); !valid) return valid;

  result.Status = status::kGetReportFailed;
  std::array<std::uint8_t, kGetReportSize> input{};
  auto count = readControl(system, node.fd, 0xA1, 1, kInputReport3, input);
  if (!count) return base::Wrap(count.error(), base::Messagef(msg::kGetReport, msg::kInputWord));
  result.InputLength = *count;
  if (*count >= 0 && *count <= kGetReportSize) result.Input.assign(input.begin(), input.begin() + *count);

  result.Status = status::kInvalidReport;
  // Some pads answer a bare acknowledgement byte instead of a report.
  const bool acknowledged = *count == 1 && input[0] == 0xAA;
  // Two answers pass: the single byte 0xAA, or a full-size report that starts with ID 3. A
  // full-size report with another first byte is refused for its ID, and any other count for its
  // size.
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
base::Partial<ApplyCount> writeClaimed(usb::System& system, int fd, const std::vector<Report>& reports) {
  base::Partial<ApplyCount> out;
  // A failed detach returns with Attempted and DriverDetached both false: no report was sent, and
  // there is no claim to release.
  if (auto detached = system.DetachDriver(fd, k8890Usbfs, kVendorInterface8890); !detached) {
    out.err = base::Wrap(detached.error(), msg::kDetach);
    return out;
  }
  if (auto claimed = system.ClaimInterface(fd, k8890Usbfs, kVendorInterface8890); !claimed) {
    // Give the interface back to the kernel; the claim error comes first.
    auto attached = system.AttachDriver(fd, k8890Usbfs, kVendorInterface8890);
    out.value.DriverDetached = !attached;
    out.err = base::Error::Join(base::Wrap(claimed.error(), msg::kClaim), reattachError(attached));
    return out;
  }

  // Set before the first transfer, so that a failing initialisation packet still counts as an
  // attempt on the pad.
  out.value.Attempted = true;
  std::optional<base::Error> failure;
  // A value-initialised Report is the initialisation packet. If it fails, none of the session's
  // reports is sent and Written stays 0; it is never counted in Written itself.
  if (auto init = writeReport(system, fd, Report{}); !init) {
    failure = base::Wrap(init.error(), msg::kWriteInit);
  } else {
    auto wrote = writeEach(reports, [&](const Report& r) { return writeReport(system, fd, r); });
    out.value.Written = wrote.value.Written;
    failure = std::move(wrote.err);
  }
  // Release comes before attach, since the kernel driver cannot bind an interface that is still
  // claimed. Attach is tried even when the release failed, to give the interface back if possible.
  auto released = system.ReleaseInterface(fd, k8890Usbfs, kVendorInterface8890);
  auto attached = system.AttachDriver(fd, k8890Usbfs, kVendorInterface8890);
  // True here means the kernel driver was left off the interface, not that it was detached for the
  // write.
  out.value.DriverDetached = !attached;
  std::optional<base::Error> releaseError;
  if (!released) releaseError = base::Wrap(released.error(), msg::kRelease);
  out.err = base::Error::Join(base::Error::Join(std::move(failure), std::move(releaseError)), reattachError(attached));
  return out;
}

// The checks of an 8890 write on its held node before each session: the
// node still the pad's, its vendor interface still the pinned one.
base::Result<> recheck8890(usb::System& system, const std::string& sysfsRoot, const usb::openedNode& node,
                           const DiscoveredCandidate& selected) {
  // The identity check stands on both sides of the descriptor request, so a pad swapped while the
  // request ran is noticed before anything is written.
  if (auto valid = usb::validateOpen(system, USBFamily(), sysfsRoot, node, selected); !valid) return valid;
  if (auto checked = checkVendorDescriptor(system, node.fd, nullptr); !checked) return checked;
  return usb::validateOpen(system, USBFamily(), sysfsRoot, node, selected);
}

}  // namespace

base::Result<std::vector<DiscoveredCandidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                                        usb::VendorIDs* seen) {
  return usb::discover(system, USBFamily(), sysfsRoot, seen);
}

base::Partial<heldOpen> holdPad(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const DiscoveredCandidate& selected) {
  return usb::hold<heldPad>(system, USBFamily(), sysfsRoot, deviceRoot, selected, [&](heldOpen& held) -> base::Result<> {
    auto pad = std::make_shared<heldPad>();
    // A placeholder, as the result needs a value at once; both branches assign node before it is
    // read.
    base::Result<usb::openedNode> node = base::Error("");
    base::Result<> checked;
    if (IsK884xFamily(selected.VID, selected.PID)) {
      auto located = locateK884xHidraw(system, selected);
      // Copied ahead of the error test, so that the caller gets the descriptor that was read even
      // when the location failed.
      held.Descriptor = located.value.ReportDescriptor;
      if (located.err) return std::move(*located.err);
      held.Located = true;
      pad->Located = std::move(located.value);
      node = usb::openHidrawNode(system, deviceRoot, pad->Located);
      if (!node) return node.error();
      // The checks after opening end with the exclusive lock on the node.
      checked = usb::validateHidrawOpen(system, USBFamily(), sysfsRoot, *node, pad->Located.Major, pad->Located.Minor,
                                        selected);
    } else {
      node = usb::openUSBNode(system, deviceRoot, selected);
      if (!node) return node.error();
      // Locked before the first request, so that a node another run holds
      // is not asked anything.
      checked = usb::validateOpen(system, USBFamily(), sysfsRoot, *node, selected);
      if (checked) checked = base::NodeLocked(system.Lock(node->fd), base::kLockUSBFS);
    }
    // The heldPad does not own the node yet, so a failed check has to close it here or the
    // descriptor would leak.
    if (!checked) return *usb::closeNode(system, node->fd, checked.error());
    pad->Node = usb::heldNode(system, std::move(*node));
    held.Pad = std::move(pad);
    return {};
  });
}

base::Result<std::shared_ptr<heldPad>> probeHeld(usb::System& system, const std::string& sysfsRoot,
                                                 const std::string& deviceRoot, ProbeResult& result) {
  // The candidate is the input and the rest of result is output. Moving it aside and back lets the
  // reset clear whatever an earlier probe left.
  DiscoveredCandidate selected = std::move(result.Candidate);
  result = ProbeResult{};
  result.Candidate = std::move(selected);
  result.Status = status::kRefused;
  const bool k884x = IsK884xFamily(result.Candidate.VID, result.Candidate.PID);
  auto held = holdPad(system, sysfsRoot, deviceRoot, result.Candidate);
  if (k884x) {
    result.Descriptor = held.value.Descriptor;
    result.DescriptorLength = static_cast<int>(result.Descriptor.size());
  }
  if (held.err) {
    // A K884x descriptor that was read although the location failed points to the descriptor as
    // the fault. Without one, or once the location succeeded, the status stays kRefused.
    if (k884x && !held.value.Located && !result.Descriptor.empty()) result.Status = status::kReportDescriptorFailed;
    return std::move(*held.err);
  }
  std::shared_ptr<heldPad> pad = std::move(held.value.Pad);
  const usb::openedNode& node = pad->Node.node();
  base::Result<> probed =
      k884x ? exchangeK884xLayoutAndSettings(system, node.fd, result) : probeOpened(system, sysfsRoot, node, result);
  // From holdPad's success on, the pad owns the node; a failed probe closes it and returns the
  // probe's error.
  if (!probed) return *pad->Node.closeAfter(probed.error());
  return pad;
}

base::Result<> probe(usb::System& system, const std::string& sysfsRoot, const std::string& deviceRoot,
                     ProbeResult& result) {
  auto held = probeHeld(system, sysfsRoot, deviceRoot, result);
  if (!held) return held.error();
  base::Result<> closed = (*held)->Close();
  // A failed close downgrades a kRawReportOnly result. Any other status is kept, while the close
  // error is returned either way.
  if (!closed && result.Status == status::kRawReportOnly) result.Status = status::kCloseFailed;
  return closed;
}

base::Result<> checkSession(const Reports& reports) {
  if (reports.empty() || reports.size() > kMaxApplyReports) return base::Error(msg::kApplyCount);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i][0] != 3) return base::Errorf(msg::kReportID, i + 1);
  }
  return {};
}

base::Result<std::vector<Reports>> Sessions(const std::vector<Reports>& changes) {
  std::vector<Reports> sessions;
  for (const Reports& change : changes) {
    // A change is never split. Changes of 10, 5 and 3 reports give sessions of 15 and 3, since 15
    // + 3 exceeds 16. A change of 17 gets a session to itself, which checkSession then refuses. No
    // changes at all give an empty list, which apply refuses.
    if (sessions.empty() || sessions.back().size() + change.size() > kMaxApplyReports) sessions.emplace_back();
    sessions.back().insert(sessions.back().end(), change.begin(), change.end());
  }
  for (const Reports& session : sessions) {
    if (auto checked = checkSession(session); !checked) return checked.error();
  }
  return sessions;
}

base::Partial<ApplyCount> writeEach(const std::vector<Report>& reports,
                                          const std::function<base::Result<>(const Report& report)>& writeOne) {
  base::Partial<ApplyCount> out;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (auto wrote = writeOne(reports[i]); !wrote) {
      out.err = base::Wrap(wrote.error(), base::Messagef(msg::kWriteReport, i + 1));
      break;
    }
    // Reached after a successful write, so a failure on the third of five reports gives Written 2
    // and an error naming report 3.
    ++out.value.Written;
  }
  return out;
}

base::Result<int> readControl(usb::System& system, int fd, std::uint8_t requestType, std::uint8_t request,
                              std::uint16_t value, std::span<std::uint8_t> buffer) {
  // The upper bound also keeps the size within the 16-bit wLength. The returned count can be
  // smaller than the buffer, so callers must compare it themselves.
  if (buffer.empty() || buffer.size() > kGetReportSize) return base::Error(msg::kControlBufferSize);
  usb::usbControlTransfer transfer{};
  transfer.bRequestType = requestType;
  transfer.bRequest = request;
  transfer.wValue = value;
  transfer.wIndex = kVendorInterface8890;
  transfer.wLength = static_cast<std::uint16_t>(buffer.size());
  transfer.timeout = kUSBTimeoutMilliseconds;
  transfer.data = buffer.data();
  return system.ControlIn(fd, k8890Usbfs, transfer);
}

base::Result<> writeReport(usb::System& system, int fd, const Report& report) {
  // The kernel is handed a buffer of our own, never the caller's report.
  Report copy = report;
  usb::usbBulkTransfer transfer{};
  transfer.ep = kOutEndpoint8890;
  transfer.len = kBulkReportSize;
  transfer.timeout = kUSBTimeoutMilliseconds;
  transfer.data = copy.data();
  auto wrote = system.BulkOut(fd, k8890Usbfs, transfer);
  if (!wrote) return wrote.error();
  // A transfer that succeeds but moves fewer bytes is an error too, as the pad would have got part
  // of a report.
  if (*wrote != kBulkReportSize) return base::Errorf(msg::kShortWrite, *wrote, kBulkReportSize);
  return {};
}

base::Partial<ApplyCount> apply(usb::System& system, const std::string& sysfsRoot,
                                const std::string& deviceRoot, const std::vector<Reports>& sessions,
                                const DiscoveredCandidate& candidate, heldPad& pad,
                                std::optional<int> readBackKind) {
  base::Partial<ApplyCount> out;
  // Every return from here on must close the node, and the early refusals do it through this
  // helper.
  auto fail = [&](base::Error e) {
    out.err = pad.Node.closeAfter(std::move(e));
    return out;
  };
  if (sessions.empty()) return fail(base::Error(msg::kApplyCount));
  // All sessions are checked before the first is sent, so a malformed second session cannot leave
  // the pad with just the first one written.
  for (const Reports& session : sessions) {
    if (auto checked = checkSession(session); !checked) return fail(checked.error());
  }
  if (!usb::absoluteRoot(deviceRoot)) return fail(base::Error(usb::msg::kDeviceRootAbsolute));
  const bool k884x = IsK884xFamily(candidate.VID, candidate.PID);
  const usb::openedNode& node = pad.Node.node();
  // The pad has been held since its probe; before each session it must
  // still be the one chosen.
  auto recheck = [&]() -> base::Result<> {
    if (k884x) {
      return usb::revalidateHidrawOpen(system, USBFamily(), sysfsRoot, node, pad.Located.Major, pad.Located.Minor,
                                       candidate);
    }
    return recheck8890(system, sysfsRoot, node, candidate);
  };
  if (auto checked = recheck(); !checked) return fail(checked.error());

  // From the first request to the close no signal may end the run.
  base::SignalHold hold;
  std::optional<base::Error> failure;
  for (std::size_t i = 0; i < sessions.size() && !failure; ++i) {
    // The first session is covered by the recheck made before the signal hold; later ones need
    // their own, since time has passed on the previous writes.
    if (i > 0) {
      if (auto checked = recheck(); !checked) {
        failure = checked.error();
        break;
      }
    }
    auto wrote = k884x ? writeReportsK884x(system, node.fd, sessions[i]) : writeClaimed(system, node.fd, sessions[i]);
    // Both flags are sticky across sessions: one attempt, or one driver left detached, is still
    // reported after later sessions.
    out.value.Attempted = out.value.Attempted || wrote.value.Attempted;
    out.value.DriverDetached = out.value.DriverDetached || wrote.value.DriverDetached;
    // A later session's reports are numbered after the earlier ones'.
    if (wrote.err && i > 0) {
      failure = base::Wrap(std::move(*wrote.err), base::Messagef(msg::kInSession, i + 1));
    } else {
      failure = std::move(wrote.err);
    }
    // Added for a failing session as well: 16 reports in the first session and 2 before a failure
    // in the second give 18.
    out.value.Written += wrote.value.Written;
  }
  if (!failure && readBackKind) {
    // Passing false makes silence an error instead of an empty answer, so a successful result
    // holds a map and the double dereference below is valid.
    auto settings = querySettingsK884x(system, node.fd, *readBackKind, false);
    if (settings) {
      out.value.ReadBack = std::move(**settings);
    } else {
      failure = base::Wrap(settings.error(), msg::kReadBack);
    }
  }
  // Closes the node on success and failure alike; the earlier failure, if there is one, goes in
  // with the close.
  out.err = pad.Node.closeAfter(std::move(failure));
  return out;
}

}  // namespace ch57

/*
 * Looks at a pad's USB path until an application node there passes every check, and asks a pad for
 * its model code and version. waitForApplication repeats tryApplication, which compares each look
 * with the pad as it was before, and keeps the latest text until a look is usable.
 * queryFirmwareVersion stands apart from that loop: it locates the node again from the candidate
 * it is given, opens it, and closes it before returning. Nothing is remembered between calls.
 */
#include "sayo/restart.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/message.h"
#include "base/bytes.h"
#include "base/error_chain.h"
#include "base/system_text.h"
#include "base/text.h"
#include "sayo/device_messages.h"
#include "sayo/firmware_messages.h"
#include "sayo/hidraw.h"
#include "sayo/match.h"
#include "sayo/probe.h"
#include "sayo/transport.h"
#include "usb/discovery.h"
#include "usb/messages.h"

namespace sayo {

bool IsDeviceRestartErr(const base::Error& error) {
  for (int code : {EPROTO, ENODEV, EIO, ESHUTDOWN, ENOENT}) {
    if (base::ErrorIs(error, code)) return true;
  }
  return false;
}

}  // namespace sayo

namespace sayo {

std::string describeObservedCandidate(const DiscoveredCandidate& candidate) {
  // tryApplication takes the empty text to mean that a failed inspection identified no pad.
  if (candidate.VID == 0 && candidate.PID == 0) return "";
  std::string out = fmt::format("{:04x}:{:04x} {}", candidate.VID, candidate.PID, base::Quote(candidate.ProductName));
  if (candidate.DeviceNumber >= 1) out += fmt::format(" devnum {}", candidate.DeviceNumber);
  return out;
}

applicationAttempt tryApplication(usb::System& system, const std::string& sysfsRoot,
                                  const std::string& usbfsRoot, const DiscoveredCandidate& before) {
  applicationAttempt a;
  auto seen = usb::inspect(system, USBFamily(), sysfsRoot, before.PhysicalPath);
  // Taken before the error is looked at: a failed inspection may still have found the ids, and the
  // text then names the pad.
  a.candidate = seen.value;
  const std::string d = describeObservedCandidate(seen.value);
  // Moves the attempt out, so a caller must return the result at once and not use the attempt
  // again.
  auto notReady = [&](const base::Error& err) {
    a.text = base::Messagef(msg::kNotReady, d, err.Text());
    return std::move(a);
  };
  if (seen.err) {
    if (!d.empty()) return notReady(*seen.err);
    a.text = base::ErrorIs(*seen.err, ENOENT) ? msg::kNoDevice : base::Messagef(msg::kNoCompatibleDeviceSeen, seen.err->Text());
    return a;
  }
  auto located = locateSayoHidraw(system, seen.value);
  // Tested before the lookup's error, so a pad known to be in its bootloader is reported as that
  // even when its node was not found.
  if (seen.value.Bootloader || IsBootloaderReportDescriptor(located.value.ReportDescriptor)) {
    a.text = base::Messagef(msg::kBootloaderMode, d);
    return a;
  }
  if (located.err) return notReady(*located.err);
  // Keeps a pad that has not yet left the bus from passing as restarted. Both must match: the same
  // identity with device number 8 instead of 7 goes on to the node checks.
  if (seen.value.DeviceNumber == before.DeviceNumber && seen.value.identity == before.identity) {
    a.text = base::Messagef(msg::kUnchangedDevice, d);
    return a;
  }
  const std::string path = usb::joinPath(usb::hidrawRoot(usbfsRoot), located.value.Node);
  auto node = system.Lstat(path);
  if (!node) return notReady(node.error());
  if (auto ok = usb::checkHidrawNode(located.value.Major, located.value.Minor, *node); !ok) return notReady(ok.error());
  if (auto granted = system.Access(path, R_OK | W_OK); !granted) {
    // The bare system text: the line names the call and the path itself.
    const base::Error& err = granted.error();
    a.text = base::Messagef(msg::kNotAccessible, d, path, err.SysCode() != 0 ? base::SystemText(err.SysCode()) : err.Text());
    return a;
  }
  a.text = base::Messagef(msg::kApplication, d);
  a.usable = true;
  return a;
}


restartObservation waitForApplication(usb::System& system, const std::string& sysfsRoot,
                                      const std::string& usbfsRoot, const DiscoveredCandidate& before) {
  const auto start = system.Now();
  const auto deadline = start + kRestartTimeout;
  restartObservation seen;
  for (;;) {
    // Sleeping first puts the first look 100 ms after the start; the deadline is tested only after
    // a look, so lastSeen is filled even on a timeout.
    system.Sleep(kRestartPollInterval);
    applicationAttempt a = tryApplication(system, sysfsRoot, usbfsRoot, before);
    // Taken before the settling pause, which it therefore leaves out.
    seen.elapsed = system.Now() - start;
    seen.lastSeen = std::move(a.text);
    if (a.usable) {
      seen.candidate = std::move(a.candidate);
      break;
    }
    if (!(system.Now() < deadline)) return seen;
  }
  // The restarted firmware settles before anyone talks to it.
  system.Sleep(kRestartSettle);
  seen.restarted = true;
  return seen;
}


base::Result<FirmwareVersion> queryFirmwareVersion(usb::System& system, const std::string& sysfsRoot,
                                                   const std::string& usbfsRoot, const DiscoveredCandidate& candidate) {
  if (!usb::absoluteRoot(usbfsRoot)) return base::Error(usb::msg::kDeviceRootAbsolute);
  auto located = locateSayoHidraw(system, candidate);
  if (located.err) return std::move(*located.err);
  if (candidate.Bootloader || IsBootloaderReportDescriptor(located.value.ReportDescriptor)) {
    return FirmwareVersion{0, 0, true};
  }
  auto node = openSayoHidraw(system, sysfsRoot, usbfsRoot, located.value, candidate);
  if (!node) return node.error();
  // The lambda's returns end only the query, so failures also reach the closing of the node below.
  base::Result<FirmwareVersion> out = [&]() -> base::Result<FirmwareVersion> {
    if (located.value.Version == 2) {
      auto info = readV2Info(system, node->fd);
      if (!info) return info.error();
      return FirmwareVersion{info->ModelCode, info->FirmwareVersion, false};
    }
    auto reply = readV1Info(system, node->fd);
    if (!reply) return reply.error();
    // Byte 1 is the status. With status 0 the numbers are big-endian: bytes 3 and 4 holding 01 02
    // give version 258.
    switch ((*reply)[1]) {
      case 0:
        return FirmwareVersion{base::BigEndian16(*reply, 5), base::BigEndian16(*reply, 3), false};
      case 2:
        return FirmwareVersion{0, 0, true};
      default:
        return base::Errorf(msg::kInfoStatus, (*reply)[1]);
    }
  }();
  // An error given back here replaces the result, even when a version was read.
  if (auto err = usb::closeNode(system, node->fd, base::ErrorOf(out))) return std::move(*err);
  return out;
}

}  // namespace sayo

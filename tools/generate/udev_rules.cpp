// The udev rules: one rule per supported identity, each matching only the
// node the tool opens, generated from the identities of the registered
// drivers.
#include "outputs.h"

#include <fmt/format.h>

#include "drivers/registry.h"
#include "usb/real_system.h"

namespace gen {

namespace {

// A hidraw node whose USB interface matches the pattern, which udev compares
// with the interface's modalias: "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02X"
// "ic%02Xisc%02Xip%02Xin%02X" as the kernel writes it.
std::string hidrawRule(std::uint16_t vid, std::uint16_t pid, std::string_view interfacePattern) {
  return fmt::format(
      "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"usb\", ATTRS{{modalias}}==\"usb:v{:04X}p{:04X}d*{}\", "
      "TAG+=\"uaccess\"\n",
      vid, pid, interfacePattern);
}

std::string usbDeviceRule(std::uint16_t vid, std::uint16_t pid) {
  return fmt::format(
      "SUBSYSTEM==\"usb\", ENV{{DEVTYPE}}==\"usb_device\", ATTR{{idVendor}}==\"{:04x}\", "
      "ATTR{{idProduct}}==\"{:04x}\", TAG+=\"uaccess\"\n",
      vid, pid);
}

}  // namespace

std::string UdevRules() {
  std::string out =
      "# Generated from tessapad's device tables when tessapad is built.\n"
      "#\n"
      "# Tags the device nodes of the supported macropads, and no other node, with\n"
      "# \"uaccess\": systemd-logind then lets the user of the active local session\n"
      "# read and write them. 73-seat-late.rules acts on the tag, so this file must\n"
      "# sort before it. No group and no mode: no other user gains access.\n"
      "# After installing: udevadm control --reload-rules && udevadm trigger\n";

  for (const auto& driver : drivers::Builtin(usb::Real())) {
    for (const pad::RuleGroup& group : driver->Identity().Rules) {
      out += "\n# " + group.Comment + "\n";
      for (const pad::NodeRule& rule : group.Rules) {
        out += rule.kind == pad::NodeRule::Kind::hidraw ? hidrawRule(rule.VID, rule.PID, rule.Interface)
                                                        : usbDeviceRule(rule.VID, rule.PID);
      }
    }
  }
  return out;
}

}  // namespace gen

// The udev rules: one rule per supported identity, each matching only the
// node the tool opens, generated from the identities of the registered
// drivers.
#include "outputs.h"

#include <fmt/format.h>

#include <cctype>
#include <set>

#include "base/text.h"

#include "drivers/registry.h"
#include "usb/real_system.h"

namespace gen {

namespace {

// A hidraw node whose USB interface matches the pattern, which udev compares
// with the interface's modalias: "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02X"
// "ic%02Xisc%02Xip%02Xin%02X" as the kernel writes it, the d field being the
// device release.
std::string hidrawRule(const pad::NodeRule& rule) {
  const std::string release = rule.Revision.empty() ? "*" : rule.Revision + "*";
  return fmt::format(
      "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"usb\", ATTRS{{modalias}}==\"usb:v{:04X}p{:04X}d{}{}\", "
      "TAG+=\"uaccess\"\n",
      rule.VID, rule.PID, release, rule.Interface);
}

std::string usbDeviceRule(const pad::NodeRule& rule) {
  return fmt::format(
      "SUBSYSTEM==\"usb\", ENV{{DEVTYPE}}==\"usb_device\", ATTR{{idVendor}}==\"{:04x}\", "
      "ATTR{{idProduct}}==\"{:04x}\", TAG+=\"uaccess\"\n",
      rule.VID, rule.PID);
}

// A glob for a name in either letter case, as discovery compares it. Names
// are plain words: nothing in them that a glob or udev would read otherwise.
std::string eitherCase(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += lower == upper ? std::string(1, c) : fmt::format("[{}{}]", upper, lower);
  }
  return out;
}

// Skips the family's rules for a device of its vendors that bears a refused
// name. udev drops white space at the end of the attribute, as discovery
// does; white space before the name is the second pattern's.
std::string skipRule(std::uint16_t vid, std::string_view name, std::string_view label) {
  const std::string glob = eitherCase(name);
  return fmt::format(
      "SUBSYSTEMS==\"usb\", ATTRS{{idVendor}}==\"{:04x}\", ATTRS{{product}}==\"{}|[[:space:]]*{}\", "
      "GOTO=\"{}\"\n",
      vid, glob, glob, label);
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
    const pad::FamilyIdentity& identity = driver->Identity();
    const std::string label = "tessapad_" + base::ToLowerASCII(identity.Family) + "_end";
    if (!identity.RefusedProducts.empty()) {
      const std::set<std::uint16_t> vendors = pad::VendorsOf(identity);
      out += "\n# Devices on " + identity.Family + " ids that are no pad, known by their product name\n";
      for (const std::string& name : identity.RefusedProducts) {
        for (std::uint16_t vid : vendors) out += skipRule(vid, name, label);
      }
    }
    for (const pad::RuleGroup& group : identity.Rules) {
      out += "\n# " + group.Comment + "\n";
      for (const pad::NodeRule& rule : group.Rules) {
        out += rule.kind == pad::NodeRule::Kind::hidraw ? hidrawRule(rule) : usbDeviceRule(rule);
      }
    }
    if (!identity.RefusedProducts.empty()) out += "LABEL=\"" + label + "\"\n";
  }
  return out;
}

}  // namespace gen

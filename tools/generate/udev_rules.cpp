// The udev rules: one rule per supported identity, each matching only the
// node the tool opens, generated from the families' identity tables.
#include "outputs.h"

#include <fmt/format.h>

#include "ch57/match.h"
#include "sayo/identity.h"
#include "xfkey/identity.h"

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

// SayoDevice pads speak on whichever plain HID interface has the vendor's
// endpoints, so the class, subclass and protocol are matched and the
// interface number is not.
template <class Table>
std::string sayoRules(const Table& pids) {
  const std::string interface = fmt::format("ic{:02X}isc{:02X}ip{:02X}in*", sayo::kVendorInterfaceClass,
                                            sayo::kVendorInterfaceSubclass, sayo::kVendorInterfaceProtocol);
  std::string out;
  for (std::uint16_t pid : pids) out += hidrawRule(sayo::kVendorID, pid, interface);
  return out;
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

  out += fmt::format("\n# XFKEY One Key Max: the hidraw node of its vendor interface {} only\n",
                     xfkey::kVendorInterface);
  out += hidrawRule(xfkey::kVendorID, xfkey::kProductID, fmt::format("in{:02X}", xfkey::kVendorInterface));

  out += "\n# CH57x macropads, 8890 family: the device's usbfs node\n";
  for (std::uint16_t vid : ch57::kVendorIDs) out += usbDeviceRule(vid, ch57::kPID8890);

  out += fmt::format("\n# CH57x macropads, K884x family: the hidraw node of interface {} only\n",
                     ch57::kK884xHidrawInterface);
  for (std::uint16_t vid : ch57::kVendorIDs) {
    for (std::uint16_t pid : ch57::kK884xPIDs) {
      out += hidrawRule(vid, pid, fmt::format("in{:02X}", ch57::kK884xHidrawInterface));
    }
  }

  out += "\n# SayoDevice pads: the hidraw nodes of their plain HID interfaces\n";
  out += sayoRules(sayo::kV1FamilyPIDs);
  out += sayoRules(sayo::kV2FamilyPIDs);
  out += "\n# SayoDevice bootloaders, which a firmware update waits for\n";
  out += sayoRules(sayo::kBootloaderPIDs);
  return out;
}

}  // namespace gen

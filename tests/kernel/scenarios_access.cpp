// A user without the udev rules: the kernel's nodes belong to root, so
// every open of a pad's node is refused, and the report must say what is
// missing and where the fix is, with nothing sent to any pad.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/udev_match.h"

namespace {

constexpr unsigned kUser = 1000;

std::string accessLine(int n, const std::string& path) {
  return fmt::format(
      "Your user lacks read and write access to the device node of pad {} (USB path {}); the udev rules "
      "70-tessapad.rules give it (README, \"Access without root\"); run \"tessapad doctor\" for the details.\n",
      n, path);
}

// The kernel numbers nodes in the order they appear; the text around them
// is what matters.
rig::Ran anyNodeNumbers(rig::Ran ran) {
  static const std::regex hidraw("/dev/hidraw[0-9]+"), usbfs("/dev/bus/usb/[0-9]{3}/[0-9]{3}");
  for (std::string* text : {&ran.out, &ran.err}) {
    *text = std::regex_replace(std::regex_replace(*text, hidraw, "/dev/hidrawN"), usbfs, "/dev/bus/usb/BBB/DDD");
  }
  return ran;
}

const rig::Scenario noAccess("unprivileged-user-without-rules", [](rig::Context& c) {
  auto& xfkey = c.add(std::make_unique<sim::XfkeyPad>());
  auto& k884x = c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
  auto& k8890 = c.add(std::make_unique<sim::Ch578890Pad>());
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  c.expect(anyNodeNumbers(c.runAs(kUser, {})),
           fmt::format("{}"
                       "[1] XFKEY One Key Max (0112)\n"
                       "  USB path   {}\n"
                       "  Supports   key, trigger, mouse, media, macro, rgb\n"
                       "  Status     refused\n"
                       "\n"
                       "[2] CH57x Macropad (514c:8840)\n"
                       "  USB path   {}\n"
                       "  Supports   key, mouse, media, macro, led\n"
                       "  Status     refused\n"
                       "  Descriptor bytes\n             36\n"
                       "  Descriptor hex\n             0600ff0901a1018503090215002600ff750895408106090215002600ff750895409106c0\n"
                       "\n"
                       "[3] CH57x Macropad (1189:8890)\n"
                       "  USB path   {}\n"
                       "  Supports   key, mouse, media, macro, led\n"
                       "  Status     refused\n"
                       "\n"
                       "[4] SayoDevice (8089:000c)\n"
                       "  USB path   {}\n"
                       "  Supports   key, mouse, media, macro, rgb, firmware\n"
                       "  Status     refused\n"
                       "  Descriptor bytes\n             29\n"
                       "  Descriptor hex\n             0611ff0902a10185210901150026ff007508953f81020901953f9102c0\n",
                       rig::kHeader, c.path(0), c.path(1), c.path(2), c.path(3)),
           "Error: open /dev/hidrawN: permission denied\n"
           "open /dev/hidrawN: permission denied\n"
           "open /dev/bus/usb/BBB/DDD: permission denied\n"
           "open /dev/hidrawN: permission denied\n" +
               accessLine(1, c.path(0)) + accessLine(2, c.path(1)) + accessLine(3, c.path(2)) +
               accessLine(4, c.path(3)) + rig::kHint,
           1);
  c.expect(anyNodeNumbers(c.runAs(kUser, {"key", "f13", "--device", "1"})), rig::kHeader,
           "Error: open /dev/hidrawN: permission denied.\n" + accessLine(1, c.path(0)) + rig::kHint, 1);
  c.check(xfkey.requests().empty() && k884x.received().empty() && k8890.received().empty() &&
              sayo.received().empty(),
          "a pad received a request");
  // As root the same pads answer: the refusal was the nodes' permissions.
  c.check(c.run({}).status == 0, "root could not inspect the pads");
});

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A sysfs device and its parents up to /sys/devices, as udev walks them,
// with the attributes the rules read (trailing white space dropped, as udev
// drops it).
std::vector<sim::udev::Device> chainOf(fs::path dir, const std::set<std::string>& attributes) {
  std::vector<sim::udev::Device> chain;
  std::error_code ec;
  for (; dir.string().starts_with("/sys/devices/"); dir = dir.parent_path()) {
    fs::path subsystem = fs::read_symlink(dir / "subsystem", ec);
    if (ec) continue;  // a plain directory, such as the hidraw/ between a HID device and its node
    sim::udev::Device d{subsystem.filename().string(), {}};
    for (const std::string& name : attributes) {
      if (!fs::is_regular_file(dir / name, ec)) continue;
      std::string value = readText(dir / name);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      d.attributes[name] = value;
    }
    chain.push_back(d);
  }
  return chain;
}

// Every hidraw node and every USB device and interface the kernel shows,
// named by its USB interface or device.
std::vector<sim::udev::Node> sysfsNodes(const std::set<std::string>& attributes) {
  std::vector<sim::udev::Node> nodes;
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/hidraw")) {
    fs::path dir = fs::canonical(e.path());
    std::string interface;
    for (fs::path p = dir; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
      if (p.filename().string().find(':') != std::string::npos && p.filename().string().find('-') != std::string::npos &&
          fs::exists(p / "bInterfaceNumber")) {
        interface = p.filename().string();
        break;
      }
    }
    nodes.push_back({interface + " hidraw", "", chainOf(dir, attributes)});
  }
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/bus/usb/devices")) {
    fs::path dir = fs::canonical(e.path());
    std::smatch type;
    std::string uevent = readText(dir / "uevent");
    std::string devtype = std::regex_search(uevent, type, std::regex("DEVTYPE=(\\w+)")) ? type[1].str() : "";
    nodes.push_back({e.path().filename().string() + " " + devtype, devtype, chainOf(dir, attributes)});
  }
  return nodes;
}

// The generated rules against the kernel's own sysfs: of all the nodes of
// every kind of pad, exactly the ones the tool opens are tagged.
const rig::Scenario rulesOnSysfs("udev-rules-tag-exactly-the-opened-nodes", [](rig::Context& c) {
  c.add(std::make_unique<sim::XfkeyPad>());
  c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
  c.add(std::make_unique<sim::Ch578890Pad>());
  // Interface 0 is the boot keyboard, 1 the vendor interface.
  c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::Bootloader, 0x0007));
  // Devices on the pads' ids that the tool refuses, so that no rule may
  // tag them: LCKEY LCD modules on both CH57x families' ids, and an XFKEY
  // of another release.
  auto lckey = std::make_unique<sim::K884xPad>(0x8842, 3, 1, 0);
  lckey->productName = "LCKEY";
  c.add(std::move(lckey));
  auto lckey8890 = std::make_unique<sim::Ch578890Pad>();
  lckey8890->productName = "lckey";
  c.add(std::move(lckey8890));
  auto otherRelease = std::make_unique<sim::XfkeyPad>();
  sim::Bytes release = otherRelease->descriptors();
  release[12] = 0x01;  // bcdDevice 0101
  release[13] = 0x01;
  otherRelease->descriptorOverride = release;
  c.add(std::move(otherRelease));
  std::vector<std::string> errors;
  std::vector<sim::udev::Rule> rules = sim::udev::parseRules(readText("/rules/70-tessapad.rules"), errors);
  c.check(errors.empty(), "the rules file has unreadable lines");
  c.check(!rules.empty(), "no rules in the image");
  if (!c.plugAll()) return;
  std::vector<sim::udev::Node> nodes = sysfsNodes(sim::udev::attributeNames(rules));
  c.unplugAll();
  std::string got, want;
  for (const std::string& name : sim::udev::tagged(rules, nodes)) got += name + "\n";
  for (const std::string& name : std::set<std::string>{c.path(0) + ":1.3 hidraw", c.path(1) + ":1.0 hidraw",
                                                        c.path(2) + " usb_device", c.path(3) + ":1.1 hidraw",
                                                        c.path(4) + ":1.1 hidraw"}) {
    want += name + "\n";
  }
  c.equal("tagged nodes", want, got);
  c.check(nodes.size() > 10, "fewer nodes than three pads have");
});

}  // namespace

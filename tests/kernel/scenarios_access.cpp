// A user without the udev rules: the kernel's nodes belong to root, so
// every open of a pad's node is refused, and the report must say what is
// missing and where the fix is, with nothing sent to any pad.
#include <fmt/format.h>

#include <regex>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/xfkey_pad.h"

namespace {

constexpr unsigned kUser = 1000;

const std::string kAccessLine =
    "Your user lacks read and write access to the pad's device node; the udev rules\n"
    "70-tessapad.rules give it (README, \"Access without root\").\n";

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
  c.expect(anyNodeNumbers(c.runAs(kUser, {})),
           fmt::format("{}\n"
                       "[2] CH57x Macropad (514c:8840)\n"
                       "  USB path   {}\n"
                       "  Supports   key, mouse, media, macro, led\n"
                       "  Status     refused\n"
                       "  Descriptor bytes 36\n"
                       "  Descriptor hex 0600ff0901a1018503090215002600ff750895408106090215002600ff750895409106c0\n"
                       "\n"
                       "[3] CH57x Macropad (1189:8890)\n"
                       "  USB path   {}\n"
                       "  Supports   key, mouse, media, macro, led\n"
                       "  Status     refused\n",
                       rig::kHeader, c.path(1), c.path(2)),
           "Error: open /dev/hidrawN: permission denied\n"
           "open /dev/hidrawN: permission denied\n"
           "open /dev/bus/usb/BBB/DDD: permission denied\n" +
               kAccessLine + rig::kHint,
           1);
  c.expect(anyNodeNumbers(c.runAs(kUser, {"key", "f13", "--device", "1"})), rig::kHeader,
           "Error: open /dev/hidrawN: permission denied.\n" + kAccessLine + rig::kHint, 1);
  c.check(xfkey.requests().empty() && k884x.received().empty() && k8890.received().empty(),
          "a pad received a request");
  // As root the same pads answer: the refusal was the nodes' permissions.
  c.check(c.run({}).status == 0, "root could not inspect the pads");
});

}  // namespace

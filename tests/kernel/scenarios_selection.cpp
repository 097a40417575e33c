// Choosing one of two pads, and what each way of choosing does once the
// other pad has been pulled out between two commands: a number counts the
// pads that are there now and moves to the next one, a USB path refuses.
#include <fmt/format.h>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"

namespace {

std::string card8890(int number, const std::string& path) {
  return fmt::format(
      "[{}] CH57x Macropad (1189:8890)\n"
      "  USB path   {}\n"
      "  Supports   key, mouse, media, macro, led\n"
      "  Settings   Write-only (not readable over USB)\n"
      "  Input hex  03{}\n",
      number, path, std::string(128, '0'));
}

const std::string kLedReactive =
    "Changes:\n  led: write-only -> reactive\nSettings saved to CH57x Macropad.\n"
    "The pad cannot report its settings, so the change could not be read back.\n";

const rig::Scenario pathOrNumber("device-path-refuses-after-unplug-number-moves", [](rig::Context& c) {
  auto& first = c.add(std::make_unique<sim::Ch578890Pad>());
  auto& second = c.add(std::make_unique<sim::Ch578890Pad>());
  const std::string firstPath = c.path(0), secondPath = c.path(1);

  // Both plugged in: the path and the number name the same pad.
  c.expect(c.run({"led", "reactive", "--device", firstPath}), rig::kHeader + card8890(1, firstPath) + kLedReactive,
           "", 0);
  c.check(!first.received().empty(), "the pad at " + firstPath + " received nothing");
  c.check(second.received().empty(), "the pad at " + secondPath + " was written to");
  const std::size_t firstWrites = first.received().size();

  c.unplugFromNow(0);
  c.expect(c.run({"led", "reactive", "--device", firstPath}), rig::kHeader,
           "Error: no compatible device at USB path " + firstPath + " (1 compatible device(s) connected).\n" +
               rig::kHint,
           1);
  c.check(second.received().empty(), "the path selector wrote to the pad at " + secondPath);

  // The same number from the shell history now counts the one pad left.
  c.expect(c.run({"led", "reactive", "--device", "1"}), rig::kHeader + card8890(1, secondPath) + kLedReactive, "", 0);
  c.check(!second.received().empty(), "the number selector did not reach the pad at " + secondPath);
  c.check(first.received().size() == firstWrites, "the unplugged pad received something");
});

}  // namespace

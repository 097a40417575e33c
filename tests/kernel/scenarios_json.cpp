// --json under a real kernel: one document on standard output for an
// inspection of two pads (and a device of a served vendor that no family
// knows), and for a changing command.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"

namespace {

using json = nlohmann::ordered_json;

// The document, or a failure recorded and null.
json documentOf(rig::Context& c, const rig::Ran& ran) {
  // With exceptions turned off, a parse failure comes back as a discarded value instead of
  // throwing. The parser must consume the whole string, so a second document or stray text after
  // the first is a failure too.
  json document = json::parse(ran.out, nullptr, false);
  c.check(!document.is_discarded(), "standard output is not one JSON document:\n" + ran.out);
  // A discarded value is not null to the library, so it is turned into a plain null that callers
  // can test with is_null().
  return document.is_discarded() ? json() : document;
}

const rig::Scenario inspection("json-inspection-of-two-pads", [](rig::Context& c) {
  auto& k884x = c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
  // Modifier 0x01 with usage 0x04 must come out below as ctrl and "a" (usage 4); the media code
  // 0x00e9 on key 2 must come out as usage 233, volumeup.
  k884x.bindStrokes(1, 1, {{0x01, 0x04}});
  k884x.bindMedia(1, 2, 0x00e9);
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  // Key index 0 is key1 in the document; 0x02 and 0x05 in its slot are expected as shift and "b"
  // (usage 5).
  sayo.setKeys({{0, {sim::SayoSlot{0, {0x02, 0x05, 0, 0}}}}});
  // A product of a served vendor that no family takes.
  c.add(std::make_unique<sim::K884xPad>(0x1234, 3, 1, 0));

  const rig::Ran ran = c.run({"--json"});
  c.equal("status", "0", std::to_string(ran.status));
  c.equal("standard error", "", ran.err);
  const json doc = documentOf(c, ran);
  // Calling at() on a null document would throw, so the scenario ends here with the failure
  // already recorded.
  if (doc.is_null()) return;
  c.equal("device count", "2", std::to_string(doc.at("devices").size()));
  c.equal("error", "null", doc.at("error").dump());
  const json& first = doc.at("devices").at(0);
  // Gathering the fields into one array lets a single string comparison cover them all. The
  // ordered JSON type keeps the document's own key order, so "keys" must also precede "knobs" in
  // the layout. Numbers in the document start at 1, while c.path() counts from 0.
  c.equal("first pad",
          fmt::format(R"([1,"CH57x","514c","8840","{}",{{"keys":3,"knobs":1}}])", c.path(0)),
          json::array({first.at("number"), first.at("family"), first.at("vendor_id"), first.at("product_id"),
                       first.at("usb_path"), first.at("layout")})
              .dump());
  c.equal("first pad's key1 and key2",
          R"([{"control":"key1","type":"keystroke","strokes":[{"key":"a","usage":4,"modifiers":["ctrl"]}]},)"
          R"({"control":"key2","type":"media","media":{"usage":233,"name":"volumeup"}}])",
          json::array({first.at("layers").at(0).at("bindings").at(0), first.at("layers").at(0).at("bindings").at(1)})
              .dump());
  const json& second = doc.at("devices").at(1);
  c.equal("second pad",
          fmt::format(R"([2,"SayoDevice","8089","000c","{}"])", c.path(1)),
          json::array({second.at("number"), second.at("family"), second.at("vendor_id"), second.at("product_id"),
                       second.at("usb_path")})
              .dump());
  c.equal("second pad's key1", R"({"control":"key1","type":"keystroke","strokes":[{"key":"b","usage":5,"modifiers":["shift"]}]})",
          second.at("layers").at(0).at("bindings").at(0).dump());
  // Comparing the entire array also shows that neither supported pad is listed here as well.
  c.equal("unsupported", fmt::format(R"([{{"vendor_id":"514c","product_id":"1234","usb_path":"{}"}}])", c.path(2)),
          doc.at("unsupported").dump());

  // Without --json the same device gets its line after the cards.
  const rig::Ran text = c.run({});
  c.equal("status without --json", "0", std::to_string(text.status));
  // Matching the end of the output requires this line to be the last thing printed.
  c.check(text.out.ends_with(fmt::format("\nAlso found 514c:1234 at USB path {}, which tessapad does not support; "
                                         "run \"tessapad --verbose\" and include its output when reporting it.\n",
                                         c.path(2))),
          "no line for the unsupported device:\n" + text.out);
});

const rig::Scenario change("json-changing-command", [](rig::Context& c) {
  auto& pad = c.add(std::make_unique<sim::Ch578890Pad>());
  const rig::Ran ran = c.run({"led", "reactive", "--json"});
  c.equal("status", "0", std::to_string(ran.status));
  c.equal("standard error", "", ran.err);
  const json doc = documentOf(c, ran);
  if (doc.is_null()) return;
  // The whole document is compared, so an added, missing or reordered key fails. The first raw
  // string needs the j delimiter because the product name ends in a parenthesis followed by a
  // quote, which would otherwise close the literal.
  c.equal("document",
          fmt::format(R"j({{"device":{{"number":1,"family":"CH57x","product":"CH57x Macropad (1189:8890)",)j"
                      R"("vendor_id":"1189","product_id":"8890","usb_path":"{}"}},"command":"led",)"
                      R"("changes":[{{"setting":"led","before":"write-only","after":"reactive"}}],)"
                      R"("outcome":"unverified","error":null}})",
                      c.path(0)),
          doc.dump());
  // The document only reports a change; this confirms that data reached the simulated pad.
  c.check(!pad.received().empty(), "the pad received nothing");

  // A refusal is a document too, beside the usual report.
  const rig::Ran refused = c.run({"led", "sparkle", "--json"});
  c.equal("refused status", "2", std::to_string(refused.status));
  const json error = documentOf(c, refused);
  // The size check means the refusal carries "error" alone, without a device, command or changes.
  c.check(error.is_object() && error.size() == 1 && error.contains("error"), "no error document: " + refused.out);
});

}  // namespace

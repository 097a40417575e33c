/*
 * Runs the tessapad command line against simulated CH57x pads and compares the printed text, the
 * errors and the reports the pads received. Most tests build a Rig, attach pads to rig.sys, call
 * rig.run() with arguments, then look at rig.out, rig.err, received(), record() and the probes and
 * applies counters. A write passes through a probe, the card, the change list, the reports and, on
 * layer 1 of a K884x pad that answers settings queries, a read-back; tests break it at these
 * points and check what the run then says about the pad. Others call the driver, checkCapabilities
 * or the formatters directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/hex.h"
#include "ch57/driver.h"
#include "ch57/k884x.h"
#include "ch57/probe.h"
#include "ch57/profile.h"
#include "cli/card.h"
#include "cli/check.h"
#include "cli/descriptions.h"
#include "cli/entry.h"
#include "pad_rig.h"
#include "cli/layout_file.h"
#include "cli/readback.h"
#include "drivers/registry.h"
#include "sim/commands/command_rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

using sim::kHeader;
using sim::kHint;
using sim::kUnverified;

using Rig = padRig;

// The report data a pad took, as spaced hex without the trailing zeros.
std::string shown(const std::vector<std::uint8_t>& bytes) {
  // Cutting the zeros makes an all-zero report an empty string, and it means that an expected text
  // ends at the last byte that is not zero: a payload whose last byte is 0 looks shorter than what
  // was sent. The used > 0 test must come first, or used - 1 would wrap on an empty buffer.
  std::size_t used = bytes.size();
  while (used > 0 && bytes[used - 1] == 0) --used;
  return base::SpacedHex(std::span(bytes.data(), used));
}

// Keeps the order of arrival, so indexes into the result match those into the pad's list.
std::vector<std::string> shownAll(const std::vector<sim::Bytes>& list) {
  std::vector<std::string> out;
  for (const auto& bytes : list) out.push_back(shown(bytes));
  return out;
}

TEST(CH57Inspect, K884xCardWithBindingsAnd8890Card) {
  Rig rig;
  sim::K884xPad k884x(0x8850, 3, 2, 11);
  // Arguments are layer, slot and strokes, each stroke a modifier byte and a key usage: 0x03 is
  // ctrl and shift, 0x04 is a. Slots 16, 18 and 20 below are knob1-left, knob1-right and
  // knob2-press.
  k884x.bindStrokes(1, 2, {{0x03, 0x04}});
  k884x.bindStrokes(1, 3, {{0x00, 0x06}, {0x00, 0x19}});
  k884x.bindMedia(1, 16, 0xE9);
  k884x.bindMouse(1, 18, 0, 0x01, -10, 0, 0);
  k884x.bindStrokes(1, 20, {{0x01, 0}});
  sim::Ch578890Pad k8890;
  // Lands behind the report ID 3 in the 65 bytes shown: 03, ab and 63 zero bytes, which are the
  // 126 zeros of the expected text.
  k8890.inputReport[0] = 0xAB;
  // Added first but listed second: the cards put path 1-2 ahead of 1-10, which a plain text
  // comparison of the paths would turn round.
  rig.sys.addDevice("1-10", k884x, 1, 7);
  rig.sys.addDevice("1-2", k8890, 1, 3);

  ASSERT_TRUE(rig.run({}));
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (1189:8890)\n"
                              "  USB path   1-2\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  Settings   Write-only (not readable over USB)\n"
                              "  Input hex  03ab" + std::string(126, '0') + "\n"
                              "\n"
                              "[2] CH57x Macropad (514c:8850)\n"
                              "  USB path   1-10\n"
                              "  Layout     3 keys, 2 knobs\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  key1       none\n"
                              "  key2       ctrl+shift+a\n"
                              "  key3       c,v\n"
                              "  knob1      left: media volumeup (0x00e9), press: none, right: mouse left (x=-10, y=0, wheel=0)\n"
                              "  knob2      left: none, press: ctrl, right: none\n");
  EXPECT_EQ(rig.err.str(), "");
}

TEST(CH57Inspect, WriteOnlyAndRawCards) {
  struct Case {
    const char* name;
    // Changes the two simulated pads before they are attached, so the probe meets them in the
    // state the case describes.
    std::function<void(sim::K884xPad&, sim::Ch578890Pad&)> bend;
    std::string k8890Tail;
    std::string k884xTail;
  };
  const std::string writeOnly = "  Settings   Write-only (not readable over USB)\n";
  const std::vector<Case> cases{
      {"settings query unanswered, idle 8890",
       [](sim::K884xPad& k, sim::Ch578890Pad& p) {
         // With no settings replies the layout is still known, so the card keeps its Layout line
         // and says write-only in place of the bindings.
         k.settingsReplyLimit = 0;
         // This reply yields no Input hex line. The second case leaves the pad's reply alone and
         // gets 65 bytes: the ID and 64 zeros.
         p.getReportReply = sim::Bytes{0xAA};
       },
       writeOnly,
       "  Layout     12 keys\n  Supports   key, mouse, media, macro, led\n" + writeOnly},
      {"one key one knob",
       [](sim::K884xPad& k, sim::Ch578890Pad&) {
         k.keys = 1;
         k.knobs = 1;
         k.settingsReplyLimit = 0;
       },
       writeOnly + "  Input hex  03" + std::string(128, '0') + "\n",
       "  Layout     1 key, 1 knob\n  Supports   key, mouse, media, macro, led\n" + writeOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Twelve keys and no knobs, unless the case changes them; a count of 0 knobs is left out of
    // the Layout line.
    sim::K884xPad k884x(0x8842, 12, 0, 0);
    sim::Ch578890Pad k8890;
    c.bend(k884x, k8890);
    rig.sys.addDevice("1-1", k8890, 1, 2);
    rig.sys.addDevice("1-3", k884x, 1, 4);
    ASSERT_TRUE(rig.run({}));
    EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                                "[1] CH57x Macropad (1189:8890)\n"
                                "  USB path   1-1\n"
                                "  Supports   key, mouse, media, macro, led\n" +
                                c.k8890Tail +
                                "\n"
                                "[2] CH57x Macropad (514c:8842)\n"
                                "  USB path   1-3\n" +
                                c.k884xTail);
  }
}

TEST(CH57Inspect, FailedProbesShowWhatWasReadAndFailTheRun) {
  Rig rig;
  sim::Ch578890Pad k8890;
  // Three bytes in place of the full descriptor. The card still prints what arrived, and the
  // failure of this pad does not keep the other one from being probed.
  k8890.vendorReportDescriptorReply = sim::Bytes{0x06, 0x00, 0xFF};
  sim::K884xPad k884x(0x8850, 12, 4, 11);
  // 64 bytes with the wrong content: the reply is refused after it was read, so the card can show
  // its bytes but has no Layout line.
  k884x.layoutReply = sim::Bytes(64, 0x03);
  rig.sys.addDevice("1-1", k8890, 1, 2);
  rig.sys.addDevice("1-3", k884x, 1, 4);

  auto ran = rig.run({});
  ASSERT_FALSE(ran);
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (1189:8890)\n"
                              "  USB path   1-1\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  Status     report-descriptor-failed\n"
                              "  Descriptor bytes\n             3\n"
                              "  Descriptor hex\n             0600ff\n"
                              "\n"
                              "[2] CH57x Macropad (514c:8850)\n"
                              "  USB path   1-3\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  Status     invalid-report\n"
                              "  Descriptor bytes\n             36\n"
                              "  Descriptor hex\n             " +
                              base::HexEncode(k884x.interfaces[0].reportDescriptor) +
                              "\n"
                              "  Input bytes\n             64\n"
                              "  Input hex  " +
                              base::HexEncode(sim::Bytes(64, 0x03)) + "\n");
  // One line per failed pad, in card order. This report of two lines gets no closing full stop,
  // unlike the single-line errors in the tests below.
  EXPECT_EQ(rig.err.str(),
            "Error: interface 1 report descriptor differs from published report ID 3 layout\n"
            "invalid 0xFB layout reply\n" +
                std::string(kHint));
}

TEST(CH57Write, K884xKeyShowsTheBoundKeyAndSaves) {
  Rig rig;
  sim::K884xPad pad(0x8850, 12, 4, 11);
  // Gives the change row a known value before the arrow; the card must show the same b.
  pad.bindStrokes(1, 2, {{0x00, 0x05}});
  rig.sys.addDevice("1-2", pad, 1, 7);

  ASSERT_TRUE(rig.run({"key", "key2", "ctrl+shift+a"}));
  const std::string& text = rig.out.str();
  EXPECT_TRUE(text.starts_with(std::string(kHeader) + "[1] CH57x Macropad (514c:8850)\n  USB path   1-2\n"
                                                      "  Layout     12 keys, 4 knobs\n"))
      << text;
  EXPECT_TRUE(text.ends_with("  key2       b\n"
                             "  key3       none\n"
                             "  key4       none\n"
                             "  key5       none\n"
                             "  key6       none\n"
                             "  key7       none\n"
                             "  key8       none\n"
                             "  key9       none\n"
                             "  key10      none\n"
                             "  key11      none\n"
                             "  key12      none\n"
                             "  knob1      left: none, press: none, right: none\n"
                             "  knob2      left: none, press: none, right: none\n"
                             "  knob3      left: none, press: none, right: none\n"
                             "  knob4      left: none, press: none, right: none\n"
                             "Changes:\n"
                             "  key2: b -> ctrl+shift+a\n"
                             "Settings saved to CH57x Macropad.\n"))
      << text;
  // The two queries of the probe, exactly the encoded binding, then the
  // settings query once more to read it back.
  ASSERT_EQ(pad.received().size(), 5u);
  // After 03 fd come slot 2 and layer 1. Modifiers travel as codes of their own in this dialect:
  // the count is 3, and the three entries end in f1 for ctrl, f2 for shift and 04 for a. Plain a,
  // written further down, has a count of 1.
  EXPECT_EQ(shown(pad.received()[2]), "03 fd 02 01 01 00 03 00 00 f1 00 00 f2 00 00 04");
  EXPECT_EQ(shown(pad.received()[3]), "03 fd fe ff");
  // The same query the probe sent second; comparing it with index 1 keeps its bytes out of this
  // test.
  EXPECT_EQ(pad.received()[4], pad.received()[1]);
  // The record is the report without its first four bytes, the last two of which are the slot and
  // the layer.
  EXPECT_EQ(shown(pad.record(1, 2)), "01 00 03 00 00 f1 00 00 f2 00 00 04");

  // Only layer 1 is read back: another layer's before is unknown even on a
  // pad that reports its bindings.
  ASSERT_TRUE(rig.run({"key", "key2", "a", "--layer", "2"}));
  // The card lists layer 1, so it shows what the first run saved there and not the layer 2 setting
  // about to change.
  EXPECT_NE(rig.out.str().find("  key2       ctrl+shift+a\n"), std::string::npos) << rig.out.str();
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                     "  key2 (layer 2): write-only -> a\n"
                                     "Settings saved to CH57x Macropad.\n" +
                                     std::string(kUnverified)))
      << rig.out.str();
  EXPECT_EQ(shown(pad.record(2, 2)), "01 00 01 00 00 04");
}

TEST(CH57Write, ChangeRowsOfEveryCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string row;
    std::vector<std::string> wire;  // what the pad received after the probe's two queries
  };
  // After 03 fe come slot, layer and action type. A key sequence then has its count followed by
  // modifier and usage pairs: 02 01 06 01 19 is two strokes, ctrl+c and ctrl+v. Slots 0x11 and
  // 0x0f are knob1-press and knob4-right, and a wheel of -1 is the byte ff. The LED command has b0
  // where a binding has its slot, and it goes without the 03 aa aa reports.
  const std::vector<Case> cases{
      {"key on layer 2 is write-only before",
       {"key", "key2", "f13", "--layer", "2"},
       "  key2 (layer 2): write-only -> f13\n",
       {"03 fe 02 02 01 00 00 00 00 00 01 00 68", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"macro with modifiers",
       {"macro", "knob1-press", "ctrl+c,ctrl+v"},
       "  knob1-press: write-only -> ctrl+c,ctrl+v\n",
       {"03 fe 11 01 01 00 00 00 00 00 02 01 06 01 19", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"media on knob4",
       {"media", "knob4-right", "volumeup"},
       "  knob4-right: write-only -> media volumeup (0x00e9)\n",
       {"03 fe 0f 01 02 00 00 00 00 00 00 e9", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"mouse wheel down",
       {"mouse", "key1", "wheeldown"},
       "  key1: write-only -> mouse none (x=0, y=0, wheel=-1)\n",
       {"03 fe 01 01 03 00 00 00 00 00 03 00 00 00 00 ff", "03 aa aa", "03 fd fe ff", "03 aa aa"}},
      {"led reactive is index 4", {"led", "reactive"}, "  led: write-only -> reactive\n",
       {"03 fe b0 01 08 00 00 00 00 00 01 00 04", "03 fd fe ff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Four knobs, so that the knob4 case is not refused for a missing control.
    sim::K884xPad pad(0x8842, 4, 4, 0);
    pad.settingsReplyLimit = 0;  // write-only: a before text of "write-only" everywhere
    rig.sys.addDevice("1-2", pad, 1, 7);
    auto ran = rig.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    // A pad whose settings query goes unanswered proves nothing.
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n" + c.row + "Settings saved to CH57x Macropad.\n" +
                                        std::string(kUnverified)))
        << rig.out.str();
    auto received = shownAll(pad.received());
    // Guards the begin() + 2 below, which would pass the end of a shorter list.
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(received.begin() + 2, received.end()), c.wire);
  }
}

TEST(CH57Write, K8890WritesAfterItsCard) {
  struct Case {
    std::vector<std::string> args;
    std::string row;
    std::vector<std::string> wire;  // after the initialisation packet
  };
  // The third byte of a body report combines layer and kind: 0x31 is 3 * 16 + 1, a key on layer 3,
  // and 0x13 is 1 * 16 + 3, a mouse action on layer 1. The key case sends the stroke count first
  // and then stroke 1 with modifier 01 and usage 04. An LED change has start and end reports that
  // differ from those of a binding.
  const std::vector<Case> cases{
      {{"led", "reactive"}, "  led: write-only -> reactive\n", {"03 a1 01", "03 b0 18 01", "03 aa a1"}},
      {{"key", "knob1-press", "ctrl+a", "--layer", "3"},
       "  knob1-press (layer 3): write-only -> ctrl+a\n",
       {"03 fe 03 01 01", "03 0e 31 01", "03 0e 31 01 01 01 04", "03 aa aa"}},
      {{"mouse", "knob3-left", "left", "--x", "5"},
       "  knob3-left: write-only -> mouse left (x=5, y=0, wheel=0)\n",
       {"03 fe 01 01 01", "03 13 13 01 05", "03 aa aa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Rig rig;
    sim::Ch578890Pad pad;
    pad.getReportReply = sim::Bytes{0xAA};
    rig.sys.addDevice("3-1.4", pad, 3, 9);
    auto ran = rig.run(c.args);
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                                "[1] CH57x Macropad (1189:8890)\n"
                                "  USB path   3-1.4\n"
                                "  Supports   key, mouse, media, macro, led\n"
                                "  Settings   Write-only (not readable over USB)\n"
                                "Changes:\n" +
                                c.row + "Settings saved to CH57x Macropad.\n" + std::string(kUnverified));
    auto received = shownAll(pad.received());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], "");  // the all-zero initialisation packet
    EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()), c.wire);
  }
}

// The verdict turns on whether a write was attempted. A busy claim or a changed identity comes
// before the first report, so the pad is untouched. Once a write has been submitted, even one that
// timed out or returned an error, the run cannot tell what the pad did with it and calls the state
// uncertain.
TEST(CH57Write, VerdictAtEveryFailurePoint) {
  const std::string untouched = "Stopped before settings upload.\nStop. No automatic retry or rollback.\n";
  const std::string uncertain =
      "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n";
  struct Case {
    const char* name;
    bool k884x;
    std::function<void(Rig&, sim::FakeUsbDevice&)> fault;
    std::string verdict;
    std::string error;
  };
  const std::vector<Case> cases{
      {"8890 claim busy", false,
       [](Rig& r, sim::FakeUsbDevice& d) { r.sys.failOp(sim::Op::ClaimInterface, d.NodePath, EBUSY); }, untouched,
       "claim interface 1: "},
      {"8890 initialisation packet times out", false,
       [](Rig& r, sim::FakeUsbDevice& d) { r.sys.failOp(sim::Op::WriteBulkOut, d.NodePath, ETIMEDOUT); }, uncertain,
       "write initialisation packet: "},
      {"8890 second report stalls", false,
       [](Rig& r, sim::FakeUsbDevice& d) {
         // Output 3 counts the initialisation packet as the first, so the stall hits the second
         // report. The cast is valid because this case attaches a Ch578890Pad.
         static_cast<sim::Ch578890Pad*>(d.Model)->stallOutAt = 3;
         (void)r;
       },
       uncertain, "write report 2: "},
      {"K884x pad replugged between the probe and the write", true,
       [](Rig& r, sim::FakeUsbDevice& d) {
         // Runs after the probe and before the write. The replug changes the identity that the
         // probe recorded, and the check ahead of the first report must notice it.
         r.calls.beforeWrite = [&r, &d] { r.sys.replug(d, 12); };
       },
       untouched, "selected descriptors, physical path or sysfs identity changed"},
      {"K884x hidraw write fails", true,
       [](Rig& r, sim::FakeUsbDevice&) { r.sys.failCall(sim::KernelCall::Write, 3, EIO); }, uncertain,
       "write report 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    sim::Ch578890Pad k8890;
    k8890.getReportReply = sim::Bytes{0xAA};
    sim::K884xPad k884x(0x8842, 4, 1, 0);
    k884x.settingsReplyLimit = 0;
    // Both pads exist as objects, but just the one the case names is attached, so the command
    // needs no --device argument.
    sim::FakeUsbDevice& dev = c.k884x ? rig.sys.addDevice("1-2", k884x, 1, 7) : rig.sys.addDevice("1-2", k8890, 1, 7);
    c.fault(rig, dev);
    auto ran = rig.run({"key", "key1", "f13"});
    ASSERT_FALSE(ran);
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  key1: write-only -> f13\n" + c.verdict)) << rig.out.str();
    EXPECT_TRUE(rig.err.str().starts_with("Error: " + c.error)) << rig.err.str();
    // A failing run must close its descriptors too, whichever step failed.
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(CH57Write, ProbeFailureEndsBeforeAnyChangeListWithTheStoppedLines) {
  Rig rig;
  sim::Ch578890Pad pad;
  sim::Bytes differing = pad.interfaces[1].reportDescriptor;
  // The length stays at 36 and one byte changes, so a check of the size alone would miss it.
  differing[8] = 0x04;
  pad.vendorReportDescriptorReply = differing;
  rig.sys.addDevice("1-2", pad, 1, 7);
  auto ran = rig.run({"key", "f13"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (1189:8890)\n"
                              "  USB path   1-2\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  Status     report-descriptor-failed\n"
                              "  Descriptor bytes\n             36\n"
                              "  Descriptor hex\n             " +
                              base::HexEncode(differing) +
                              "\n"
                              // Nothing was sent: the run ends as every write that stops first.
                              "Stopped before settings upload.\n"
                              "Stop. No automatic retry or rollback.\n");
  EXPECT_EQ(rig.err.str(), "Error: interface 1 report descriptor differs from published report ID 3 layout.\n" +
                              std::string(kHint));
  EXPECT_EQ(rig.calls.applies, 0);
  // The 8890 probe sends no output reports, so an empty list means that even the initialisation
  // packet never went out.
  EXPECT_TRUE(pad.received().empty());
}

TEST(CH57Write, K884xProbeFailurePrintsTheCardAndWritesNothing) {
  Rig rig;
  sim::K884xPad pad(0x8850, 12, 4, 11);
  // The pad takes the layout query and does not answer. That gives 0 input bytes and no Layout
  // line, and the settings query is not sent.
  pad.silentLayout = true;
  rig.sys.addDevice("1-2", pad, 1, 7);
  auto ran = rig.run({"led", "cycle"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (514c:8850)\n"
                              "  USB path   1-2\n"
                              "  Status     get-report-failed\n"
                              "  Descriptor bytes\n             36\n"
                              "  Descriptor hex\n             " +
                              base::HexEncode(pad.interfaces[0].reportDescriptor) +
                              "\n"
                              "  Input bytes\n             0\n"
                              "  Input hex  \n"
                              "Stopped before settings upload.\n"
                              "Stop. No automatic retry or rollback.\n");
  EXPECT_TRUE(rig.err.str().starts_with("Error: read 0xFB layout reply: ")) << rig.err.str();
  EXPECT_EQ(rig.calls.applies, 0);
  EXPECT_EQ(pad.received().size(), 1u);  // the layout query alone
}

TEST(CH57Write, NothingIsWrittenOnceTheOutputHasFailed) {
  // Without its card and change list on screen a write would be unseen.
  for (bool k884x : {true, false}) {
    SCOPED_TRACE(k884x ? "K884x" : "8890");
    Rig rig;
    sim::K884xPad k884xPad(0x8842, 4, 1, 0);
    sim::Ch578890Pad k8890Pad;
    if (k884x) {
      rig.sys.addDevice("1-2", k884xPad, 1, 7);
    } else {
      rig.sys.addDevice("1-2", k8890Pad, 1, 7);
    }
    // Accepts exactly as many bytes as the header has and then fails like a closed pipe, so the
    // card is the first text that is lost.
    sim::FailingWriter out(base::Error::FromErrno("write", "stdout", EPIPE), kHeader.size());
    Streams streams{-1, &out, &rig.err};
    auto ran = runPublic({"key", "f13"}, streams, rig.drivers());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ExitCode(ran.error()), 1);
    EXPECT_EQ(out.str(), kHeader);
    EXPECT_EQ(rig.calls.applies, 0);
    EXPECT_TRUE(k884xPad.received().size() <= 2u);  // at most the probe's queries
    EXPECT_TRUE(k8890Pad.received().empty());
  }
}

// These refusals need just the pad's identity and the arguments: the header is printed, no probe
// is made and nothing is applied.
TEST(CH57Capabilities, RefusedBeforeAnyDeviceIsOpened) {
  struct Case {
    const char* name;
    bool k884x;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string p8890 = "CH57x Macropad (1189:8890)";
  const std::string p884x = "CH57x Macropad (514c:8842)";
  // An 8890 pad's knob count is known from its identity, so knob4 is refused without a probe.
  // Where a command breaks two rules the order counts: six strokes with --repeat on a K884x pad
  // are refused for the option, not for the number of strokes.
  const std::vector<Case> cases{
      {"8890 knob4", false, {"key", "knob4-left", "a"}, p8890 + " has 3 knob(s); knob4-left is not available"},
      {"rgb", true, {"rgb", "static", "0000ff"}, p884x + " does not support rgb; use \"tessapad led\" instead"},
      {"trigger", false, {"trigger", "release"}, p8890 + " does not support trigger (key release triggers)"},
      {"firmware", true, {"firmware", "check"}, p884x + " does not support firmware updates"},
      {"key beyond f24", true, {"key", "execute"},
       p884x + " supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only"},
      {"macro of six strokes", false, {"macro", "a,b,c,d,e,f"}, p8890 + " supports up to 5 strokes per macro"},
      {"macro interval", true, {"macro", "a,b", "--interval", "20"}, p884x + " does not support --interval or --repeat"},
      {"macro interval beats count", true, {"macro", "a,b,c,d,e,f", "--repeat", "2"},
       p884x + " does not support --interval or --repeat"},
      {"macro key beyond f24", false, {"macro", "a,mute"},
       p8890 + " supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only"},
      {"media outside the pad's set", true, {"media", "0x0001"}, p884x + " does not support that media action"},
      {"wheel with movement", false, {"mouse", "none", "--wheel", "2", "--x", "5"},
       p8890 + " does not combine mouse wheel with buttons or movement"},
      {"wheel with a button", true, {"mouse", "left", "--wheel", "1"},
       p884x + " does not combine mouse wheel with buttons or movement"},
      {"empty mouse action", true, {"mouse", "none"}, p884x + " mouse action requires buttons, movement or wheel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    sim::Ch578890Pad k8890;
    sim::K884xPad k884x(0x8842, 4, 1, 0);
    if (c.k884x) {
      rig.sys.addDevice("1-2", k884x, 1, 7);
    } else {
      rig.sys.addDevice("1-2", k8890, 1, 7);
    }
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ExitCode(ran.error()), 1);
    EXPECT_EQ(rig.out.str(), kHeader);
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_TRUE(rig.err.str().starts_with("Error: ")) << rig.err.str();
    EXPECT_EQ(rig.calls.probes, 0);
    EXPECT_EQ(rig.calls.applies, 0);
  }
}

TEST(CH57Capabilities, K884xLayoutRefusalsComeAfterTheProbe) {
  struct Case {
    int keys, knobs;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string p = "CH57x Macropad (514c:8842)";
  // How many keys and knobs a K884x pad has comes from its layout reply, so these refusals cost
  // one probe. They still come before the card is printed. The last case has no error and shows
  // that knob4 is accepted where the pad has it.
  const std::vector<Case> cases{
      {4, 1, {"key", "key5", "a"}, p + " has 4 keys; key5 is not available"},
      {4, 1, {"media", "knob2-left", "mute"}, p + " has 1 knob(s); knob2-left is not available"},
      {4, 0, {"mouse", "knob-left", "left"}, p + " has 0 knobs; knob-left is not available"},
      {12, 4, {"macro", "knob4-press", "a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    sim::K884xPad pad(0x8842, c.keys, c.knobs, 0);
    pad.settingsReplyLimit = 0;
    rig.sys.addDevice("1-2", pad, 1, 7);
    auto ran = rig.run(c.args);
    // Checked before the branch, so it holds for the accepted case as well.
    EXPECT_EQ(rig.calls.probes, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(ran) << ran.error().Text();
      continue;
    }
    ASSERT_FALSE(ran);
    EXPECT_EQ(rig.out.str(), kHeader);
    EXPECT_EQ(rig.err.str(), "Error: " + c.error + ".\n" + std::string(kHint));
    EXPECT_EQ(rig.calls.applies, 0);
  }
}

TEST(CH57Capabilities, LayerAndControlOfARecordFromElsewhere) {
  ch57::DiscoveredCandidate unnamed;  // no identity: taken as an 8890 pad
  sim::FakeUsbSystem sys;
  const ch57::Driver driver(sys, "", "");
  const pad::Limits limits = driver.LimitsOf(pad::Device{"", "", 1, unnamed});
  // Built by hand, so that the values reach checkCapabilities without passing through the argument
  // parser.
  publicCommand cmd;
  cmd.command = commandWord::key;
  cmd.settingChanges = {{"key", 0x04}, {"modifiers", 0}};
  // Both neighbours of the valid range 1..15. Layer 0 is refused here although slotAndLayer takes
  // it as layer 1.
  for (int layer : {0, 16}) {
    SCOPED_TRACE(layer);
    cmd.layer = layer;
    auto refused = checkCapabilities(cmd, limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "CH57x Macropad (1189:8890) supports layers 1..15 only");
  }
  // Back in range, so the control is the one fault left.
  cmd.layer = 1;
  cmd.control = "knob5-left";
  auto refused = checkCapabilities(cmd, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "CH57x Macropad (1189:8890) does not support control \"knob5-left\"");
  cmd.command = commandWord::led;  // no control involved
  EXPECT_TRUE(checkCapabilities(cmd, limits));
}

TEST(CH57Encode, WrongActionKindsAndCommands) {
  sim::FakeUsbSystem sys;
  ch57::Driver driver(sys, "", "");
  const pad::Device device{"1-2", "", 1, ch57::DiscoveredCandidate{}};
  struct Case {
    pad::Command command;
    std::optional<base::Action> action;
    std::string error;
  };
  // An action must match its command: a mouse action under media, or none at all, is refused. The
  // trigger case has no action either, but its error is about the command.
  const std::vector<Case> cases{
      {pad::Command::media, base::Action(base::MouseAction{1, 0, 0, 0}), "invalid media action"},
      {pad::Command::media, std::nullopt, "invalid media action"},
      {pad::Command::mouse, base::Action(base::MediaAction{0xE9}), "invalid mouse action"},
      {pad::Command::trigger, std::nullopt, "unsupported CH57 command \"trigger\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    pad::Change change;
    change.command = c.command;
    change.Action = c.action;
    auto prepared = driver.Prepare(device, {change}, pad::Scope::command);
    // A refusal is reported inside the returned value: Refused names the change by its index, here
    // 0 for the single one, together with the error, and Shown stays empty.
    ASSERT_EQ(prepared.value.Refused.size(), 1u);
    EXPECT_EQ(prepared.value.Refused.front().Change, 0u);
    EXPECT_FALSE(prepared.value.Shown);
    EXPECT_EQ(prepared.value.Refused.front().Error.Text(), c.error);
  }
  // A mouse action that does nothing is refused before the driver sees it.
  publicCommand cmd;
  cmd.command = commandWord::mouse;
  cmd.action = base::Action(base::MouseAction{0, 0, 0, 0});
  auto refused = checkCapabilities(cmd, driver.LimitsOf(device));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "CH57x Macropad (1189:8890) mouse action requires buttons, movement or wheel");
}

TEST(CH57Text, StrokesBindingsAndLayouts) {
  // One binding is reused, so old strokes, media and mouse values stay in it. The later checks
  // thereby also show that ActionType decides which of them is read.
  ch57::SlotBinding binding;
  binding.ActionType = 5;
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "none");  // strokes missing
  binding.Strokes = {{0x02, 0x04}, {0, 0x05}};
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "shift+a,b");
  binding.Strokes = {{0x20, 0}, {0, 0x05}};  // a right-shift stroke keeps its place
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "rshift,b");
  // Type 2 reads MediaUsage, which is still 0; the strokes left from before are ignored.
  binding.ActionType = 2;
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "none");  // usage 0
  binding.MediaUsage = 0x223;
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "media home (0x0223)");
  binding.ActionType = 3;
  binding.Mouse = {"wheel", 0, 0, 0, 1, 0};
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "mouse none (x=0, y=0, wheel=1)");
  // Strokes, a media usage and a mouse action are all set by now, yet this type gives none.
  binding.ActionType = 4;
  EXPECT_EQ(formatBinding(ch57::NeutralBinding(binding)), "none");

  EXPECT_EQ(formatLayoutSummary(1, 0), "1 key");
  EXPECT_EQ(formatLayoutSummary(12, 1), "12 keys, 1 knob");
  EXPECT_EQ(formatLayoutSummary(1, 4), "1 key, 4 knobs");
}

// Slots that other software set up with right-hand modifiers read back with
// their names, every stroke in its place.
TEST(CH57Readback, RightHandModifiersAndModifierOnlyStrokes) {
  Rig rig;
  sim::K884xPad pad(0x8842, 3, 0, 0);
  // In a HID modifier byte the low four bits are the left-hand keys and the high four the
  // right-hand ones: 0x10 is right ctrl, 0x11 is both ctrl keys and 0x20 is right shift.
  pad.bindStrokes(1, 1, {{0x10, 0x04}});
  pad.bindStrokes(1, 2, {{0x11, 0x04}});
  pad.bindStrokes(1, 3, {{0x20, 0}, {0, 0x05}});
  rig.sys.addDevice("1-2", pad, 1, 7);

  ASSERT_TRUE(rig.run({}));
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (514c:8842)\n"
                              "  USB path   1-2\n"
                              "  Layout     3 keys\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  key1       rctrl+a\n"
                              "  key2       ctrl+rctrl+a\n"
                              "  key3       rshift,b\n");

  // The old value in the change row keeps the right-hand name, as the card does.
  ASSERT_TRUE(rig.run({"key", "key1", "f13"}));
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  key1: rctrl+a -> f13\nSettings saved to CH57x Macropad.\n"))
      << rig.out.str();
}

// A slot the card shows as empty is empty before the arrow too.
TEST(CH57Write, AnEmptySlotIsNoneBeforeTheArrow) {
  Rig rig;
  sim::K884xPad pad(0x8842, 3, 1, 0);
  rig.sys.addDevice("1-2", pad, 1, 7);
  // Both runs use the same pad, so the second needs a control that the first has not written.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"key", "key2", "f13"},
                                               std::vector<std::string>{"media", "knob1-press", "mute"}}) {
    SCOPED_TRACE(args[1]);
    ASSERT_TRUE(rig.run(args));
    EXPECT_NE(rig.out.str().find("  " + args[1] + ": none -> "), std::string::npos) << rig.out.str();
  }
}

// The two dialects store modifiers differently. An FD report sends ctrl as a code in front of the
// key, so ctrl followed by a would give the same codes as ctrl+a. An FE report has a modifier and
// usage pair for each stroke, so ctrl,a stays two strokes there. A modifier-only stroke at the end
// has no key after it to merge with, which is why a,ctrl is accepted on the FD pad.
TEST(CH57Write, FDPadsRefuseAModifierOnlyStrokeBeforeAnotherFEPadsKeepIt) {
  {
    Rig rig;
    sim::K884xPad fd(0x8850, 12, 4, 11);
    rig.sys.addDevice("1-2", fd, 1, 7);
    auto ran = rig.run({"macro", "key1", "ctrl,a"});
    ASSERT_FALSE(ran);
    EXPECT_EQ(rig.out.str(), kHeader);
    EXPECT_EQ(rig.err.str(),
              "Error: stroke 1 (ctrl) holds modifiers only, and this pad's reports would merge "
              "it into the stroke after it; write ctrl+a to press them together, or make it the "
              "last stroke.\n" +
                  std::string(kHint));
    EXPECT_EQ(rig.calls.applies, 0);
    EXPECT_EQ(fd.received().size(), 2u);  // the probe's two queries alone

    // The forms that keep their meaning go through.
    ASSERT_TRUE(rig.run({"macro", "key1", "a,ctrl"}));
    // A new inspect run reads the binding from the pad, independent of what the write run printed.
    ASSERT_TRUE(rig.run({}));
    EXPECT_NE(rig.out.str().find("  key1       a,ctrl\n"), std::string::npos) << rig.out.str();
  }
  {
    Rig rig;
    sim::K884xPad fe(0x8842, 4, 1, 0);
    rig.sys.addDevice("1-2", fe, 1, 7);
    ASSERT_TRUE(rig.run({"macro", "key1", "ctrl,a"}));
    EXPECT_TRUE(rig.out.str().ends_with("  key1: none -> ctrl,a\nSettings saved to CH57x Macropad.\n"))
        << rig.out.str();
    ASSERT_TRUE(rig.run({}));
    EXPECT_NE(rig.out.str().find("  key1       ctrl,a\n"), std::string::npos) << rig.out.str();
  }
}

// The layout was read, then the node would not close: one "Supports", and
// the status says what went wrong.
TEST(CH57Inspect, AProbeThatFailsAfterTheLayoutShowsItsStatus) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);
  pad.settingsReplyLimit = 0;
  sim::FakeUsbDevice& dev = rig.sys.addDevice("1-2", pad, 1, 7);
  // Fails the close of the pad's hidraw node, which comes after the layout was read. The card
  // keeps what the probe did learn, and the run as a whole still fails.
  rig.sys.failOp(sim::Op::Close, "/dev/" + dev.Hidraw.at(0), EIO);
  auto ran = rig.run({});
  ASSERT_FALSE(ran);
  EXPECT_EQ(rig.out.str(), std::string(kHeader) +
                              "[1] CH57x Macropad (514c:8842)\n"
                              "  USB path   1-2\n"
                              "  Layout     4 keys, 1 knob\n"
                              "  Supports   key, mouse, media, macro, led\n"
                              "  Status     close-failed\n"
                              "  Settings   Write-only (not readable over USB)\n");
  EXPECT_EQ(rig.err.str(), "Error: close: input/output error.\n" + std::string(kHint));
}

// All five reports went out; only the clean-up failed, and the user learns
// which step and what it means for the pad.
TEST(CH57Write, K8890CleanUpFailuresNameTheirStep) {
  const std::string uncertain =
      "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n";
  // Belongs to the failed re-attach: interface 1 is then left without its kernel driver, and
  // plugging the pad in again lets the kernel bind one. A failed release does not print it.
  const std::string replug = "The pad's keys may not work until it is unplugged and plugged in again.\n";
  struct Case {
    sim::Op op;
    std::string tail;
    std::string error;
  };
  const Case cases[] = {
      {sim::Op::ReleaseInterface, uncertain, "release interface 1: input/output error"},
      {sim::Op::AttachDriver, uncertain + replug, "re-attach kernel driver to interface 1: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    sim::Ch578890Pad pad;
    pad.getReportReply = sim::Bytes{0xAA};
    sim::FakeUsbDevice& dev = rig.sys.addDevice("1-2", pad, 1, 7);
    // Both steps come after the last report, so the pad has taken the whole change; the run still
    // fails and calls the state uncertain.
    rig.sys.failOp(c.op, dev.NodePath, EIO);
    auto ran = rig.run({"led", "reactive"});
    ASSERT_FALSE(ran);
    EXPECT_TRUE(rig.out.str().ends_with("  led: write-only -> reactive\n" + c.tail)) << rig.out.str();
    EXPECT_EQ(rig.err.str(), "Error: " + c.error + ".\n" + std::string(kHint));
    EXPECT_EQ(pad.received().size(), 4u);  // the initialisation packet and the three LED reports
  }
}

// The output failed (a closed pipe) while the write failed too: the report
// names both, the device's first.
TEST(CH57Write, AFailingOutputAndAFailingWriteAreBothReported) {
  Rig rig;
  sim::Ch578890Pad pad;
  pad.getReportReply = sim::Bytes{0xAA};
  sim::FakeUsbDevice& dev = rig.sys.addDevice("1-2", pad, 1, 7);
  rig.sys.failOp(sim::Op::ClaimInterface, dev.NodePath, EBUSY);
  ASSERT_FALSE(rig.run({"key", "key1", "f13"}));
  // The first run measures where the verdict starts. The second prints the same text up to that
  // byte, so a writer that fails exactly there lets the card and the change list through and loses
  // the verdict.
  const std::size_t beforeVerdict = rig.out.str().find("Stopped before settings upload.");
  ASSERT_NE(beforeVerdict, std::string::npos) << rig.out.str();

  sim::FailingWriter out(base::Error::FromErrno("write", "stdout", EPIPE), beforeVerdict);
  Streams streams{-1, &out, &rig.err};
  auto ran = runPublic({"key", "key1", "f13"}, streams, rig.drivers());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Text(), "claim interface 1: device or resource busy\nwrite stdout: broken pipe");
  // Both runs reached the write: the output was still working when the second one tried to apply
  // its change.
  EXPECT_EQ(rig.calls.applies, 2);
}

// Another run (or program) holding the node: the write is refused before a
// byte reaches the pad, as a SayoDevice write is; an 8890 pad is not even
// asked its descriptor.
TEST(CH57Write, ANodeLockedElsewhereRefusesTheWrite) {
  struct Case {
    const char* name;
    bool k884x;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"K884x", true, {"key", "key1", "ctrl+b"},
       "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily "
       "unavailable); try again when it has finished"},
      {"8890", false, {"macro", "key2", "ctrl+c,ctrl+v"},
       "another tessapad run or another program is using this pad (lock usbfs node: resource temporarily "
       "unavailable); try again when it has finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    sim::K884xPad k884x(0x8842, 4, 1, 0);
    sim::Ch578890Pad k8890;
    k8890.getReportReply = sim::Bytes{0xAA};
    sim::FakeUsbDevice& device = c.k884x ? rig.sys.addDevice("1-2", k884x, 1, 7) : rig.sys.addDevice("1-2", k8890, 1, 7);
    // The lock is on the node each family is written through: hidraw for K884x, usbfs for the
    // 8890. The usbfs path has the bus and device numbers given to addDevice, 1 and 7, as three
    // digits each.
    const std::string node = c.k884x ? "/dev/" + device.Hidraw.at(0) : "/dev/bus/usb/001/007";
    rig.sys.holdLock(node);
    auto ran = rig.run(c.args);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_TRUE(rig.out.str().ends_with("Stopped before settings upload.\nStop. No automatic retry or rollback.\n"))
        << rig.out.str();
    EXPECT_EQ(rig.sys.calls(sim::Op::WriteHidraw) + rig.sys.calls(sim::Op::WriteBulkOut), 0);
    // front() is evaluated when the check fails, and then the list has at least one entry.
    EXPECT_TRUE(device.Calls.empty()) << device.Calls.front();
    EXPECT_EQ(rig.calls.applies, 0);
  }
}

// A second run that tries to write between the first run's probe and its
// write is refused by the lock the first run holds from its probe on, and
// the first run's write is the one the pad keeps.
TEST(CH57Write, ASecondRunBetweenTheProbeAndTheWriteIsRefused) {
  for (bool k884x : {true, false}) {
    SCOPED_TRACE(k884x ? "K884x" : "8890");
    Rig rig;
    sim::K884xPad pad884x(0x8842, 4, 1, 0);
    sim::Ch578890Pad pad8890;
    pad8890.getReportReply = sim::Bytes{0xAA};
    if (k884x) {
      rig.sys.addDevice("1-2", pad884x, 1, 7);
    } else {
      rig.sys.addDevice("1-2", pad8890, 1, 7);
    }
    // Empty until the hook has run, so the test can tell a second run that never happened from one
    // that failed.
    std::optional<base::Result<>> second;
    std::string secondOut;
    rig.calls.beforeWrite = [&] {
      sim::StringWriter out, err;
      // Gets drivers built on rig.sys alone, without rig.calls, so this run does not enter the
      // hook again. It shares the simulated system and therefore meets the lock of the first run.
      second = runPublic({"key", "key1", "b"}, Streams{-1, &out, &err}, drivers::Builtin(rig.sys));
      secondOut = out.str();
    };
    auto ran = rig.run({"key", "key1", "a"});
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_NE(rig.out.str().find("Settings saved to CH57x Macropad.\n"), std::string::npos) << rig.out.str();
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_TRUE(second->error().Text().starts_with("another tessapad run or another program is using this pad"))
        << second->error().Text();
    EXPECT_TRUE(secondOut.ends_with("Stopped before settings upload.\nStop. No automatic retry or rollback.\n"))
        << secondOut;
    // Usage a in the first stroke's place (report byte 12) of key1's record.
    if (k884x) {
      // Had the second run's b been stored, this byte would be 0x05.
      EXPECT_EQ(pad884x.record(1, 1)[8], 0x04);
    }
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

// Every binding a K884x pad holds, on every layer, as the family's own
// decoder reads the pad's settings replies.
padState k884xState(const sim::K884xPad& pad) {
  padState state;
  // Names use the numbered knob spelling, as in knob1-left. A key's slot is its own number, while
  // a knob's three slots come from K884xKnobSlots, because knob4 lies ahead of knob1.
  std::vector<std::pair<std::string, int>> controls;
  for (int key = 1; key <= pad.keys; ++key) controls.push_back({fmt::format("key{}", key), key});
  for (int knob = 1; knob <= pad.knobs; ++knob) {
    auto slots = ch57::K884xKnobSlots(knob);
    if (!slots) continue;
    const char* sides[] = {"left", "press", "right"};
    for (int side = 0; side < 3; ++side) controls.push_back({fmt::format("knob{}-{}", knob, sides[side]), (*slots)[side]});
  }
  for (int layer = 1; layer <= ch57::kMaxLayer; ++layer) {
    for (const auto& [control, slot] : controls) {
      // Rebuilds a settings reply: ID, command, slot and layer, then the stored record, brought to
      // the report size. Decoding it with the functions from the ch57 namespace, chosen by the
      // pad's dialect, avoids a second decoder in the test.
      sim::Bytes reply{0x03, 0xFA, static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(layer)};
      const sim::Bytes record = pad.record(layer, slot);
      reply.insert(reply.end(), record.begin(), record.end());
      reply.resize(sim::kK884xReportSize);
      const ch57::SlotBinding binding =
          pad.fdDialect() ? ch57::DecodeSlotReplyFD(reply) : ch57::DecodeSlotReplyFE(reply);
      // Layer 1 has the bare control name and the others a suffix, as in key1 (layer 2). Change
      // rows are written the same way, so rows and state can be matched by name.
      state[layer == 1 ? control : fmt::format("{} (layer {})", control, layer)] =
          formatBinding(ch57::NeutralBinding(binding));
    }
  }
  return state;
}

TEST(K884xReadBack, EverySavedChangeReadsBackAsItsRows) {
  // Brings the short knob spelling to the one k884xState uses. The prefix knob- has five
  // characters, so knob-left becomes knob1-left; other names pass unchanged.
  auto numbered = [](const std::string& setting) {
    return setting.starts_with("knob-") ? "knob1-" + setting.substr(5) : setting;
  };
  // Up to the five strokes a macro may hold, modifier-only strokes among
  // them, media the pad takes and one it refuses, every mouse action, and
  // layers 1, 2 and the last.
  struct Case {
    std::vector<std::string> args;
    // The dialects that refuse it before writing, the pad untouched.
    std::set<bool> refusedOnFD = {};
  };
  // The set holds values of fd: {true} marks a change refused on the FD pad, {false, true} one
  // refused on both. Clearing key3 on layer 1 is a change without a difference, since that slot
  // starts out empty; the forgetting pad below treats such a case apart.
  const std::vector<Case> cases{
      {{"key", "key1", "a"}},
      {{"key", "key2", "ctrl+shift+alt+super+f24"}},
      {{"key", "key1", "b", "--layer", "2"}},
      {{"key", "key4", "z", "--layer", "15"}},
      {{"key", "knob-press", "enter"}},
      {{"key", "key1", "none"}},
      {{"key", "key3", "none"}},
      {{"key", "key2", "none", "--layer", "2"}},
      {{"macro", "key1", "a"}},
      {{"macro", "key2", "ctrl+c,ctrl+v"}},
      {{"macro", "key3", "ctrl,a"}, {true}},
      {{"macro", "key1", "a,shift"}},
      {{"macro", "key1", "a,b,c,d,e"}},
      {{"macro", "knob1-left", "shift+a,ctrl+b,alt+c,super+d,e", "--layer", "3"}},
      {{"media", "key1", "volumeup"}},
      {{"media", "key2", "play"}, {false, true}},
      {{"media", "key2", "playpause"}},
      {{"media", "knob-right", "calculator"}},
      {{"mouse", "key1", "left"}},
      {{"mouse", "key1", "right+middle"}},
      {{"mouse", "key2", "left", "--x", "-5", "--y", "3"}},
      {{"mouse", "key3", "none", "--x", "100", "--y", "-127"}},
      {{"mouse", "knob-left", "wheelup"}},
      {{"mouse", "knob-right", "wheeldown"}},
      {{"mouse", "key1", "none", "--wheel", "-7"}},
  };
  for (bool fd : {false, true}) {
    for (const Case& c : cases) {
      std::string name = fd ? "FD:" : "FE:";
      for (const std::string& arg : c.args) name += " " + arg;
      SCOPED_TRACE(name);
      Rig rig;
      sim::K884xPad pad = fd ? sim::K884xPad(0x8850, 12, 4, 11) : sim::K884xPad(0x8842, 4, 1, 0);
      // Old bindings on key1, key2 and layer 2 give the cases something to overwrite or clear, and
      // an unintended change to one of them would show up in the state.
      pad.bindStrokes(1, 1, {{0x02, 0x04}});
      pad.bindMedia(1, 2, 0x00E9);
      pad.bindStrokes(2, 1, {{0, 0x05}, {0x01, 0x06}});
      rig.sys.addDevice("1-2", pad, 1, 7);
      // Must be taken before the run, since it is both the expected state after a refusal and the
      // base for judging the printed rows.
      const padState before = k884xState(pad);
      auto ran = rig.run(c.args);
      if (c.refusedOnFD.contains(fd)) {
        EXPECT_FALSE(ran);
        EXPECT_EQ(rig.calls.applies, 0);
        EXPECT_EQ(k884xState(pad), before);
        continue;
      }
      if (!ran) {
        // Records the failure and goes on, where an ASSERT would end the test and leave the
        // remaining cases untried.
        ADD_FAILURE() << ran.error().Text();
        continue;
      }
      // Only layer 1 reads back.
      const bool layer1 = std::ranges::find(c.args, "--layer") == c.args.end();
      // A write to another layer is saved with the unverified note, since the pad's settings are
      // read back for layer 1 alone.
      const std::string saved = "Settings saved to CH57x Macropad.\n" + std::string(layer1 ? "" : kUnverified);
      if (!rig.out.str().ends_with(saved)) {
        ADD_FAILURE() << rig.out.str();
        continue;
      }
      // Holds the printed rows against the pad's state before and after the run; the empty result
      // means no objection.
      EXPECT_EQ(brokenPromises(before, shownRows(rig.out.str(), numbered), k884xState(pad)), "") << rig.out.str();

      // The same change on a pad that takes the reports and keeps its old
      // settings: never saved where the pad reads the slot back.
      Rig forgetting;
      // Starts from the same bindings as the first pad, so the state in before describes this one
      // too.
      sim::K884xPad same = fd ? sim::K884xPad(0x8850, 12, 4, 11) : sim::K884xPad(0x8842, 4, 1, 0);
      same.bindStrokes(1, 1, {{0x02, 0x04}});
      same.bindMedia(1, 2, 0x00E9);
      same.bindStrokes(2, 1, {{0, 0x05}, {0x01, 0x06}});
      same.forgetsWrites = true;
      forgetting.sys.addDevice("1-2", same, 1, 7);
      auto forgot = forgetting.run(c.args);
      const auto rows = shownRows(forgetting.out.str(), numbered);
      // A read-back cannot show a lost write in two cases: the layer is not read back, or the old
      // settings already equal the requested ones, as when key3 is cleared while empty. The run
      // then ends as saved. In the other cases the old value is found and the run must fail.
      if (!layer1 || !anyDifference(before, rows)) {
        EXPECT_TRUE(forgot && forgetting.out.str().ends_with(saved)) << forgetting.out.str();
        continue;
      }
      ASSERT_FALSE(forgot) << forgetting.out.str();
      EXPECT_EQ(ExitCode(forgot.error()), 1);
      EXPECT_TRUE(forgetting.out.str().ends_with(
          "Device state uncertain. A submitted write can still complete.\nStop. No automatic retry or rollback.\n"))
          << forgetting.out.str();
      // The error has to name the settings that still differ; the empty result means that none was
      // left out.
      EXPECT_EQ(unnamedDifferences(before, rows, forgot.error().Text(), numbered), "") << forgot.error().Text();
    }
  }
}


// An 8890 binding as the pad takes it from the reports after its
// initialisation packet: the start report names the layer, every body
// report the slot and the kind (layer × 16 + 1 keys, 2 media, 3 mouse),
// and the end report closes it.
struct taken8890 {
  int Layer = 0;
  int Slot = 0;
  // In the neutral form that formatBinding takes, so it can be compared with a printed row as
  // text.
  pad::Binding Binding;
};

std::optional<taken8890> read8890(const std::vector<sim::Bytes>& received) {
  // The shortest complete exchange has four reports: initialisation, start, one body report and
  // end. The check also keeps the fixed indexes 1 and 2 below in range.
  if (received.size() < 4) return std::nullopt;
  const sim::Bytes& start = received[1];
  const sim::Bytes& first = received[2];
  // The end report must come last and the start report must be well formed, or the list is not one
  // finished binding.
  if (shown(received.back()) != "03 aa aa" || start[1] != 0xFE || start[3] != 1 || start[4] != 1) return std::nullopt;
  taken8890 got{start[2], first[1], {}};
  // Takes the layer back out of the kind byte: 0x31 on layer 3 is 49 - 48 = 1, a key sequence. If
  // start and body disagreed on the layer, the result would be off by a multiple of 16 and end in
  // the default case.
  const int kind = first[2] - 16 * got.Layer;
  pad::Binding& b = got.Binding;
  // The bytes are unsigned; through int8_t 0xfb becomes -5 and 0x81 becomes -127.
  auto signedAt = [&](std::size_t i) { return static_cast<int>(static_cast<std::int8_t>(first[i])); };
  switch (kind) {
    case 1:
      b.Type = pad::ActionType::sequence;
      // The first body report gives the count, one report per stroke follows.
      if (received.size() != static_cast<std::size_t>(first[3]) + 4) return std::nullopt;
      // Stroke reports start at index 3 and stop short of the end report. With five strokes the
      // list has nine entries, k runs from 3 to 7, and byte 4 must count from 1 to 5. Slot and
      // kind have to repeat those of the first body report.
      for (std::size_t k = 3; k + 1 < received.size(); ++k) {
        const sim::Bytes& stroke = received[k];
        if (stroke[1] != first[1] || stroke[2] != first[2] || stroke[4] != k - 2) return std::nullopt;
        b.Strokes.push_back({stroke[5], stroke[6]});
      }
      break;
    case 2:
      b.Type = pad::ActionType::media;
      // Low byte first; << binds tighter than |, so the bytes 23 02 give 0x0223.
      b.MediaUsage = static_cast<std::uint16_t>(first[3] | first[4] << 8);
      break;
    case 3:
      b.Type = pad::ActionType::mouse;
      // The buttons are a bit mask and stay unsigned; x, y and wheel can be negative.
      b.Mouse = {first[3], signedAt(4), signedAt(5), signedAt(6)};
      break;
    default:
      return std::nullopt;
  }
  return got;
}

// An 8890 pad tells nothing back, so what it took is read from its reports
// and held against the one row of the change.
TEST(CH57ReadBack, An8890TakesWhatItsRowSays) {
  const std::vector<std::vector<std::string>> cases{
      {"key", "key1", "a"},
      {"key", "key12", "ctrl+shift+alt+super+f24", "--layer", "3"},
      {"key", "knob-press", "enter"},
      {"macro", "key2", "a,b,c,d,e"},
      {"macro", "key3", "ctrl+c,ctrl+v"},
      {"macro", "knob3-right", "a,shift", "--layer", "15"},
      {"media", "key1", "playpause"},
      {"media", "knob2-left", "volumedown"},
      {"mouse", "key1", "left"},
      {"mouse", "key4", "right+middle", "--x", "-5", "--y", "3"},
      {"mouse", "key5", "none", "--x", "100", "--y", "-127"},
      {"mouse", "knob1-left", "wheelup"},
      {"mouse", "knob1-right", "none", "--wheel", "-7"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string name;
    for (const std::string& arg : args) name += " " + arg;
    SCOPED_TRACE(name);
    Rig rig;
    sim::Ch578890Pad pad;
    pad.getReportReply = sim::Bytes{0xAA};
    rig.sys.addDevice("1-2", pad, 1, 7);
    auto ran = rig.run(args);
    ASSERT_TRUE(ran) << ran.error().Text();
    // Names stay as typed, because slotAndLayer below accepts both spellings of the first knob.
    const auto rows = shownRows(rig.out.str(), [](const std::string& s) { return s; });
    ASSERT_EQ(rows.size(), 1u) << rig.out.str();
    const auto& [setting, row] = *rows.begin();
    EXPECT_EQ(row.Before, "write-only");

    const std::optional<taken8890> taken = read8890(pad.received());
    ASSERT_TRUE(taken) << base::SpacedHex(pad.received().back());
    // A row on layer 1 has no suffix. For key12 (layer 3) the name ends at the first space, and
    // stoi reads the 3 and stops at the bracket.
    const std::size_t space = setting.find(' ');
    const int layer = space == std::string::npos ? 1 : std::stoi(setting.substr(setting.find("layer ") + 6));
    // The expected slot comes from the profile rather than from a number in the case list, so the
    // reports are checked against the same table that validate() and slotAndLayer() use.
    auto at = ch57::TwelveKeyThreeKnob(layer).slotAndLayer(setting.substr(0, space));
    ASSERT_TRUE(at) << at.error().Text();
    EXPECT_EQ(taken->Layer, at->Layer);
    EXPECT_EQ(taken->Slot, at->Slot);
    EXPECT_EQ(formatBinding(taken->Binding), row.After);
  }
}

TEST(CH57Layout, K884xLayer1CopiesToAnotherPadAndThe8890HasNoLayout) {
  Rig rig;
  sim::K884xPad from(0x8850, 3, 2, 11);
  from.bindStrokes(1, 2, {{0x03, 0x04}});
  from.bindStrokes(1, 3, {{0x00, 0x06}, {0x00, 0x19}});
  from.bindMedia(1, 16, 0xE9);
  from.bindMouse(1, 18, 0, 0x01, -10, 0, 0);
  // The target holds bindings the source lacks: key1, knob2's press, and
  // layer 2, which no K884x pad reads back.
  sim::K884xPad to(0x8850, 3, 2, 11);
  to.bindStrokes(1, 1, {{0x00, 0x05}});
  to.bindStrokes(1, 2, {{0x00, 0x05}});
  to.bindMedia(1, 20, 0xE2);
  to.bindStrokes(2, 1, {{0x00, 0x07}});
  sim::Ch578890Pad k8890;
  // The listing starts with path 1-2, so the 8890 is device 1, this pad device 2 and the target
  // device 3.
  rig.sys.addDevice("1-10", from, 1, 7);
  rig.sys.addDevice("1-11", to, 1, 8);
  rig.sys.addDevice("1-2", k8890, 1, 3);

  // The exported layout names the empty controls too, as none, because applying it to another pad
  // must clear what the source does not hold. One stroke is written as key, several as macro, and
  // a mouse line leaves out the axes that are 0.
  const std::string body =
      "key key1 none --layer 1\n"
      "key key2 ctrl+shift+a --layer 1\n"
      "macro key3 c,v --layer 1\n"
      "media knob1-left volumeup --layer 1\n"
      "key knob1-press none --layer 1\n"
      "mouse knob1-right left --x -10 --layer 1\n"
      "key knob2-left none --layer 1\n"
      "key knob2-press none --layer 1\n"
      "key knob2-right none --layer 1\n"
      "# layers 2..15 are not read back by this pad and are left out\n";
  ASSERT_TRUE(rig.run({"export", "--device", "2"}));
  EXPECT_EQ(rig.out.str(), "# tessapad layout: CH57x Macropad (514c:8850), USB path 1-10\n" + body);

  LayoutFile file;
  file.write(rig.out.str());
  // What one probe costs: up to here the pad has been asked once, by the export.
  const std::size_t read = from.received().size();
  // Applying a pad's own export finds no difference, so the run ends after its probe.
  ASSERT_TRUE(rig.run({"apply", file.path, "--device", "2"}));
  EXPECT_TRUE(rig.out.str().ends_with("No settings write sent.\n")) << rig.out.str();
  EXPECT_EQ(from.received().size(), 2 * read);  // the probe's queries alone

  // One line changed: only its reports go out.
  std::string changed = body;
  // The nine characters replaced are exactly key1 none; the rest of the line keeps its --layer.
  changed.replace(changed.find("key1 none"), 9, "key1 b");
  file.write(changed);
  ASSERT_TRUE(rig.run({"apply", file.path, "--device", "2"}));
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  key1: none -> b\nSettings saved to CH57x Macropad.\n"))
      << rig.out.str();
  // The binding's two reports, then the settings query that reads it back.
  ASSERT_EQ(from.received().size(), 3 * read + 3);
  // Three probes lie before it, so the two binding reports sit at 3 * read and 3 * read + 1, and
  // the read-back query is last.
  EXPECT_EQ(shown(from.received()[3 * read + 1]), "03 fd fe ff");
  EXPECT_EQ(from.received().back(), from.received()[1]);
  EXPECT_EQ(shown(from.record(1, 1)), "01 00 01 00 00 05");

  // The copy clears what the source does not hold; the pad then reports
  // those slots as it reports a slot that was never bound.
  file.write(body);
  // The target has had none of the writes so far. Its key1 and knob2-press are cleared because the
  // file says none for them, while its layer 2 binding, which no line of the file names, gets no
  // row.
  ASSERT_TRUE(rig.run({"apply", file.path, "--device", "3"}));
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n"
                                      "  key1: b -> none\n"
                                      "  key2: b -> ctrl+shift+a\n"
                                      "  key3: none -> c,v\n"
                                      "  knob1-left: none -> media volumeup (0x00e9)\n"
                                      "  knob1-right: none -> mouse left (x=-10, y=0, wheel=0)\n"
                                      "  knob2-press: media mute (0x00e2) -> none\n"
                                      "Settings saved to CH57x Macropad.\n"))
      << rig.out.str();
  // One for the changed line and one for the copy; the run that found no difference did not count
  // as an apply.
  EXPECT_EQ(rig.calls.applies, 2);
  EXPECT_EQ(shown(to.record(1, 1)), "");
  EXPECT_EQ(shown(to.record(1, 20)), "");
  ASSERT_TRUE(rig.run({"export", "--device", "3"}));
  EXPECT_EQ(rig.out.str(), "# tessapad layout: CH57x Macropad (514c:8850), USB path 1-11\n" + body);
  ASSERT_TRUE(rig.run({"apply", file.path, "--device", "3"}));
  EXPECT_TRUE(rig.out.str().ends_with("No settings write sent.\n")) << rig.out.str();

  auto refused = rig.run({"export", "--device", "1"});
  ASSERT_FALSE(refused);
  // Not even the header is printed: the output of export is the layout itself, so a refused export
  // leaves it empty.
  EXPECT_EQ(rig.out.str(), "");
  EXPECT_EQ(refused.error().Text(),
            "CH57x Macropad (1189:8890) at USB path 1-2 cannot read back its settings, so there is no layout to "
            "export");
}

// Only a K884x pad's reports carry a slot that does nothing; an 8890 pad
// refuses the form on the command line and on a layout's line alike, before
// anything is sent.
TEST(CH57Layout, ClearingABindingIsAK884xReportAndAn8890Refusal) {
  for (bool fd : {false, true}) {
    SCOPED_TRACE(fd ? "FD" : "FE");
    Rig rig;
    sim::K884xPad pad = fd ? sim::K884xPad(0x8850, 12, 4, 11) : sim::K884xPad(0x8842, 4, 1, 0);
    pad.bindStrokes(1, 2, {{0x02, 0x04}});
    rig.sys.addDevice("1-2", pad, 1, 7);
    ASSERT_TRUE(rig.run({"key", "key2", "none"}));
    EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  key2: shift+a -> none\nSettings saved to CH57x Macropad.\n"))
        << rig.out.str();
    // A cleared record shows as an empty text, as a slot that was never bound does.
    EXPECT_EQ(shown(pad.record(1, 2)), "");
    // The probe's two queries, the reports, then the settings query again
    // that reads the write back.
    const std::vector<std::string> fdSent{"03 fb fb fb", "03 fa 19 00 01", "03 fd 02 01", "03 fd fe ff",
                                          "03 fa 19 00 01"};
    // Clearing is an ordinary binding report with nothing but zeros behind slot and layer. The FE
    // dialect sends 03 aa aa on either side of 03 fd fe ff, where FD has that one closing report.
    const std::vector<std::string> feSent{"03 fb fb fb", "03 fa 0f 03 01", "03 fe 02 01",   "03 aa aa",
                                          "03 fd fe ff", "03 aa aa",       "03 fa 0f 03 01"};
    EXPECT_EQ(shownAll(pad.received()), fd ? fdSent : feSent);
  }

  Rig rig;
  sim::Ch578890Pad pad;
  rig.sys.addDevice("1-2", pad, 1, 7);
  const std::string refusal = "CH57x Macropad (1189:8890) cannot store a control without an action";
  // Refused from the identity alone: probes is still 0 at the end of the test.
  auto typed = rig.run({"key", "key3", "none", "--layer", "2"});
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().Text(), refusal);
  LayoutFile file;
  file.write("key key1 a\nkey key3 none --layer 2\n");
  auto applied = rig.run({"apply", file.path});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().Text(), file.path + ":2: " + refusal);
  EXPECT_EQ(rig.calls.probes, 0);
  EXPECT_EQ(rig.calls.applies, 0);
  EXPECT_TRUE(pad.received().empty());
}

// A layout longer than one session of 16 reports goes out in as many
// sessions as it takes, each of whole changes, and is read back once at
// the end; its dry run passes the same checks and sends nothing.
TEST(CH57Layout, ALongLayoutGoesOutInSessionsOfAtMostSixteenReports) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);  // FE: four reports a binding
  rig.sys.addDevice("1-2", pad, 1, 7);
  // Six bindings at four reports each are 24. Four of them fill the first session with exactly 16
  // reports, and the other two go into the second.
  LayoutFile file(
      "key key1 a\nkey key2 b\nkey key3 c\nkey key4 d\nmedia knob1-left mute\nmouse knob1-press left\n");
  const std::string rows =
      "Changes:\n"
      "  key1: none -> a\n"
      "  key2: none -> b\n"
      "  key3: none -> c\n"
      "  key4: none -> d\n"
      "  knob1-left: none -> media mute (0x00e2)\n"
      "  knob1-press: none -> mouse left (x=0, y=0, wheel=0)\n";
  ASSERT_TRUE(rig.run({"apply", file.path, "--dry-run"})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with(rows + "Dry run: nothing written.\n")) << rig.out.str();
  const std::size_t probe = pad.received().size();
  // A dry run still probes, since the rows need the values the pad holds now; those two queries
  // are what it sends.
  ASSERT_EQ(probe, 2u);

  ASSERT_TRUE(rig.run({"apply", file.path})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with(rows + "Settings saved to CH57x Macropad.\n")) << rig.out.str();
  // The probe, 24 reports, then one settings query.
  ASSERT_EQ(pad.received().size(), 2 * probe + 24 + 1);
  EXPECT_EQ(pad.received().back(), pad.received()[1]);
  // Two sessions but one apply: the split into sessions happens below the call that is counted.
  EXPECT_EQ(rig.calls.applies, 1);
  // The repeat finds no difference, which shows that the bindings of both sessions arrived.
  ASSERT_TRUE(rig.run({"apply", file.path})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with("No settings write sent.\n")) << rig.out.str();
}

// A failure in a later session leaves the pad uncertain and says how many
// reports it took.
TEST(CH57Layout, AFailureInALaterSessionSaysHowFarItCame) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);
  // The probe's two queries, the first session's 16 reports, then the
  // second report of the second session.
  pad.stallOutAt = 2 + 16 + 2;
  rig.sys.addDevice("1-2", pad, 1, 7);
  // Five bindings make 20 reports, 16 and then 4, so the stalled report belongs to the fifth
  // binding.
  LayoutFile file("key key1 a\nkey key2 b\nkey key3 c\nkey key4 d\nmedia knob1-left mute\n");
  auto ran = rig.run({"apply", file.path});
  ASSERT_FALSE(ran);
  // 17 is the first session's 16 reports and one of the second; the report that stalled is not
  // counted. The error text below counts within its session instead.
  EXPECT_TRUE(rig.out.str().ends_with("Device state uncertain. A submitted write can still complete.\n"
                                      "Stop. No automatic retry or rollback.\n"
                                      "Reports written before the failure: 17.\n"))
      << rig.out.str();
  EXPECT_TRUE(ran.error().Text().starts_with("session 2: write report 2: ")) << ran.error().Text();
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// An 8890 pad takes a long layout in sessions too, each its own claim of
// interface 1 with the initialisation packet; nothing reads it back.
TEST(CH57Layout, An8890TakesALongLayoutInSessions) {
  Rig rig;
  sim::Ch578890Pad pad;
  pad.getReportReply = sim::Bytes{0xAA};
  sim::FakeUsbDevice& device = rig.sys.addDevice("1-2", pad, 1, 7);
  // Eight reports each: the start, the count, five strokes, the end.
  LayoutFile file("macro key1 a,b,c,d,e\nmacro key2 a,b,c,d,e\nmacro key3 a,b,c,d,e\n");
  ASSERT_TRUE(rig.run({"apply", file.path, "--dry-run"})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with("Dry run: nothing written.\n")) << rig.out.str();
  // Unlike the K884x pad, this one receives no report from the probe of a dry run.
  EXPECT_TRUE(pad.received().empty());
  ASSERT_TRUE(rig.run({"apply", file.path})) << rig.err.str();
  EXPECT_TRUE(rig.out.str().ends_with("Settings saved to CH57x Macropad.\n" + std::string(kUnverified)))
      << rig.out.str();
  // Two macros fill a session of 16 reports, so the third needs a second claim.
  EXPECT_EQ(std::ranges::count(device.Calls, std::string("claim 1")), 2);
  // Two initialisation packets and 24 reports.
  EXPECT_EQ(pad.received().size(), 26u);
  // Index 0 is the first initialisation packet and 1 to 16 are the reports behind it, so the
  // second session opens at 17.
  EXPECT_EQ(pad.received()[17], sim::Bytes(64, 0));
}

// On a pad whose keys and knobs only its probe tells, every line naming a
// control it lacks is refused with its line, and nothing is written.
TEST(CH57Layout, EveryLineNamingAMissingControlIsRefusedWithItsLine) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);
  rig.sys.addDevice("1-2", pad, 1, 7);
  LayoutFile file("key key5 a\nkey key2 b\nmedia knob2-left mute\n");
  auto ran = rig.run({"apply", file.path});
  ASSERT_FALSE(ran);
  const std::string p = "CH57x Macropad (514c:8842)";
  // The refusals are gathered and joined by a line break, so one run tells about both lines rather
  // than stopping at the first.
  EXPECT_EQ(ran.error().Text(), file.path + ":1: " + p + " has 4 keys; key5 is not available\n" + file.path + ":3: " +
                                    p + " has 1 knob(s); knob2-left is not available");
  EXPECT_EQ(ExitCode(ran.error()), 1);
  EXPECT_EQ(rig.out.str(), kHeader);
  EXPECT_EQ(pad.received().size(), 2u);  // the probe's queries alone
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// A read-back that does not come whole leaves the pad uncertain: the
// reports went out, and nothing proved them.
TEST(CH57Write, AK884xReadBackThatFailsIsUncertain) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);
  rig.sys.addDevice("1-2", pad, 1, 7);
  // Set in the hook and not earlier, so that the probe still reads the settings in full and the
  // failure falls on the read-back.
  rig.calls.beforeWrite = [&] { pad.settingsReplyLimit = 3; };  // the pad falls silent after three slots
  auto ran = rig.run({"key", "key1", "f13"});
  ASSERT_FALSE(ran);
  // Three replies arrive and the fourth does not. The error names the read-back, since the reports
  // themselves went out without one.
  EXPECT_EQ(ran.error().Text(), "read back the settings: read 0xFA report 4: connection timed out");
  EXPECT_TRUE(rig.out.str().ends_with("Device state uncertain. A submitted write can still complete.\n"
                                      "Stop. No automatic retry or rollback.\n"))
      << rig.out.str();
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

// A pad that takes the reports and keeps its old settings is never saved:
// the read-back names what it holds.
TEST(CH57Write, AK884xPadThatForgetsIsNeverSaved) {
  Rig rig;
  sim::K884xPad pad(0x8842, 4, 1, 0);
  pad.bindStrokes(1, 1, {{0x02, 0x04}});
  // The reports are accepted without an error, so the read-back is the one sign that nothing was
  // stored.
  pad.forgetsWrites = true;
  rig.sys.addDevice("1-2", pad, 1, 7);
  auto ran = rig.run({"key", "key1", "f13"});
  ASSERT_FALSE(ran);
  // The first line is the general finding; the control that differs follows with the value found
  // and the value asked for.
  EXPECT_EQ(ran.error().Text(),
            "the pad reads back other settings than were written; no retry or rollback\n"
            "key1: the pad holds shift+a, not f13");
  EXPECT_TRUE(rig.out.str().ends_with("Changes:\n  key1: shift+a -> f13\n"
                                      "Device state uncertain. A submitted write can still complete.\n"
                                      "Stop. No automatic retry or rollback.\n"))
      << rig.out.str();
  EXPECT_EQ(ExitCode(ran.error()), 1);
}

}  // namespace
}  // namespace cli

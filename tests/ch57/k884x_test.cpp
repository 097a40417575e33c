/*
 * Tests the K884x path from single hidraw calls up to a complete probe and write. The first tests
 * put usb::RealSystem on a ScriptedKernel, which returns chosen results and counts calls; the next
 * feed hand-built replies to the two slot decoders; the rest run probe and the write functions
 * against a simulated pad behind FakeUsbSystem. There K884xRig discovers the pad first, and the
 * candidate it finds goes with each later probe or write. What was sent is checked in the pad's
 * received(), and findings come back in a ProbeResult, which keeps what was read even when the
 * probe fails.
 */
#include "ch57/k884x.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ch57/encode.h"
#include "ch57/probe.h"
#include "ch57/profile.h"
#include "outcome.h"
#include "sim/usb/forwarding_system.h"
#include "usb/real_system.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/usb/scripted_kernel.h"

namespace ch57 {
namespace {

using sim::Bytes;
using sim::KernelCall;

// ---- the real system's hidraw checks over a scripted kernel ----

using sim::ScriptedKernel;

TEST(HidrawWriteGuard, OnlyA65ByteReport3AndInterruptedWritesGoAgain) {
  struct Case {
    const char* name;
    Bytes report;
    bool allowed;
  };
  // The one accepted form: 65 bytes in all, the first being report id 3. The other cases each
  // break the length or the id.
  Bytes good(65, 0);
  good[0] = 3;
  Bytes id2 = good;
  id2[0] = 2;
  const Case cases[] = {
      {"report 3", good, true},
      {"64 bytes", Bytes(good.begin(), good.end() - 1), false},
      {"66 bytes", [&] { Bytes b = good; b.push_back(0); return b; }(), false},
      {"report 2", id2, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKernel kernel;
    usb::RealSystem real(kernel);
    auto got = real.WriteReport(4, kK884xReport, c.report);
    if (c.allowed) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, 65);
      EXPECT_EQ(kernel.writes, 1);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "refused hidraw write outside 65-byte report ID 3");
      // No write may have reached the kernel; a refusal that came after the call would leave 1
      // here.
      EXPECT_EQ(kernel.writes, 0);
    }
  }

  // Two interrupted attempts and the one that succeeds make three writes. The caller sees a plain
  // success.
  ScriptedKernel interrupted;
  interrupted.writeErrnos = {EINTR, EINTR};
  usb::RealSystem again(interrupted);
  ASSERT_TRUE(again.WriteReport(4, kK884xReport, good).has_value());
  EXPECT_EQ(interrupted.writes, 3);

  // An error other than EINTR is handed back after a single attempt, with its errno kept, so that
  // a report is not sent again after a real failure.
  ScriptedKernel failing;
  failing.writeErrnos = {EIO};
  usb::RealSystem failingSystem(failing);
  auto failed = failingSystem.WriteReport(4, kK884xReport, good);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().SysCode(), EIO);
  EXPECT_EQ(failing.writes, 1);
}

TEST(HidrawReadGuard, RefusesBadArgumentsBeforePolling) {
  struct Case {
    const char* name;
    int fd;
    std::size_t size;
    int timeout;
  };
  // The buffer has to be exactly one report long, and the timeout positive: poll treats a negative
  // timeout as waiting without end, and zero as not waiting.
  const Case cases[] = {
      {"negative descriptor", -1, 65, 1000},
      {"64-byte buffer", 3, 64, 1000},
      {"66-byte buffer", 3, 66, 1000},
      {"zero timeout", 3, 65, 0},
      {"negative timeout", 3, 65, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKernel kernel;
    usb::RealSystem real(kernel);
    std::vector<std::uint8_t> buffer(c.size);
    auto got = real.ReadReport(c.fd, kK884xReport, buffer, c.timeout);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "invalid hidraw read buffer or timeout");
    // An empty list shows that the arguments were rejected before the first poll.
    EXPECT_TRUE(kernel.pollTimeouts.empty());
  }
}

TEST(HidrawReadGuard, PollAndReadOutcomes) {
  struct Case {
    const char* name;
    std::vector<int> polls;
    int pollErrno;
    std::vector<int> readErrnos;
    int wantErrno;  // 0: a 65-byte report
    int wantReads;
  };
  // A poll result of 1 means ready, 0 a timeout and -1 a failure with pollErrno. Silence comes
  // back as ETIMEDOUT without any read. EINTR starts a poll or a read again, while EBADF and
  // ENODEV end the call at once.
  const Case cases[] = {
      {"ready at once", {1}, 0, {}, 0, 1},
      {"interrupted polls start over with the full timeout", {-1, -1, 1}, EINTR, {}, 0, 1},
      {"interrupted read goes again", {1}, 0, {EINTR, EINTR}, 0, 3},
      {"silence", {0}, 0, {}, ETIMEDOUT, 0},
      {"interrupted, then silence", {-1, 0}, EINTR, {}, ETIMEDOUT, 0},
      {"poll fails", {-1}, EBADF, {}, EBADF, 0},
      {"unplugged during read", {1}, 0, {ENODEV}, ENODEV, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKernel kernel;
    kernel.pollResults = c.polls;
    kernel.pollErrno = c.pollErrno;
    kernel.readErrnos = c.readErrnos;
    usb::RealSystem real(kernel);
    std::vector<std::uint8_t> buffer(65);
    auto got = real.ReadReport(3, kK884xReport, buffer, 1000);
    if (c.wantErrno == 0) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, 65);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().SysCode(), c.wantErrno);
    }
    // One entry per poll, each with the full 1000: two interruptions before the report give three
    // entries. The timeout therefore bounds a single poll and not the whole call.
    EXPECT_EQ(kernel.pollTimeouts, std::vector<int>(c.polls.size(), 1000));
    EXPECT_EQ(kernel.reads, c.wantReads);
  }
}

// ---- slot decoding ----

Bytes slotReply(std::uint8_t slot, std::uint8_t type, std::vector<std::pair<std::size_t, std::uint8_t>> bytes) {
  // The header that both dialects share: report id 3, command 0xFA, slot, layer 1 and action type.
  // The remaining bytes stay zero unless a case sets them.
  Bytes r(65, 0);
  r[0] = 3;
  r[1] = 0xFA;
  r[2] = slot;
  r[3] = 1;
  r[4] = type;
  // Each pair is an offset and its value. The offset must be below 65, because the subscript is
  // not checked.
  for (auto [at, value] : bytes) r[at] = value;
  return r;
}

TEST(DecodeSlot, Strokes) {
  struct Case {
    const char* name;
    bool fdDialect;
    Bytes reply;
    std::vector<Stroke> want;
  };
  // FD entries sit at bytes 9, 12, 15 and so on. Codes 0xF1 to 0xF8 each add a modifier bit until
  // a usage closes the stroke, so f1, f2, 04 give {0x03, 0x04}; a bit that is already held starts
  // a new stroke. The count is no reliable bound: with 200, decoding must still stop at the end of
  // the report, whose last entry is at byte 63. In FE the count is in byte 10 and the pairs start
  // at 11, and count 0 with a modifier set is a lone modifier.
  const Case cases[] = {
      {"FD modifiers gather before their usage", true, slotReply(2, 1, {{6, 3}, {9, 0xF1}, {12, 0xF2}, {15, 0x04}}),
       {{0x03, 0x04}}},
      {"FD repeated modifier starts a new stroke", true, slotReply(2, 1, {{6, 2}, {9, 0xF1}, {12, 0xF1}}),
       {{0x01, 0}, {0x01, 0}}},
      {"FD plain usages", true, slotReply(2, 1, {{6, 2}, {9, 0x04}, {12, 0x05}}), {{0, 0x04}, {0, 0x05}}},
      {"FD trailing modifier", true, slotReply(2, 5, {{6, 2}, {9, 0x04}, {12, 0xF8}}), {{0, 0x04}, {0x80, 0}}},
      {"FD skips 0, 0xF0 and 0xF9", true,
       slotReply(2, 1, {{6, 5}, {9, 0x00}, {12, 0xF0}, {15, 0xF9}, {18, 0xF3}, {21, 0x06}}), {{0x04, 0x06}}},
      {"FD count beyond the report", true, slotReply(2, 1, {{6, 200}, {9, 0x04}, {63, 0x05}}),
       {{0, 0x04}, {0, 0x05}}},
      {"FE lone modifier", false, slotReply(1, 1, {{10, 0}, {11, 0x02}, {12, 0}}), {{0x02, 0}}},
      {"FE pairs", false, slotReply(1, 1, {{10, 2}, {11, 0x03}, {12, 0x04}, {13, 0}, {14, 0x05}}),
       {{0x03, 0x04}, {0, 0x05}}},
      {"FE empty pairs are dropped", false, slotReply(1, 1, {{10, 3}, {11, 0x01}, {12, 0x04}, {16, 0x06}}),
       {{0x01, 0x04}, {0, 0x06}}},
      {"FE no count, no strokes", false, slotReply(1, 1, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotBinding b = c.fdDialect ? DecodeSlotReplyFD(c.reply) : DecodeSlotReplyFE(c.reply);
    // Slot and action type are compared with the reply's own bytes, so the header has to survive
    // whatever the payload holds.
    EXPECT_EQ(b.Slot, c.reply[2]);
    EXPECT_EQ(b.Layer, 1);
    EXPECT_EQ(b.ActionType, c.reply[4]);
    EXPECT_EQ(b.Strokes, c.want);
  }
}

TEST(DecodeSlot, MediaMouseAndUnknownKinds) {
  struct Case {
    const char* name;
    bool fdDialect;
    Bytes reply;
    std::uint16_t media;
    MouseEvent mouse;
  };
  // FE reads media from bytes 11 and 12, FD from 9 and 12, low byte first. The mouse action is
  // worked out from the values: FE code 5 is a drag when a button is set, and FD bytes with
  // movement alone make a move. In FD byte 9 the code 0xF3 turns into modifier 4, while a plain
  // 0x02 is kept as it is. Type 7 is unknown, so its bytes are ignored.
  const Case cases[] = {
      {"FE media", false, slotReply(3, 2, {{11, 0x23}, {12, 0x02}}), 0x223, {}},
      {"FD media", true, slotReply(3, 2, {{6, 2}, {9, 0xE9}, {12, 0x00}}), 0xE9, {}},
      {"FE drag", false, slotReply(4, 3, {{10, 5}, {11, 0x01}, {12, 0x01}, {13, 0xF6}}), 0,
       {"drag", 1, -10, 0, 0, 1}},
      {"FE click", false, slotReply(4, 3, {{10, 1}, {12, 0x02}}), 0, {"click", 2, 0, 0, 0, 0}},
      {"FD wheel down with a modifier code", true,
       slotReply(4, 3, {{5, 1}, {6, 4}, {9, 0xF3}, {21, 0xFF}}), 0, {"wheel", 0, 0, 0, -1, 4}},
      {"FD move", true, slotReply(4, 3, {{15, 0x80}, {18, 0x7F}}), 0, {"move", 0, -128, 127, 0, 0}},
      {"FD plain modifier value stays", true, slotReply(4, 3, {{9, 0x02}, {12, 1}}), 0, {"click", 1, 0, 0, 0, 2}},
      {"mouse with nothing set", false, slotReply(4, 3, {}), 0, {"", 0, 0, 0, 0, 0}},
      {"unknown kind carries no payload", false, slotReply(5, 7, {{10, 1}, {11, 1}, {12, 4}}), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotBinding b = c.fdDialect ? DecodeSlotReplyFD(c.reply) : DecodeSlotReplyFE(c.reply);
    EXPECT_EQ(b.MediaUsage, c.media);
    EXPECT_EQ(b.Mouse, c.mouse);
    EXPECT_TRUE(b.Strokes.empty());
  }
}

// ---- the probe and the write against simulated pads ----

// One K884x pad at 1-4 (bus 1, device 3), discovered through the fake
// sysfs, with the package's guards between the tool and the pad. bend
// changes the pad before the host enumerates it.
struct K884xRig {
  sim::FakeUsbSystem sys;
  // The fake system talks to this very object, which is how received() can show what a probe or a
  // write sent.
  sim::K884xPad pad;
  sim::FakeUsbDevice* dev = nullptr;
  DiscoveredCandidate candidate;

  K884xRig(std::uint16_t pid, int keys, int knobs, int kind,
           const std::function<void(sim::K884xPad&)>& bend = nullptr)
      : pad(pid, keys, knobs, kind) {
    if (bend) bend(pad);
    dev = &sys.addDevice("1-4", pad, 1, 3);
    auto found = discover(sys, sim::kSysfsRoot);
    // A constructor cannot use the fatal ASSERT macros, which return from the function. The check
    // is therefore non-fatal, and the next line guards against taking the front of an empty list.
    EXPECT_TRUE(found.has_value() && found->size() == 1);
    if (found && !found->empty()) candidate = found->front();
  }

  base::Result<> runProbe(ProbeResult& result, const std::string& root = sim::kDeviceRoot) {
    // The candidate is input and must be in place before the call; the probe writes its findings
    // into the same object.
    result.Candidate = candidate;
    return probe(sys, sim::kSysfsRoot, root, result);
  }

  base::Partial<ApplyCount> runApply(const std::vector<Report>& reports) {
    return holdAndApply(sys, sim::kSysfsRoot, sim::kDeviceRoot, reports, candidate);
  }

  std::string hidrawNode() const { return "/dev/" + dev->Hidraw.at(0); }
};

// Needs n to be at most the size of b, since the end iterator is computed without a check.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

TEST(K884x, ProbeReadsLayoutAndEverySlot) {
  struct Case {
    const char* name;
    std::uint16_t pid;
    int keys, knobs, kind;
    Bytes settingsQuery;
    std::size_t replies;
  };
  // Both kinds get the same layout query, but the settings query and the number of slot replies
  // differ: 24 for kind 0 and 25 for kind 11.
  const Case cases[] = {
      {"kind 0", 0x8842, 3, 1, 0, {3, 0xFA, 0x0F, 0x03, 0x01}, 24},
      {"kind 11", 0x8850, 12, 4, 11, {3, 0xFA, 0x19, 0x00, 0x01}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two arguments are layer and slot. Slots 16 and 17 belong to a knob, so they are
    // bound on both pads however many keys these have.
    K884xRig rig(c.pid, c.keys, c.knobs, c.kind, [](sim::K884xPad& p) {
      p.bindStrokes(1, 1, {{0x01, 0x04}});
      p.bindMedia(1, 16, 0xE9);
      p.bindMouse(1, 17, 0, 0, 0, 0, -1);
    });

    ProbeResult result;
    ASSERT_TRUE(rig.runProbe(result).has_value());
    EXPECT_EQ(pad::StatusWord(result.Status), "raw-report-only");
    EXPECT_EQ(result.Descriptor, sim::ch57VendorReportDescriptor());
    EXPECT_EQ(result.DescriptorLength, 36);
    EXPECT_EQ(result.InputLength, 65);
    EXPECT_EQ(head(result.Input, 5), (Bytes{3, 0xFB, static_cast<std::uint8_t>(c.keys),
                                            static_cast<std::uint8_t>(c.knobs), static_cast<std::uint8_t>(c.kind)}));
    ASSERT_NE(result.Layout, nullptr);
    EXPECT_EQ(result.Layout->Keys, c.keys);
    EXPECT_EQ(result.Layout->Knobs, c.knobs);
    EXPECT_EQ(result.Layout->Kind, c.kind);
    EXPECT_TRUE(result.Layout->HasBindings);
    EXPECT_EQ(result.Layout->Bindings.size(), c.replies);
    // Bindings is looked up by the pad's slot number, which starts at 1, and not by position.
    EXPECT_EQ(result.Layout->Bindings[1].Strokes, (std::vector<Stroke>{{0x01, 0x04}}));
    EXPECT_EQ(result.Layout->Bindings[16].MediaUsage, 0xE9);
    EXPECT_EQ(result.Layout->Bindings[17].Mouse, (MouseEvent{"wheel", 0, 0, 0, -1, 0}));
    // A slot with nothing bound still has its entry, with action type 0.
    EXPECT_EQ(result.Layout->Bindings[2].ActionType, 0);

    // Two reports are enough for the whole probe: the layout query, and one settings query that
    // brings the replies for the slots.
    ASSERT_EQ(rig.pad.received().size(), 2u);
    EXPECT_EQ(head(rig.pad.received()[0], 4), (Bytes{3, 0xFB, 0xFB, 0xFB}));
    EXPECT_EQ(head(rig.pad.received()[1], 5), c.settingsQuery);
    // The probe has to read every reply it asked for; one left waiting could be taken for the
    // answer to a later query.
    EXPECT_FALSE(rig.pad.replyPending());
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(K884x, ProbeOutcomesOfTheExchange) {
  // Starts like a proper layout reply but is one byte short, so its length is the reason for the
  // refusal.
  Bytes layout64(64, 0);
  layout64[0] = 3;
  layout64[1] = 0xFB;
  layout64[2] = 3;
  auto layoutOf = [](std::uint8_t id, std::uint8_t command, std::uint8_t keys, std::uint8_t knobs) {
    Bytes r(65, 0);
    r[0] = id;
    r[1] = command;
    r[2] = keys;
    r[3] = knobs;
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(sim::K884xPad&)> bend;
    std::vector<std::pair<KernelCall, int>> failures;  // nth call fails with EIO
    const char* error;
    const char* status;
    int inputLength;
    bool layout;
  };
  // No answer at all to the settings query is accepted: the layout stands, without bindings. Once
  // one slot has been answered, silence is an error, and the text names the slot that is missing.
  // A key count outside 1 to 12 or more than 4 knobs is refused. The second Poll is the wait for
  // the first slot, since the first Poll belongs to the layout reply.
  const Case cases[] = {
      {"silent layout", [](auto& p) { p.silentLayout = true; }, {}, "read 0xFB layout reply: connection timed out",
       "get-report-failed", 0, false},
      {"64-byte layout reply", [&](auto& p) { p.layoutReply = layout64; }, {}, "invalid 0xFB layout reply",
       "invalid-report", 64, false},
      {"layout reply of report 2", [&](auto& p) { p.layoutReply = layoutOf(2, 0xFB, 3, 1); }, {},
       "invalid 0xFB layout reply", "invalid-report", 65, false},
      {"0xFA answer to the layout query", [&](auto& p) { p.layoutReply = layoutOf(3, 0xFA, 3, 1); }, {},
       "invalid 0xFB layout reply", "invalid-report", 65, false},
      {"no keys", [](auto& p) { p.keys = 0; }, {}, "unsupported 0xFB layout (0 keys, 1 knobs)", "invalid-report", 65,
       false},
      {"13 keys", [](auto& p) { p.keys = 13; }, {}, "unsupported 0xFB layout (13 keys, 1 knobs)", "invalid-report",
       65, false},
      {"5 knobs", [](auto& p) { p.knobs = 5; }, {}, "unsupported 0xFB layout (3 keys, 5 knobs)", "invalid-report", 65,
       false},
      {"settings unanswered", [](auto& p) { p.settingsReplyLimit = 0; }, {}, "", "raw-report-only", 65, true},
      {"silence after the first slot", [](auto& p) { p.settingsReplyLimit = 1; }, {},
       "read 0xFA report 2: connection timed out", "get-report-failed", 65, false},
      {"slot reply of another command", [&](auto& p) { p.slotReplyOverride[5] = layoutOf(3, 0xFB, 3, 1); }, {},
       "invalid 0xFA report 5", "invalid-report", 65, false},
      {"short slot reply", [&](auto& p) { p.slotReplyOverride[24] = Bytes{3, 0xFA, 24}; }, {},
       "invalid 0xFA report 24", "invalid-report", 65, false},
      {"layout query fails", nullptr, {{KernelCall::Write, 1}}, "write 0xFB layout query: input/output error",
       "get-report-failed", 0, false},
      {"settings query fails", nullptr, {{KernelCall::Write, 2}}, "write 0xFA settings query: input/output error",
       "get-report-failed", 65, false},
      {"first slot read fails", nullptr, {{KernelCall::Poll, 2}}, "read 0xFA report 1: input/output error",
       "get-report-failed", 65, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K884xRig rig(0x8842, 3, 1, 0, c.bend);
    for (auto [kind, nth] : c.failures) rig.sys.failCall(kind, nth, EIO);

    ProbeResult result;
    auto got = rig.runProbe(result);
    expectOutcome(base::ErrorOf(got), c.error);
    EXPECT_EQ(pad::StatusWord(result.Status), c.status);
    // The input is the layout reply. It stays at 65 bytes when a later slot fails, and is 0 when
    // no layout reply came.
    EXPECT_EQ(result.InputLength, c.inputLength);
    EXPECT_EQ(static_cast<int>(result.Input.size()), c.inputLength);
    // The descriptor is read before the exchange, so it is present in each case, even when the
    // first write fails.
    EXPECT_EQ(result.DescriptorLength, 36);
    if (c.layout) {
      ASSERT_NE(result.Layout, nullptr);
      EXPECT_EQ(result.Layout->Keys, 3);
      EXPECT_FALSE(result.Layout->HasBindings);
      EXPECT_TRUE(result.Layout->Bindings.empty());
    } else {
      EXPECT_EQ(result.Layout, nullptr);
    }
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(K884x, ProbeRefusesAPadWithAnotherReportDescriptor) {
  Bytes other = sim::ch57VendorReportDescriptor();
  other[19] = 0x3F;  // 63 input bytes
  K884xRig rig(0x8842, 3, 1, 0, [&](sim::K884xPad& p) { p.interfaces[0].reportDescriptor = other; });
  ProbeResult result;
  auto got = rig.runProbe(result);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "interface 0 report descriptor differs from expected layout");
  EXPECT_EQ(pad::StatusWord(result.Status), "report-descriptor-failed");
  EXPECT_EQ(result.Descriptor, other);
  EXPECT_EQ(result.DescriptorLength, 36);
  // The descriptor check comes before any report is sent, so a pad that fails it has received
  // nothing.
  EXPECT_TRUE(rig.pad.received().empty());
}

TEST(K884x, ProbeRefusesASwappedNodeAndLooksForNodesUnderTheRootGiven) {
  K884xRig rig(0x8842, 3, 1, 0);
  const std::string node = rig.hidrawNode();
  // Gives the node a new inode just as it is about to be opened, after the probe has looked at it.
  // The probe can notice this only by comparing the opened node with what it saw before.
  rig.sys.beforeCall = [&](sim::Op op, const std::string& path) {
    if (op == sim::Op::Open && path == node) rig.sys.renewInode(node);
  };
  ProbeResult result;
  auto swapped = rig.runProbe(result);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().Text(), "opened hidraw node identity changed");
  EXPECT_EQ(pad::StatusWord(result.Status), "refused");
  // Without the hook the second probe can fail only because of the root it is given.
  rig.sys.beforeCall = nullptr;

  // Any root but /dev/bus/usb holds its hidraw nodes itself.
  auto elsewhere = rig.runProbe(result, "/srv/usb");
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().Text(), "lstat /srv/usb/" + rig.dev->Hidraw.at(0) + ": no such file or directory");
  EXPECT_TRUE(rig.pad.received().empty());
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

TEST(K884x, ACloseFailureTurnsSuccessIntoCloseFailed) {
  K884xRig rig(0x8842, 3, 1, 0);
  rig.sys.failOp(sim::Op::Close, rig.hidrawNode(), EIO);
  ProbeResult result;
  auto got = rig.runProbe(result);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "close: input/output error");
  EXPECT_EQ(pad::StatusWord(result.Status), "close-failed");
  // The exchange had already succeeded, so the layout stays in the result although the probe
  // reports a failure.
  ASSERT_NE(result.Layout, nullptr);
}

// A write followed by a probe shows the binding the pad now holds, in both
// report dialects.
TEST(K884x, WrittenBindingsReadBack) {
  struct Case {
    const char* name;
    std::uint16_t pid;
    int keys, knobs, kind;
    std::function<base::Result<Reports>(const Profile&)> encode;
    std::uint8_t slot;
    SlotBinding want;
  };
  auto key = [](const Profile& p) { return EncodeKeyboard(p, "key2", {{0x03, 0x04}}); };
  // The stroke that holds shift alone comes last on purpose: in the FD dialect it would be merged
  // into any stroke after it, and the encoder refuses that.
  auto macro = [](const Profile& p) { return EncodeKeyboard(p, "key3", {{0x01, 0x06}, {0, 0x19}, {0x02, 0}}); };
  auto media = [](const Profile& p) { return EncodeMedia(p, "knob-press", 0x223); };
  auto wheelDown = [](const Profile& p) { return EncodeMouse(p, "knob-left", {"wheel-down", 0, 0, 0, 0, 0}); };
  auto drag = [](const Profile& p) { return EncodeMouse(p, "knob4-right", {"drag", 1, -10, 5, 0, 2}); };
  // The expected binding lists slot, layer, action type, strokes, media usage and mouse event. A
  // wheel-down is read back as "wheel" with delta -1, because the report carries the delta and not
  // the direction's name.
  const Case cases[] = {
      {"FE keyboard", 0x8842, 3, 1, 0, key, 2, {2, 1, 1, {{0x03, 0x04}}, 0, {}}},
      {"FD keyboard", 0x8850, 12, 4, 11, key, 2, {2, 1, 1, {{0x03, 0x04}}, 0, {}}},
      {"FE macro", 0x8842, 3, 1, 0, macro, 3, {3, 1, 1, {{0x01, 0x06}, {0, 0x19}, {0x02, 0}}, 0, {}}},
      {"FD macro", 0x8850, 12, 4, 11, macro, 3, {3, 1, 1, {{0x01, 0x06}, {0, 0x19}, {0x02, 0}}, 0, {}}},
      {"FE media", 0x8842, 3, 1, 0, media, 17, {17, 1, 2, {}, 0x223, {}}},
      {"FD media", 0x8850, 12, 4, 11, media, 17, {17, 1, 2, {}, 0x223, {}}},
      {"FE wheel down", 0x8842, 3, 1, 0, wheelDown, 16, {16, 1, 3, {}, 0, {"wheel", 0, 0, 0, -1, 0}}},
      {"FD drag with shift", 0x8850, 12, 4, 11, drag, 15, {15, 1, 3, {}, 0, {"drag", 1, -10, 5, 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K884xRig rig(c.pid, c.keys, c.knobs, c.kind);
    Profile profile = K884xProfile(c.pid, c.kind, 1);
    // The encoders check the vendor id of the profile, so it is set to the one the pad was
    // discovered with.
    profile.VID = rig.candidate.VID;
    auto reports = c.encode(profile);
    ASSERT_TRUE(reports.has_value()) << reports.error().Text();

    auto wrote = rig.runApply(*reports);
    ASSERT_FALSE(wrote.err) << wrote.err->Text();
    EXPECT_TRUE(wrote.value.Attempted);
    EXPECT_EQ(wrote.value.Written, static_cast<int>(reports->size()));
    ASSERT_EQ(rig.pad.received().size(), reports->size());
    for (std::size_t i = 0; i < reports->size(); ++i) {
      Bytes sent = rig.pad.received()[i];
      ASSERT_EQ(sent.size(), 65u);
      // An encoded report is 64 bytes including its id, while a hidraw write is 65. The write adds
      // one zero byte at the end, which the next line checks.
      EXPECT_EQ(head(sent, 64), Bytes((*reports)[i].begin(), (*reports)[i].end()));
      EXPECT_EQ(sent[64], 0);
    }

    ProbeResult result;
    ASSERT_TRUE(rig.runProbe(result).has_value());
    ASSERT_NE(result.Layout, nullptr);
    EXPECT_EQ(result.Layout->Bindings[c.slot], c.want);
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(K884x, LEDModeReachesThePad) {
  K884xRig rig(0x8850, 12, 4, 11);
  auto reports = EncodeLED(K884xProfile(0x8850, 11, 1), 4);
  ASSERT_TRUE(reports.has_value());
  auto wrote = rig.runApply(*reports);
  ASSERT_FALSE(wrote.err);
  // The mode is read from the simulated pad itself, so this shows that the reports were understood
  // and not merely delivered.
  EXPECT_EQ(rig.pad.ledMode(), 4);
}

TEST(K884x, WriteFailuresStopAtTheFirstAndCountWhatWentOut) {
  K884xRig rig(0x8842, 3, 1, 0);
  auto reports = EncodeKeyboard(K884xProfile(0x8842, 0, 1), "key1", {{0, 0x04}});
  ASSERT_TRUE(reports.has_value());
  ASSERT_EQ(reports->size(), 4u);

  // The second of four writes fails. Written is then 1, and the two Write calls show that the
  // failed report was neither sent again nor followed by the others.
  rig.sys.failCall(KernelCall::Write, 2, EIO);
  auto eio = rig.runApply(*reports);
  ASSERT_TRUE(eio.err.has_value());
  EXPECT_EQ(eio.err->Text(), "write report 2: input/output error");
  EXPECT_TRUE(eio.value.Attempted);
  EXPECT_EQ(eio.value.Written, 1);
  EXPECT_EQ(rig.pad.received().size(), 1u);
  EXPECT_EQ(rig.sys.calls(KernelCall::Write), 2);

  // A node that takes one byte fewer of every report than it was handed.
  struct shortWriting final : sim::ForwardingSystem {
    using ForwardingSystem::ForwardingSystem;
    // Claims 64 bytes for a report of 65 and passes nothing on to the pad.
    base::Result<int> WriteReport(int, const usb::ReportShape&, std::span<const std::uint8_t>) override { return 64; }
  } shortWrites(rig.sys);
  auto cut = holdAndApply(shortWrites, sim::kSysfsRoot, sim::kDeviceRoot, *reports, rig.candidate);
  ASSERT_TRUE(cut.err.has_value());
  EXPECT_EQ(cut.err->Text(), "write report 1: wrote 64 bytes, want 65");
  // Attempted is true as soon as a write was tried; Written counts complete reports, so a short
  // one leaves it at 0. A caller can thus tell a pad that was never touched from one in an
  // uncertain state.
  EXPECT_TRUE(cut.value.Attempted);
  EXPECT_EQ(cut.value.Written, 0);
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

TEST(K884x, NothingIsWrittenToAPadThatChangedSinceItsProbe) {
  K884xRig rig(0x8842, 3, 1, 0);
  auto reports = EncodeKeyboard(K884xProfile(0x8842, 0, 1), "key1", {{0, 0x04}});
  ASSERT_TRUE(reports.has_value());
  // Holding the pad and writing to it are separate steps here, unlike in runApply, so that the pad
  // can change between them.
  auto held = holdPad(rig.sys, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate);
  ASSERT_FALSE(held.err) << held.err->Text();
  // The pad itself is the same, but it has been connected anew since it was held, and that alone
  // must stop the write.
  rig.sys.replug(*rig.dev, 9);
  auto got = apply(rig.sys, sim::kSysfsRoot, sim::kDeviceRoot, {*reports}, rig.candidate, *held.value.Pad,
                   std::nullopt);
  ASSERT_TRUE(got.err.has_value());
  // False, because the change is found before the first write is tried.
  EXPECT_FALSE(got.value.Attempted);
  EXPECT_EQ(got.value.Written, 0);
  EXPECT_TRUE(rig.pad.received().empty());
  EXPECT_EQ(rig.sys.openDescriptors(), 0);
}

}  // namespace
}  // namespace ch57

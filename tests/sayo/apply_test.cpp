/*
 * Runs settings writes through holdAndApply against an emulated pad and checks both ends: the
 * result the caller gets, and what the pad received, stored and saved. A test builds a PadRig,
 * shapes the pad, plugs it, then applies a prepared request. The exchange expected for a request
 * is a read and a write for each record in turn, one save, then a read back of each record. The
 * failure tests break that chain at a chosen step and check that it stops there, with the right
 * count of acknowledged reports and no descriptor leaked.
 */
#include "sayo/apply.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pad_rig.h"
#include "sayo/records.h"

namespace sayo {
namespace {

using Mode = sim::SayoPad::Mode;
using sim::Bytes;
using sim::SayoFaultKind;
using sim::SayoRequest;

// The tail of the errors expected when a reply never comes.
constexpr const char* kTimedOut = "connection timed out";

// Key types 0, 0, 1, 2, 0: key1, knob1 (press, left, right), key2.
void knobBetweenKeys(sim::SayoPad& pad) {
  // The knob's three records sit between the keys, so key2 is record 4 here, while on a rig with
  // its default keys it is record 1.
  pad.setKeys({{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}});
  pad.setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
}

// index is the record number and has to match the pad's layout; it is not worked out from the
// control's name. The error text is evaluated only when the expectation fails, so a good result is
// never asked for its error.
WriteRequest binding(const Control& control, std::uint8_t index, int layer, bool defaulted,
                     std::vector<Stroke> strokes) {
  auto r = PrepareKeyboardWrite(control, index, layer, defaulted, strokes);
  EXPECT_TRUE(r) << r.error().Text();
  return *r;
}

// Applies a single request under the emulated roots. Tests that need another device root call
// holdAndApply themselves.
base::Partial<ApplyAck> applyTo(const PadRig& rig, const WriteRequest& request) {
  return holdAndApply(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate, {request});
}

// Bytes of a record outside [from, to) and outside the checksum.
Bytes outside(const Bytes& record, std::size_t from, std::size_t to, std::size_t sumFrom, std::size_t sumTo) {
  Bytes out;
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Both ranges are half open. The checksum is left out because it changes with the slot, so two
    // records that compare equal here differ in the skipped bytes at most.
    if ((i >= from && i < to) || (i >= sumFrom && i < sumTo)) continue;
    out.push_back(record[i]);
  }
  return out;
}

TEST(Apply, BindingWriteChangesOnlyItsSlotAndShowsInTheNextProbe) {
  // firstSlot is the offset of layer 1's slot in the record, and the bytes from sumFrom up to
  // sumTo hold the checksum.
  struct Case {
    Mode mode;
    std::uint16_t pid;
    std::size_t slotSize;
    std::size_t firstSlot;
    std::size_t sumFrom, sumTo;
  };
  for (const Case& c : {Case{Mode::V2, 0x000C, 8, 24, 2, 4}, Case{Mode::V1, 0x0003, 6, 19, 49, 50}}) {
    SCOPED_TRACE(c.pid);
    PadRig rig(c.mode, c.pid);
    knobBetweenKeys(rig.pad);
    rig.plug();
    // A copy, not a reference: the write below changes the pad's record, and this must keep the
    // old bytes.
    const Bytes before = rig.pad.keyRecords()[1];

    // knob-press is record 1; layer 3 named, so only slot 3 changes.
    auto applied = applyTo(rig, binding("knob-press", 1, 3, false, {{0x03, 0x1E}}));
    expectOutcome(applied.err, "");
    EXPECT_TRUE(applied.value.Attempted);
    // The record and the save are acknowledged one by one, hence 2 for a single binding.
    EXPECT_EQ(applied.value.Acknowledged, 2);
    EXPECT_EQ(rig.pad.saves(), 1);
    const Bytes& after = rig.pad.keyRecords()[1];
    EXPECT_EQ(rig.pad.slot(1, 3), (sim::SayoSlot{0, {0x03, 0x1E, 0, 0}}));
    // Layer 3 lies two slots past the first: 24 + 2 * 8 = 40 in the second generation, 19 + 2 * 6
    // = 31 in the first.
    const std::size_t slot3 = c.firstSlot + 2 * c.slotSize;
    // Byte 3 of a first-generation record says "written back"; the pad
    // stores it as read.
    EXPECT_EQ(outside(after, slot3, slot3 + c.slotSize, c.sumFrom, c.sumTo),
              outside(before, slot3, slot3 + c.slotSize, c.sumFrom, c.sumTo));

    // A fresh probe decodes the record again from the pad. Its layout numbers the knobs, so the
    // request's knob-press is looked up as knob1-press.
    auto probed = rig.probe();
    expectOutcome(probed.err, "");
    ASSERT_TRUE(probed.value.Layout);
    auto bound = probed.value.Layout->Binding("knob1-press", 3);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->Strokes, (std::vector<Stroke>{{0x03, 0x1E}}));
    EXPECT_TRUE(probed.value.Layout->Binding("knob1-press", 1)->Strokes.empty()) << "layer 1 untouched";
    // Covers both the apply and the probe: each must have closed what it opened.
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(Apply, DefaultedLayerOneAlsoFillsLayerTwo) {
  PadRig rig(Mode::V2, 0x000C);
  rig.plug();
  // The fourth argument marks layer 1 as defaulted, which is what makes the same binding go to
  // slot 2 as well. With false, as in the test above, just the named layer changes.
  auto applied = applyTo(rig, binding("key2", 1, 1, true, {{0x01, 0x04}, {0x02, 0x05}}));
  expectOutcome(applied.err, "");
  // Two strokes are packed as consecutive pairs and the slot's first field becomes 4; the single
  // stroke above left it 0.
  const sim::SayoSlot want{4, {0x01, 0x04, 0x02, 0x05}};
  EXPECT_EQ(rig.pad.slot(1, 1), want);
  EXPECT_EQ(rig.pad.slot(1, 2), want);
  EXPECT_EQ(rig.pad.slot(1, 3), sim::SayoSlot{});
  // Read, write, save, then the record read back, each answered, in this
  // order; the read back is the record as written.
  const auto& sent = rig.pad.received();
  // An assertion rather than an expectation, since the lines below index all four reports.
  ASSERT_EQ(sent.size(), 4u);
  // Byte 6 is the command and byte 7 the record index. The query and the write share command 0x10
  // and differ in byte 4: 0x04 against 0x3C.
  EXPECT_EQ((Bytes{sent[0][4], sent[0][6], sent[0][7]}), (Bytes{0x04, 0x10, 0x01}));
  EXPECT_EQ((Bytes{sent[1][4], sent[1][6], sent[1][7]}), (Bytes{0x3C, 0x10, 0x01}));
  EXPECT_EQ((Bytes{sent[2][4], sent[2][6], sent[2][7]}), (Bytes{0x04, 0x0D, 0x00}));
  EXPECT_EQ(sent[3], sent[0]);
  ASSERT_EQ(applied.value.ReadBack.size(), 1u);
  const readBackRecord& back = applied.value.ReadBack.front();
  EXPECT_FALSE(back.Light);
  EXPECT_EQ(back.Index, 1);
  // Written must be the whole report as it went out, checksum included, so that comparing it with
  // Held leaves no byte unchecked.
  EXPECT_EQ(Bytes(back.Written.begin(), back.Written.end()), sent[1]);
  ASSERT_TRUE(back.Held);
  EXPECT_EQ(*back.Held, back.Written);
}

TEST(Apply, LightingRewritesEveryRecordThenSaves) {
  for (Mode mode : {Mode::V2, Mode::V1}) {
    SCOPED_TRACE(mode == Mode::V2 ? "second generation" : "first generation");
    PadRig rig(mode, mode == Mode::V2 ? 0x0009 : 0x0004);
    // Eight records, two more than the request covers, so that a write running past its count
    // would show in record 6.
    rig.pad.setLights(std::vector<sim::SayoLight>(8, sim::SayoLight{2, 0, 0x10, 0x20, 0x30}));
    rig.plug();
    auto request = PrepareRGBWrite(0, "flash", 0xAA, 0xBB, 0xCC, true);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->LightCount, 6);
    auto applied = applyTo(rig, *request);
    expectOutcome(applied.err, "");
    // Six records plus the save.
    EXPECT_EQ(applied.value.Acknowledged, 7);
    EXPECT_EQ(rig.pad.saves(), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rig.pad.light(i), (sim::SayoLight{8, 1, 0xAA, 0xBB, 0xCC})) << i;
    EXPECT_EQ(rig.pad.light(6), (sim::SayoLight{2, 0, 0x10, 0x20, 0x30})) << "records past the count stay";
    // Six records read and written, the save, then the six read back.
    EXPECT_EQ(rig.pad.received().size(), 19u);
    // The save has no record to read back, so this is 6 and not 7.
    EXPECT_EQ(applied.value.ReadBack.size(), 6u);
  }
}

// Each step of a write failing: how far the pad got, and never a save
// after a record that failed.
TEST(Apply, EveryStepCanFail) {
  // acknowledged is the count of reports with a good ACK before the failure. saves is what the pad
  // itself counted, so a save whose ACK is lost or wrong still gives 1.
  struct Case {
    const char* name;
    Mode mode;
    bool light;
    sim::SayoFault fault;
    std::string error;
    int acknowledged;
    int saves;
  };
  // Reports are numbered from 1 within the request, while faults name records from 0: a fault on
  // lighting record 2 shows up as report 3, after two good ACKs. For a single key write the save
  // is report 2. Save faults carry index -1, as a save has no record.
  const std::vector<Case> cases = {
      {"read-before-write silent", Mode::V2, false, sim::sayoFault(SayoRequest::KeyQuery, 1, SayoFaultKind::Silent),
       std::string("read-before-write report 1 reply: ") + kTimedOut, 0, 0},
      {"read-before-write wrong index", Mode::V2, false,
       sim::sayoFault(SayoRequest::KeyQuery, 1, SayoFaultKind::WrongIndex), "invalid read-before-write report 1 reply",
       0, 0},
      {"read-before-write ends the list", Mode::V2, false,
       sim::sayoFault(SayoRequest::KeyQuery, 1, SayoFaultKind::EndFlag), "invalid read-before-write report 1 reply", 0,
       0},
      {"record ACK lost", Mode::V2, false, sim::sayoFault(SayoRequest::KeyWrite, 1, SayoFaultKind::Silent),
       std::string("read report 1 ACK: ") + kTimedOut, 0, 0},
      {"record ACK flagged", Mode::V2, false, sim::sayoFault(SayoRequest::KeyWrite, 1, SayoFaultKind::EndFlag),
       "invalid report 1 ACK", 0, 0},
      {"save ACK wrong command", Mode::V2, false, sim::sayoFault(SayoRequest::Save, -1, SayoFaultKind::WrongCommand),
       "invalid report 2 ACK", 1, 1},
      {"save ACK lost", Mode::V2, false, sim::sayoFault(SayoRequest::Save, -1, SayoFaultKind::Silent),
       std::string("read report 2 ACK: ") + kTimedOut, 1, 1},
      {"third lighting record lost", Mode::V2, true,
       sim::sayoFault(SayoRequest::LightWrite, 2, SayoFaultKind::Ignore),
       std::string("read report 3 ACK: ") + kTimedOut, 2, 0},
      {"first generation record ACK wrong index", Mode::V1, false,
       sim::sayoFault(SayoRequest::KeyWrite, 1, SayoFaultKind::WrongIndex), "invalid report 1 ACK", 0, 0},
      {"first generation read-before-write cut", Mode::V1, false,
       sim::sayoFault(SayoRequest::KeyQuery, 1, SayoFaultKind::Cut), "invalid read-before-write report 1 reply", 0, 0},
      {"first generation save ACK wrong command", Mode::V1, false,
       sim::sayoFault(SayoRequest::Save, -1, SayoFaultKind::WrongCommand), "invalid report 2 ACK", 1, 1},
      {"first generation fifth lighting read silent", Mode::V1, true,
       sim::sayoFault(SayoRequest::LightQuery, 4, SayoFaultKind::Silent),
       std::string("read-before-write report 5 reply: ") + kTimedOut, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig rig(c.mode, c.mode == Mode::V2 ? 0x000E : 0x0005);
    // The fault is in place before the plug, so it is there for the first request the pad sees.
    rig.pad.faults.push_back(c.fault);
    rig.plug();
    WriteRequest request = c.light ? *PrepareRGBWrite(6, "static", 1, 2, 3, true)
                                   : binding("key2", 1, 1, false, {{0x00, 0x04}});
    auto applied = applyTo(rig, request);
    expectOutcome(applied.err, c.error);
    // True even where the first query fails: it says that the exchange with the pad was begun, not
    // that a record was changed.
    EXPECT_TRUE(applied.value.Attempted);
    EXPECT_EQ(applied.value.Acknowledged, c.acknowledged);
    EXPECT_EQ(rig.pad.saves(), c.saves);
    if (c.saves == 0) {
      // The save command is 0x0D at byte 6 in the second generation and 0x04 at byte 1 in the
      // first. The raw reports are searched as well as the pad's counter, so a save request that
      // the pad didn't count would still be found.
      const std::size_t commandAt = c.mode == Mode::V2 ? 6 : 1;
      const std::uint8_t save = c.mode == Mode::V2 ? 0x0D : 0x04;
      for (const Bytes& r : rig.pad.received()) EXPECT_NE(r[commandAt], save) << "no save after a failed record";
    }
    EXPECT_EQ(rig.sys.openDescriptors(), 0);
  }
}

TEST(Apply, RefusedBeforeTheNodeIsWritten) {
  // disturb spoils one condition on a pad that is already plugged; error is the full text the
  // caller must see.
  struct Case {
    const char* name;
    Mode mode;
    std::uint16_t pid;
    std::function<void(PadRig&)> disturb;
    std::string deviceRoot;
    std::string error;
  };
  auto none = [](PadRig&) {};
  // A lock held by someone else gets the advice to try again, while a lock call that fails with
  // ENOLCK is reported plainly, because waiting for another program wouldn't help there.
  const std::vector<Case> cases = {
      {"bootloader", Mode::Bootloader, 0x0006, none, sim::kDeviceRoot,
       "device is in bootloader mode, settings writes are refused"},
      {"application pad with the bootloader descriptor", Mode::V1, 0x0003,
       [](PadRig& rig) {
         // Replaces the plugged pad's report descriptor in sysfs. Mode and product id still say
         // application, so the refusal must come from the descriptor.
         rig.sys.writeFile(rig.device->SysfsDir + "/1-2:1.1/0003:8089:0003.0002/report_descriptor",
                           sim::sayoBootloaderReportDescriptor());
       },
       sim::kDeviceRoot, "device is in bootloader mode, settings writes are refused"},
      {"lock held elsewhere", Mode::V2, 0x000C, [](PadRig& rig) { rig.sys.holdLock(rig.node()); }, sim::kDeviceRoot,
       "another tessapad run or another program is using this pad (lock hidraw node: resource temporarily unavailable); try again when it has finished"},
      {"lock refused", Mode::V2, 0x000C, [](PadRig& rig) { rig.sys.failOp(sim::Op::Flock, rig.node(), ENOLCK); },
       sim::kDeviceRoot, "lock hidraw node: no locks available"},
      {"open refused", Mode::V2, 0x000C, [](PadRig& rig) { rig.sys.failOp(sim::Op::Open, rig.node(), EACCES); },
       sim::kDeviceRoot, "open /dev/hidraw1: permission denied"},
      {"relative root", Mode::V2, 0x000C, none, "dev", "USB device root must be absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig rig(c.mode, c.pid);
    rig.plug();
    // Has to follow the plug, since the disturbances use the rig's node and device.
    c.disturb(rig);
    // Holding the lock elsewhere may keep a descriptor open by itself, so the count after the
    // apply is compared with this one and not with 0.
    const int held = rig.sys.openDescriptors();
    auto applied = holdAndApply(rig.ops, sim::kSysfsRoot, c.deviceRoot, rig.candidate, {binding("key1", 0, 1, true, {{0, 4}})});
    expectOutcome(applied.err, c.error);
    EXPECT_FALSE(applied.value.Attempted);
    EXPECT_EQ(applied.value.Acknowledged, 0);
    // Refusal must come before the first query, not merely before the first write of a record.
    EXPECT_TRUE(rig.pad.received().empty());
    EXPECT_EQ(rig.sys.openDescriptors(), held);
  }
}

TEST(Apply, LockIsTakenAndReleasedWithTheDescriptor) {
  PadRig rig(Mode::V2, 0x000C);
  rig.plug();
  auto first = applyTo(rig, binding("key1", 0, 1, true, {{0, 4}}));
  expectOutcome(first.err, "");
  // The first apply closed its descriptor, so a second one locks again.
  auto second = applyTo(rig, binding("key1", 0, 1, true, {{0, 5}}));
  expectOutcome(second.err, "");
  // One flock call for each apply: the lock goes with the close, without a call of its own.
  EXPECT_EQ(rig.sys.calls(sim::Op::Flock), 2);
}

TEST(Apply, InterruptedWriteIsSentOnce) {
  PadRig rig(Mode::V2, 0x000C);
  rig.plug();
  rig.sys.failCall(sim::KernelCall::Write, 2, EINTR);
  rig.sys.failCall(sim::KernelCall::Poll, 1, EINTR);
  auto applied = applyTo(rig, binding("key1", 0, 1, true, {{0, 4}}));
  expectOutcome(applied.err, "");
  // Read, write, save and read back. A report repeated after EINTR would make five, and one given
  // up would make fewer.
  EXPECT_EQ(rig.pad.received().size(), 4u);
}

}  // namespace
}  // namespace sayo

namespace sayo {
namespace {

// The kernel taking less than a whole report: the exchange stops there,
// and nothing more is sent.
TEST(ShortWrite, EndsTheExchangeWithItsCount) {
  // probe chooses between a probe and an apply; acknowledged is checked for an apply only.
  struct Case {
    const char* name;
    int shortAt;  // which write (from 1) takes 63 bytes
    bool probe;
    std::string error;
    int acknowledged;  // of an apply
  };
  // The lighting query is the probe's eighth write. An apply of one key writes query, record and
  // save in that order, so only the short save has an ACK behind it.
  const std::vector<Case> cases = {
      {"first key query", 1, true, "write 0x10 key 0 query wrote 63 bytes, want 64", 0},
      {"lighting query", 8, true, "write 0x11 light query wrote 63 bytes, want 64", 0},
      {"read-before-write", 1, false, "read-before-write report 1 query wrote 63 bytes, want 64", 0},
      {"record", 2, false, "write report 1: wrote 63 bytes, want 64", 0},
      {"save", 3, false, "write report 2: wrote 63 bytes, want 64", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRig rig(sim::SayoPad::Mode::V2, 0x000C);
    rig.plug();
    int writes = 0;
    rig.ops.writeReport = [&](int fd, const usb::ReportShape& shape,
                              std::span<const std::uint8_t> report) -> base::Result<int> {
      // The whole report still reaches the pad; only the count handed back is changed. The code
      // under test must therefore stop on the count alone, even though the pad may have answered.
      auto wrote = rig.ops.inner().WriteReport(fd, shape, report);
      // Failed writes are not counted, as ++writes is reached only when the inner call succeeded.
      if (wrote && ++writes == c.shortAt) return 63;
      return wrote;
    };
    if (c.probe) {
      auto probed = rig.probe();
      expectOutcome(probed.err, c.error);
      EXPECT_EQ(pad::StatusWord(probed.value.Status), "get-report-failed");
    } else {
      auto request = PrepareKeyboardWrite("key1", 0, 1, false, {{0, 4}});
      ASSERT_TRUE(request);
      auto applied = holdAndApply(rig.ops, sim::kSysfsRoot, sim::kDeviceRoot, rig.candidate, {*request});
      expectOutcome(applied.err, c.error);
      EXPECT_TRUE(applied.value.Attempted);
      EXPECT_EQ(applied.value.Acknowledged, c.acknowledged);
    }
    // The short report itself arrived and is included, so equality means that nothing followed it.
    EXPECT_EQ(static_cast<int>(rig.pad.received().size()), c.shortAt);
  }
}

}  // namespace
}  // namespace sayo

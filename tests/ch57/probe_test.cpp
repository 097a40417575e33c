/*
 * Runs the probe and the write path against simulated pads and compares results, error texts and
 * the exact USB requests that reached the device. The fixture plugs in one pad and discovers it;
 * each test then changes the pad, the fake system or the arguments and calls probe, or holdPad
 * followed by apply. Faults are injected by ioctl number, by operation and path, or by a hook that
 * runs just before a call. The checks on openDescriptors() confirm that nodes are closed on
 * success and on failure. The closing tests cover guards that need no plugged-in pad.
 */
#include "ch57/probe.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outcome.h"
#include "ch57/usbfs.h"
#include "usb/real_system.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/fake_usb_system.h"

namespace ch57 {
namespace {

using sim::Bytes;
using sim::KernelCall;

// One 8890 pad at 1-2 (bus 1, device 7), discovered through the fake sysfs,
// with the package's guards between the tool and the pad.
struct Pad8890 : ::testing::Test {
  sim::FakeUsbSystem sys;
  sim::Ch578890Pad pad;
  // Points to the device owned by sys and gives tests its request log and paths.
  sim::FakeUsbDevice* dev = nullptr;
  DiscoveredCandidate candidate;

  // The candidate records the device as it was before the test body changes anything, which lets a
  // test make it stale. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    dev = &sys.addDevice("1-2", pad, 1, 7);
    auto found = discover(sys, sim::kSysfsRoot);
    ASSERT_TRUE(found.has_value()) << found.error().Text();
    ASSERT_EQ(found->size(), 1u);
    candidate = found->front();
  }

  // Sets only the candidate, so whatever else the test put in result is still there when probe
  // starts.
  base::Result<> runProbe(ProbeResult& result) {
    result.Candidate = candidate;
    return probe(sys, sim::kSysfsRoot, sim::kDeviceRoot, result);
  }

  base::Partial<ApplyCount> runApply(const std::vector<Report>& reports) {
    return holdAndApply(sys, sim::kSysfsRoot, sim::kDeviceRoot, reports, candidate);
  }
};

// Fills the rest of the report with zeros. The copy has no bound of its own, so head must not be
// longer than a Report.
Report report(std::initializer_list<std::uint8_t> head) {
  Report r{};
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

Bytes bytesOf(const Report& r) { return Bytes(r.begin(), r.end()); }

TEST_F(Pad8890, ProbeProvesTheDescriptorAndReadsOneInputReport) {
  // Shows up as Input[1] below, because byte 0 of the reply is the report ID.
  pad.inputReport[0] = 0x11;
  ProbeResult result;
  // Whatever a caller left in the record is not mistaken for this probe's.
  result.Status = pad::ProbeStatus::closeFailed;  // stale
  result.Layout = std::make_shared<LayoutInfo>();
  result.Input = {1, 2, 3};
  ASSERT_TRUE(runProbe(result).has_value());

  EXPECT_EQ(result.Candidate, candidate);
  EXPECT_EQ(pad::StatusWord(result.Status), "raw-report-only");
  EXPECT_EQ(result.DescriptorLength, 36);
  EXPECT_EQ(result.Descriptor, sim::ch57VendorReportDescriptor());
  EXPECT_EQ(result.InputLength, 65);
  ASSERT_EQ(result.Input.size(), 65u);
  EXPECT_EQ(result.Input[0], 3);
  EXPECT_EQ(result.Input[1], 0x11);
  EXPECT_EQ(result.Layout, nullptr);
  // The report descriptor is requested first and the input report second, both from interface 1.
  // In 0x0103 the high byte selects an input report and the low byte is report ID 3.
  EXPECT_EQ(dev->Calls, (std::vector<std::string>{"control 0x81 6 0x2200 1", "control 0xa1 1 0x0103 1"}));
  EXPECT_TRUE(pad.received().empty());
  EXPECT_EQ(sys.openDescriptors(), 0);
}

// Each row breaks one stage. A descriptor failure leaves the input length at 0, since the second
// request is not reached. A reply that arrives but is refused is still stored with its real
// length, such as 34 or 64, while a timeout or stall stores nothing for that request.
TEST_F(Pad8890, ProbeOutcomesOfTheTwoRequests) {
  struct Case {
    const char* name;
    // An empty optional leaves the pad's normal reply in place.
    std::optional<Bytes> descriptorReply;
    std::optional<Bytes> reportReply;
    bool stallReport;
    // Counts from the reset in the loop, so 1 is the descriptor request and 2 is the report
    // request.
    int timeoutCall;  // the ioctl that times out, 0 for none
    const char* error;  // "" for success
    const char* status;
    int descriptorLength;
    int inputLength;
  };
  Bytes shortDescriptor(sim::ch57VendorReportDescriptor().begin(), sim::ch57VendorReportDescriptor().begin() + 34);
  Bytes otherDescriptor = sim::ch57VendorReportDescriptor();
  // The length stays 36, so this row fails on content where the 34-byte one fails on length.
  otherDescriptor[8] = 0x02;  // report ID 2
  // Has the full 65 bytes, so that only the ID can be refused. The one accepted reply of another
  // length is the single byte 0xAA; a single 0x55 is an invalid report.
  Bytes wrongID(65, 0);
  wrongID[0] = 0x01;
  const Case cases[] = {
      {"short descriptor", shortDescriptor, {}, false, 0,
       "interface 1 report descriptor differs from published report ID 3 layout", "report-descriptor-failed", 34, 0},
      {"other descriptor", otherDescriptor, {}, false, 0,
       "interface 1 report descriptor differs from published report ID 3 layout", "report-descriptor-failed", 36, 0},
      {"descriptor times out", {}, {}, false, 1, "GET_DESCRIPTOR: connection timed out", "report-descriptor-failed",
       0, 0},
      {"acknowledgement byte", {}, Bytes{0xAA}, false, 0, "", "raw-report-only", 36, 1},
      {"other single byte", {}, Bytes{0x55}, false, 0, "input GET_REPORT returned 1 bytes, want 65 including report ID",
       "invalid-report", 36, 1},
      {"wrong report ID", {}, wrongID, false, 0, "input GET_REPORT returned report ID 1, want 3", "invalid-report", 36,
       65},
      {"short report", {}, Bytes(64, 3), false, 0, "input GET_REPORT returned 64 bytes, want 65 including report ID",
       "invalid-report", 36, 64},
      {"report stalls", {}, {}, true, 0, "input GET_REPORT: broken pipe", "get-report-failed", 36, 0},
      {"report times out", {}, {}, false, 2, "input GET_REPORT: connection timed out", "get-report-failed", 36, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one pad, so each setting is written every time, even when empty, to clear
    // what the previous row left.
    pad.vendorReportDescriptorReply = c.descriptorReply;
    pad.getReportReply = c.reportReply;
    pad.stallGetReport = c.stallReport;
    // Restarts the ioctl count, without which timeoutCall would not refer to this row's requests.
    sys.resetKernelCalls();
    if (c.timeoutCall) sys.failCall(KernelCall::Ioctl, c.timeoutCall, ETIMEDOUT);

    ProbeResult result;
    auto got = runProbe(result);
    expectOutcome(base::ErrorOf(got), c.error);
    EXPECT_EQ(pad::StatusWord(result.Status), c.status);
    EXPECT_EQ(result.DescriptorLength, c.descriptorLength);
    EXPECT_EQ(static_cast<int>(result.Descriptor.size()), c.descriptorLength);
    if (c.descriptorReply) {
      EXPECT_EQ(result.Descriptor, *c.descriptorReply);
    }
    EXPECT_EQ(result.InputLength, c.inputLength);
    EXPECT_EQ(static_cast<int>(result.Input.size()), c.inputLength);
    EXPECT_EQ(sys.openDescriptors(), 0);
  }
}

// Both refusals must come before the first ioctl: one for a bad argument, one for a candidate that
// no longer describes the plugged-in device.
TEST_F(Pad8890, ProbeRefusesBeforeAnyRequest) {
  ProbeResult result;
  result.Candidate = candidate;
  auto relative = probe(sys, sim::kSysfsRoot, "dev/bus/usb", result);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().Text(), "USB device root must be absolute");
  EXPECT_EQ(pad::StatusWord(result.Status), "refused");

  // Unplugged and plugged in again: another device number, another sysfs
  // directory.
  sys.replug(*dev, 8);
  auto replugged = runProbe(result);
  ASSERT_FALSE(replugged.has_value());
  EXPECT_EQ(pad::StatusWord(result.Status), "refused");
  EXPECT_EQ(sys.calls(KernelCall::Ioctl), 0);
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(Pad8890, ProbeRefusesANodeSwappedWhileOpening) {
  const std::string node = dev->NodePath;
  // The node gets a new inode after the checks that precede opening and just before the open
  // itself. Only a comparison made on the opened node can notice this.
  sys.beforeCall = [&](sim::Op op, const std::string& path) {
    if (op == sim::Op::Open && path == node) sys.renewInode(node);
  };
  ProbeResult result;
  auto got = runProbe(result);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "opened USB node identity changed");
  EXPECT_EQ(pad::StatusWord(result.Status), "refused");
  EXPECT_EQ(sys.calls(KernelCall::Ioctl), 0);
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(Pad8890, ProbeChecksTheDeviceAgainBetweenTheTwoRequests) {
  const std::string sysfsDir = dev->SysfsDir;
  // Fires as the descriptor request is about to run. That request still completes, hence the
  // length of 36, and the check after it finds the new inode, so GET_REPORT is not sent.
  sys.beforeCall = [&](sim::Op op, const std::string&) {
    if (op == sim::Op::ControlIN) sys.renewInode(sysfsDir);
  };
  ProbeResult result;
  auto got = runProbe(result);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "selected descriptors, physical path or sysfs identity changed");
  EXPECT_EQ(pad::StatusWord(result.Status), "refused");
  EXPECT_EQ(result.DescriptorLength, 36);
  EXPECT_EQ(dev->Calls, (std::vector<std::string>{"control 0x81 6 0x2200 1"}));
}

TEST_F(Pad8890, ACloseFailureAfterASuccessfulProbeIsReported) {
  // Stays in force for both probes in this test.
  sys.failOp(sim::Op::Close, dev->NodePath, EIO);
  ProbeResult result;
  auto got = runProbe(result);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "close: input/output error");
  EXPECT_EQ(pad::StatusWord(result.Status), "close-failed");

  // Beside an earlier failure both are told and the stage stays.
  pad.stallGetReport = true;
  // The errors are joined with the probe's own first. The status becomes close-failed only if
  // nothing failed earlier.
  auto both = runProbe(result);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().Text(), "input GET_REPORT: broken pipe\nclose: input/output error");
  EXPECT_EQ(pad::StatusWord(result.Status), "get-report-failed");
}

// The sizes lie just outside both ends of the accepted range. The descriptor number 3 is never
// used, because the size is checked before any control transfer.
TEST(ReadControl, RefusesBuffersOutsideOneTo65Bytes) {
  sim::FakeUsbSystem sys;
  for (std::size_t size : {std::size_t{0}, std::size_t{66}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> buffer(size);
    auto got = readControl(sys, 3, 0xA1, 1, 0x0103, buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "invalid control IN buffer size");
  }
  EXPECT_EQ(sys.calls(sim::Op::ControlIN), 0);
}

// The order matters: the descriptor is verified before the kernel driver is detached, and the
// interface is claimed before anything is written. Cleanup runs in reverse, release and then
// attach.
TEST_F(Pad8890, ApplyDetachesClaimsWritesAndGivesTheInterfaceBack) {
  const std::vector<Report> reports = {report({3, 0xFE, 1, 1, 1}), report({3, 0x02, 0x11, 1}),
                                       report({3, 0xAA, 0xAA})};
  auto got = runApply(reports);
  ASSERT_FALSE(got.err) << got.err->Text();
  EXPECT_TRUE(got.value.Attempted);
  // Three reports cause four bulk transfers, because a packet of 64 zero bytes goes first. Written
  // does not count that packet.
  EXPECT_EQ(got.value.Written, 3);
  EXPECT_EQ(dev->Calls, (std::vector<std::string>{"control 0x81 6 0x2200 1", "detach 1", "claim 1", "bulk 0x02",
                                                  "bulk 0x02", "bulk 0x02", "bulk 0x02", "release 1", "attach 1"}));
  EXPECT_EQ(pad.received(),
            (std::vector<Bytes>{Bytes(64, 0), bytesOf(reports[0]), bytesOf(reports[1]), bytesOf(reports[2])}));
  EXPECT_TRUE(dev->Claimed.empty());
  EXPECT_TRUE(dev->Detached.empty());
  EXPECT_EQ(sys.openDescriptors(), 0);
}

// The whole list is checked before the first write, so a bad third report also holds back the two
// good ones ahead of it. Both pad families give the same refusals.
TEST_F(Pad8890, ApplyRefusesBadReportListsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    const char* root;
    const char* error;
  };
  const Report good = report({3, 0xAA, 0xAA});
  const Case cases[] = {
      {"no reports", {}, sim::kDeviceRoot, "apply requires 1..16 reports"},
      {"17 reports", std::vector<Report>(17, good), sim::kDeviceRoot, "apply requires 1..16 reports"},
      {"third report of ID 2", {good, good, report({2, 0xAA}), good}, sim::kDeviceRoot,
       "report 3 requires report ID 3"},
      {"relative root", {good}, "dev/bus/usb", "USB device root must be absolute"},
  };
  // A pad of the other family, so that each row runs against both kinds.
  sim::K884xPad other(0x8842, 3, 1, 0);
  sim::FakeUsbDevice& otherDev = sys.addDevice("1-3", other, 1, 8);
  auto both = discover(sys, sim::kSysfsRoot);
  // Every request either pad has seen.
  auto requests = [&] { return dev->Calls.size() + otherDev.Calls.size() + other.received().size(); };
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 2u);
  for (const DiscoveredCandidate& pick : *both) {
    for (const Case& c : cases) {
      SCOPED_TRACE(pick.PhysicalPath + ": " + c.name);
      // Holding uses the valid root even in the relative root row, so that refusal comes from
      // apply.
      auto held = holdPad(sys, sim::kSysfsRoot, sim::kDeviceRoot, pick);
      ASSERT_FALSE(held.err) << held.err->Text();
      // Taken after the hold, so that requests made while holding are not blamed on apply.
      const std::size_t before = requests();
      auto got = apply(sys, sim::kSysfsRoot, c.root, {c.reports}, pick, *held.value.Pad, std::nullopt);
      ASSERT_TRUE(got.err.has_value());
      EXPECT_EQ(got.err->Text(), c.error);
      EXPECT_FALSE(got.value.Attempted);
      EXPECT_EQ(requests(), before);
      // The node the refused write was given is closed all the same.
      EXPECT_EQ(sys.openDescriptors(), 0);
    }
  }
  EXPECT_TRUE(pad.received().empty());
  EXPECT_TRUE(other.received().empty());
}

TEST_F(Pad8890, ApplyFailuresTellWhetherAWriteWasAttempted) {
  // Ioctls in order: 1 GET_DESCRIPTOR, 2 detach, 3 claim, 4 the initialisation
  // packet, 5.. the reports, then release and attach.
  struct Case {
    const char* name;
    // The numbers shift when a step is skipped. After a failed claim there is nothing to write or
    // release, so ioctl 4 is the attach; with two reports written in full, 7 is the release and 8
    // the attach.
    std::vector<int> failingIoctls;
    // Shared by the row's failing calls, which is why the row with {3, 4} reports "no such device"
    // for the claim as well.
    int code;
    bool driverBound;
    const char* error;
    // Turns true with the initialisation packet, even if that packet fails, because the pad may
    // have been touched by then.
    bool attempted;
    // Counts completed reports. If ioctl 6 fails, 4 was the initialisation packet and 5 the first
    // report, which gives 1.
    int written;
    // Calls made to fail by number do not appear here. A failed release is still followed by an
    // attach.
    std::vector<std::string> calls;  // after GET_DESCRIPTOR
  };
  const Case cases[] = {
      {"detach fails", {2}, ENODEV, true, "detach interface 1 driver: no such device", false, 0, {}},
      {"claim is busy", {3}, EBUSY, true, "claim interface 1: device or resource busy", false, 0,
       {"detach 1", "attach 1"}},
      {"initialisation packet times out", {4}, ETIMEDOUT, true, "write initialisation packet: connection timed out",
       true, 0, {"detach 1", "claim 1", "release 1", "attach 1"}},
      {"second report times out", {6}, ETIMEDOUT, true, "write report 2: connection timed out", true, 1,
       {"detach 1", "claim 1", "bulk 0x02", "bulk 0x02", "release 1", "attach 1"}},
      {"claim is busy and the driver will not come back", {3, 4}, ENODEV, true,
       "claim interface 1: no such device\nre-attach kernel driver to interface 1: no such device", false, 0,
       {"detach 1"}},
      {"release fails after a full write", {7}, ENODEV, true, "release interface 1: no such device", true, 2,
       {"detach 1", "claim 1", "bulk 0x02", "bulk 0x02", "bulk 0x02", "attach 1"}},
      {"release and attach fail", {7, 8}, ENODEV, true,
       "release interface 1: no such device\nre-attach kernel driver to interface 1: no such device", true, 2,
       {"detach 1", "claim 1", "bulk 0x02", "bulk 0x02", "bulk 0x02"}},
      {"no driver was bound", {}, 0, false, "", true, 2,
       {"detach 1", "claim 1", "bulk 0x02", "bulk 0x02", "bulk 0x02", "release 1", "attach 1"}},
  };
  const std::vector<Report> reports = {report({3, 1}), report({3, 2})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each row starts the ioctl count at zero and leaves no claimed or detached
    // interface behind.
    sim::FakeUsbSystem fresh;
    sim::Ch578890Pad freshPad;
    sim::FakeUsbDevice& freshDev = fresh.addDevice("1-2", freshPad, 1, 7);
    for (int n : c.failingIoctls) fresh.failCall(KernelCall::Ioctl, n, c.code);
    // The fake answers a detach of an interface without a driver with ENODATA.
    if (!c.driverBound) freshDev.Detached.insert(1);
    auto found = discover(fresh, sim::kSysfsRoot);
    ASSERT_TRUE(found.has_value());

    auto got = holdAndApply(fresh, sim::kSysfsRoot, sim::kDeviceRoot, reports, found->front());
    expectOutcome(got.err, c.error);
    EXPECT_EQ(got.value.Attempted, c.attempted);
    EXPECT_EQ(got.value.Written, c.written);
    // DriverDetached is expected only where the re-attach failed, that is, where the interface is
    // left without its kernel driver. A detach that was undone does not count.
    EXPECT_EQ(got.value.DriverDetached, std::string_view(c.error).find("re-attach") != std::string_view::npos);
    // Drops the GET_DESCRIPTOR entry that starts the log in each row.
    std::vector<std::string> calls(freshDev.Calls.begin() + 1, freshDev.Calls.end());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(fresh.openDescriptors(), 0);
  }
}

TEST_F(Pad8890, ApplyWritesNothingToAPadWithAnotherDescriptor) {
  Bytes other = sim::ch57VendorReportDescriptor();
  // Flips bits in the last byte only, so the descriptor keeps its length and differs at its very
  // end. The request log then shows that the driver was not even detached.
  other[other.size() - 1] ^= 0xC0;
  pad.vendorReportDescriptorReply = other;
  auto got = runApply({report({3, 0xAA, 0xAA})});
  ASSERT_TRUE(got.err.has_value());
  EXPECT_EQ(got.err->Text(), "interface 1 report descriptor differs from published report ID 3 layout");
  EXPECT_FALSE(got.value.Attempted);
  EXPECT_EQ(dev->Calls, (std::vector<std::string>{"control 0x81 6 0x2200 1"}));
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(Pad8890, AStalledReportStopsTheWriteWithoutARetry) {
  // The pad counts OUT transfers from 1, beginning with the initialisation packet: 2 is the first
  // report and 3 the second.
  pad.stallOutAt = 3;  // the second report
  auto got = runApply({report({3, 1}), report({3, 2}), report({3, 3})});
  ASSERT_TRUE(got.err.has_value());
  EXPECT_EQ(got.err->Text(), "write report 2: broken pipe");
  EXPECT_TRUE(got.value.Attempted);
  EXPECT_EQ(got.value.Written, 1);
  // A retry or an attempt at the third report would raise this to 4.
  EXPECT_EQ(pad.outTransfers(), 3);
}

// The real system keeps the 8890's shape: a request outside the probe never
// reaches the kernel, whatever descriptor it names.
TEST(RealSystem, RefusesABulkTransferOutsideThe8890Shape) {
  usb::RealSystem real;
  usb::usbBulkTransfer wrongEndpoint{};
  wrongEndpoint.ep = 0x01;
  // With -1 as the descriptor the kernel could only answer with an error of its own, so the text
  // below shows that the request was refused before the system call.
  auto refused = real.BulkOut(-1, k8890Usbfs, wrongEndpoint);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "refused bulk transfer outside interface 1 endpoint 0x02 report write");
}

// Discovery applies the same rule to the sysfs root as probe and apply do to the device root.
TEST(Discover, RefusesARelativeRoot) {
  sim::FakeUsbSystem sys;
  auto got = discover(sys, "sys/bus/usb/devices");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "sysfs root must be absolute");
}

}  // namespace
}  // namespace ch57

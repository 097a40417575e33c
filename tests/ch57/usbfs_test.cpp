/*
 * Puts usb::RealSystem in front of a recording kernel and checks which usbfs requests it lets
 * through for the k8890Usbfs shape. A refused request must come back as an error with nothing in
 * the kernel's call list; an accepted one must arrive there once, and its result or errno must
 * reach the caller. Each case builds its own FakeKernel and RealSystem, so the call list starts
 * empty and its size can be compared exactly. The descriptor numbers passed in are arbitrary,
 * since no ioctl leaves the process.
 */
#include "ch57/usbfs.h"

#include "usb/real_system.h"

#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ch57 {
namespace {

// A kernel that records every ioctl it is handed and answers with a chosen
// result and errno; the real system in front of it checks each request
// against the 8890's usbfs shape.
struct FakeKernel final : usb::Kernel {
  // Only the member that matches request is filled; the others keep their zero values. The struct
  // is copied out of the ioctl argument, which may live on the caller's stack and be gone when the
  // test looks.
  struct Call {
    unsigned long request = 0;
    usbdevfs_ctrltransfer control{};
    usbdevfs_bulktransfer bulk{};
    usbdevfs_ioctl command{};
    unsigned int interfaceNumber = 0;
  };
  std::vector<Call> calls;
  // Returned by every ioctl: a byte count or other non-negative value for success, or a negative
  // one that makes Ioctl put error into errno.
  int result = 0;
  int error = 0;

  int Ioctl(int, unsigned long request, void* argument) override {
      Call call;
      call.request = request;
      if (request == USBDEVFS_CONTROL) call.control = *static_cast<usbdevfs_ctrltransfer*>(argument);
      if (request == USBDEVFS_BULK) call.bulk = *static_cast<usbdevfs_bulktransfer*>(argument);
      if (request == USBDEVFS_IOCTL) call.command = *static_cast<usbdevfs_ioctl*>(argument);
      if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
        call.interfaceNumber = *static_cast<unsigned int*>(argument);
      }
      calls.push_back(call);
      // Set last, so that the allocation in push_back cannot overwrite errno before the caller
      // reads it.
      if (result < 0) errno = error;
      return result;
  }
  ssize_t Write(int, const void*, std::size_t) override { return -1; }
  ssize_t Read(int, void*, std::size_t) override { return -1; }
  int Poll(struct ::pollfd*, ::nfds_t, int) override { return -1; }
};

// An interface-directed GET_DESCRIPTOR for the HID report descriptor: the high byte of wValue,
// 0x22, is the descriptor type and wIndex is the interface. This is an accepted form that refused
// cases bend.
usbdevfs_ctrltransfer descriptorRequest(std::uint8_t* data) {
  usbdevfs_ctrltransfer t{};
  t.bRequestType = 0x81;
  t.bRequest = 6;
  t.wValue = 0x2200;
  t.wIndex = 1;
  t.wLength = 36;
  t.timeout = 1000;
  t.data = data;
  return t;
}

// A HID GET_REPORT on interface 1. The high byte of value is the report type and the low byte the
// report ID, so 0x0103 is input report 3 and 0x0203 output report 3. The 65 bytes hold the ID and
// 64 bytes of data.
usbdevfs_ctrltransfer getReportRequest(std::uint8_t* data, std::uint16_t value) {
  usbdevfs_ctrltransfer t{};
  t.bRequestType = 0xA1;
  t.bRequest = 1;
  t.wValue = value;
  t.wIndex = 1;
  t.wLength = 65;
  t.timeout = 1000;
  t.data = data;
  return t;
}

TEST(ControlGuard, LetsThroughOnlyTheProbeRequests) {
  std::uint8_t buffer[65] = {};
  struct Case {
    const char* name;
    usbdevfs_ctrltransfer transfer;
    bool allowed;
  };
  // Works on a copy, so a bent case differs from an accepted request in just what its name says.
  auto bent = [&](usbdevfs_ctrltransfer t, auto change) {
    change(t);
    return t;
  };
  const usbdevfs_ctrltransfer desc = descriptorRequest(buffer);
  const usbdevfs_ctrltransfer input = getReportRequest(buffer, 0x0103);
  const Case cases[] = {
      {"report descriptor", desc, true},
      {"input report 3", input, true},
      {"output report 3", getReportRequest(buffer, 0x0203), true},
      {"feature report 3", getReportRequest(buffer, 0x0303), false},
      {"input report 2", getReportRequest(buffer, 0x0102), false},
      {"get report of 64 bytes", bent(input, [](auto& t) { t.wLength = 64; }), false},
      {"descriptor of 37 bytes", bent(desc, [](auto& t) { t.wLength = 37; }), false},
      {"interface 0", bent(desc, [](auto& t) { t.wIndex = 0; }), false},
      {"no timeout", bent(desc, [](auto& t) { t.timeout = 0; }), false},
      {"no buffer", bent(desc, [](auto& t) { t.data = nullptr; }), false},
      {"device descriptor", bent(desc, [](auto& t) { t.wValue = 0x0100; }), false},
      {"set report", bent(input, [](auto& t) { t.bRequestType = 0x21, t.bRequest = 9; }), false},
      {"OUT direction", bent(desc, [](auto& t) { t.bRequestType = 0x01; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    usb::RealSystem real(kernel);
    // The count is handed back as the kernel gave it, even for the 65-byte requests.
    kernel.result = 36;
    usbdevfs_ctrltransfer t = c.transfer;
    auto got = real.ControlIn(5, k8890Usbfs, t);
    if (c.allowed) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, 36);
      ASSERT_EQ(kernel.calls.size(), 1u);
      EXPECT_EQ(kernel.calls[0].request, USBDEVFS_CONTROL);
      EXPECT_EQ(kernel.calls[0].control.wValue, c.transfer.wValue);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "refused control request outside the read-only probe");
      // An empty call list proves that the refusal comes before the ioctl.
      EXPECT_TRUE(kernel.calls.empty());
    }
  }
}

TEST(ControlGuard, SystemErrors) {
  FakeKernel kernel;
  usb::RealSystem real(kernel);
  kernel.result = -1;
  kernel.error = ETIMEDOUT;
  std::uint8_t buffer[36] = {};
  // The request itself is acceptable, so the failure comes from the kernel and must carry its
  // errno.
  usbdevfs_ctrltransfer t = descriptorRequest(buffer);
  auto timedOut = real.ControlIn(5, k8890Usbfs, t);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_EQ(timedOut.error().SysCode(), ETIMEDOUT);
  EXPECT_EQ(timedOut.error().Text(), "connection timed out");
}

TEST(BulkGuard, LetsThroughOnlyA64ByteReportToEndpoint2) {
  std::uint8_t report[64] = {3};
  auto transfer = [&](unsigned int ep, unsigned int len, unsigned int timeout, void* data) {
    usbdevfs_bulktransfer t{};
    t.ep = ep;
    t.len = len;
    t.timeout = timeout;
    t.data = data;
    return t;
  };
  struct Case {
    const char* name;
    usbdevfs_bulktransfer transfer;
    bool allowed;
  };
  // Bit 7 of an endpoint address is the direction, so 0x82 is endpoint 2 read from the device and
  // must be refused like endpoint 1.
  const Case cases[] = {
      {"report write", transfer(0x02, 64, 1000, report), true},
      {"IN endpoint", transfer(0x82, 64, 1000, report), false},
      {"endpoint 1", transfer(0x01, 64, 1000, report), false},
      {"65 bytes", transfer(0x02, 65, 1000, report), false},
      {"no timeout", transfer(0x02, 64, 0, report), false},
      {"no data", transfer(0x02, 64, 1000, nullptr), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    usb::RealSystem real(kernel);
    kernel.result = 64;
    usbdevfs_bulktransfer t = c.transfer;
    auto got = real.BulkOut(7, k8890Usbfs, t);
    if (c.allowed) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, 64);
      ASSERT_EQ(kernel.calls.size(), 1u);
      EXPECT_EQ(kernel.calls[0].request, USBDEVFS_BULK);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "refused bulk transfer outside interface 1 endpoint 0x02 report write");
      EXPECT_TRUE(kernel.calls.empty());
    }
  }
}

using InterfaceGuard = base::Result<> (usb::System::*)(int, const usb::UsbfsShape&, int);

TEST(InterfaceGuards, OnlyInterfaceOneAndTheRightRequest) {
  struct Case {
    const char* name;
    InterfaceGuard guard;
    unsigned long request;
    unsigned long code;  // USBDEVFS_IOCTL's inner code, 0 for claim and release
    const char* refusal;
  };
  // Claim and release have ioctls of their own that take a pointer to the interface number. Detach
  // and attach are wrapped in USBDEVFS_IOCTL, which carries the interface in ifno and the real
  // request in ioctl_code.
  const Case cases[] = {
      {"claim", &usb::System::ClaimInterface, USBDEVFS_CLAIMINTERFACE, 0, "refused USB interface claim for interface 0"},
      {"release", &usb::System::ReleaseInterface, USBDEVFS_RELEASEINTERFACE, 0,
       "refused USB interface release for interface 0"},
      {"detach", &usb::System::DetachDriver, USBDEVFS_IOCTL, USBDEVFS_DISCONNECT,
       "refused USB driver detach for interface 0"},
      {"attach", &usb::System::AttachDriver, USBDEVFS_IOCTL, USBDEVFS_CONNECT,
       "refused USB driver attach for interface 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    usb::RealSystem real(kernel);
    // The refused call goes first: a size of 1 after the accepted call then also shows that the
    // refusal left no trace.
    auto refused = (real.*c.guard)(4, k8890Usbfs, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), c.refusal);
    EXPECT_TRUE(kernel.calls.empty());

    ASSERT_TRUE((real.*c.guard)(4, k8890Usbfs, 1).has_value());
    ASSERT_EQ(kernel.calls.size(), 1u);
    EXPECT_EQ(kernel.calls[0].request, c.request);
    if (c.code == 0) {
      EXPECT_EQ(kernel.calls[0].interfaceNumber, 1u);
    } else {
      EXPECT_EQ(kernel.calls[0].command.ifno, 1);
      EXPECT_EQ(static_cast<unsigned long>(kernel.calls[0].command.ioctl_code), c.code);
      EXPECT_EQ(kernel.calls[0].command.data, nullptr);
    }
  }
}

TEST(InterfaceGuards, WhichKernelAnswersCountAsSuccess) {
  struct Case {
    const char* name;
    InterfaceGuard guard;
    int result;
    int error;
    bool success;
  };
  // Some errors mean that there is nothing left to do. ENODATA on detach says no driver is bound;
  // on attach it says none was there to bind, and EBUSY says one is bound already. EBUSY on detach
  // or claim, and ENODEV in the unplugged cases, remain failures.
  const Case cases[] = {
      {"detach without a bound driver", &usb::System::DetachDriver, -1, ENODATA, true},
      {"detach of a busy interface", &usb::System::DetachDriver, -1, EBUSY, false},
      {"detach after unplug", &usb::System::DetachDriver, -1, ENODEV, false},
      {"attach that binds a driver", &usb::System::AttachDriver, 1, 0, true},
      {"attach to a bound driver", &usb::System::AttachDriver, -1, EBUSY, true},
      {"attach with no driver", &usb::System::AttachDriver, -1, ENODATA, true},
      {"attach after unplug", &usb::System::AttachDriver, -1, ENODEV, false},
      {"claim of a busy interface", &usb::System::ClaimInterface, -1, EBUSY, false},
      {"release after unplug", &usb::System::ReleaseInterface, -1, ENODEV, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    usb::RealSystem real(kernel);
    kernel.result = c.result;
    kernel.error = c.error;
    auto got = (real.*c.guard)(4, k8890Usbfs, 1);
    EXPECT_EQ(got.has_value(), c.success);
    if (!got) {
      EXPECT_EQ(got.error().SysCode(), c.error);
    }
  }
}

}  // namespace
}  // namespace ch57

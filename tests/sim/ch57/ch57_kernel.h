// The CH57x package's own guarded device operations over the fake kernel.
//
//   sim::FakeUsbSystem sys;
//   sim::K884xPad pad(0x8842, 3, 1, 0);
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   sim::Ch57Kernel kernel(sys);
//   usb::probeOps ops = kernel.ops();
//   kernel.failCall(sim::KernelCall::Write, 2, EIO);
#pragma once

#include "sim/usb/fake_kernel.h"
#include "usb/probe_ops.h"

namespace sim {

class Ch57Kernel : public FakeKernel {
 public:
  using FakeKernel::FakeKernel;

  // The fake system's file-system operations and the package's guards,
  // which end in kernel(). Both stay valid while this object lives.
  usb::probeOps ops();
};

}  // namespace sim

// The SayoDevice package's own guarded hidraw operations over the fake
// kernel, beside the fake system's file-system operations, lock and
// virtual clock: a test runs the probe, apply and firmware paths with the
// guards that run on a real machine.
//
//   sim::FakeUsbSystem sys;
//   sim::SayoPad pad(sim::SayoPad::Mode::V2, 0x000C);
//   sys.addDevice("1-2", pad, 1, 7);
//   sim::SayoKernel kernel(sys);
//   usb::probeOps ops = kernel.ops();
#pragma once

#include "sim/usb/fake_kernel.h"
#include "usb/probe_ops.h"

namespace sim {

class SayoKernel : public FakeKernel {
 public:
  using FakeKernel::FakeKernel;

  // Valid while this object and the system live.
  usb::probeOps ops();
};

}  // namespace sim

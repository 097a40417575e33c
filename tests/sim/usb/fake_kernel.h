// A kernel over the fake USB system, in which a family's guarded device
// operations end: every ioctl, hidraw write, poll and read a guard lets
// through reaches the plugged-in device models, so a test runs the probe and
// write paths with the guards that run on a real machine. Each family's
// adapter puts its own guards over kernel().
//
//   sim::FakeUsbSystem sys;
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   sim::FakeKernel kernel(sys);
//   kernel.failCall(sim::KernelCall::Write, 2, EIO);
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/usb/fake_usb_system.h"
#include "usb/kernel_calls.h"
#include "usb/probe_ops.h"

namespace sim {

enum class KernelCall { Ioctl, Write, Poll, Read };

class FakeKernel {
 public:
  explicit FakeKernel(FakeUsbSystem& system);

  // The kernel entry points; valid while this object lives.
  usb::kernelCalls kernel();

  // The nth call (counted from 1) of that kind fails with code without
  // reaching the device. EINTR there shows how the guards treat an
  // interrupted call.
  void failCall(KernelCall kind, int nth, int code);
  int calls(KernelCall kind) const;

 protected:
  FakeUsbSystem& system_;
  // The fake system's own record, whose device operations reach the models.
  usb::probeOps device_;

 private:
  bool injected(KernelCall kind);
  int ioctl(int fd, unsigned long request, void* argument);
  ssize_t write(int fd, const void* data, std::size_t size);
  int poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds);
  ssize_t read(int fd, void* data, std::size_t size);

  // A report the fake delivered while poll waited, kept for the read.
  std::map<int, std::vector<std::uint8_t>> ready_;
  std::map<KernelCall, int> counts_;
  std::map<std::pair<KernelCall, int>, int> failures_;
};

}  // namespace sim

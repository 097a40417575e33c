// The CH57x package's own guarded device operations over a kernel that the
// fake USB system serves: every ioctl, hidraw write, poll and read the
// guards let through reaches the plugged-in pad models, so a test runs the
// probe and write paths with the guards that run on a real machine.
//
//   sim::FakeUsbSystem sys;
//   sim::K884xPad pad(0x8842, 3, 1, 0);
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   sim::Ch57Kernel kernel(sys);
//   usb::probeOps ops = kernel.ops();
//   kernel.failCall(sim::KernelCall::Write, 2, EIO);
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ch57/kernel_calls.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/probe_ops.h"

namespace sim {

enum class KernelCall { Ioctl, Write, Poll, Read };

class Ch57Kernel {
 public:
  explicit Ch57Kernel(FakeUsbSystem& system);

  // The fake system's file-system operations and the package's guards,
  // which end in kernel(). Both stay valid while this object lives.
  usb::probeOps ops();
  ch57::kernelCalls kernel();

  // The nth call (counted from 1) of that kind fails with code without
  // reaching the device. EINTR there shows how the guards treat an
  // interrupted call.
  void failCall(KernelCall kind, int nth, int code);
  int calls(KernelCall kind) const;

 private:
  bool injected(KernelCall kind);
  int ioctl(int fd, unsigned long request, void* argument);
  ssize_t write(int fd, const void* data, std::size_t size);
  int poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds);
  ssize_t read(int fd, void* data, std::size_t size);

  FakeUsbSystem& system_;
  usb::probeOps device_;
  // A report the fake delivered while poll waited, kept for the read.
  std::map<int, std::vector<std::uint8_t>> ready_;
  std::map<KernelCall, int> counts_;
  std::map<std::pair<KernelCall, int>, int> failures_;
};

}  // namespace sim

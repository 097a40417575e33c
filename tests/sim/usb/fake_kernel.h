// The kernel entry points of the real system's device calls, over the fake
// USB system: every ioctl, hidraw write, poll and read that the real
// system's checks let through reaches the plugged-in device models, so that
// a test sees exactly which requests a check lets pass and how the real
// system takes the kernel's answers.
//
//   sim::FakeUsbSystem sys;
//   auto& dev = sys.addDevice("1-2", pad, 1, 7);
//   sim::FakeKernel kernel(sys);
//   usb::RealSystem real(kernel);
//   kernel.failCall(sim::KernelCall::Write, 2, EIO);
//
// Descriptors are the fake system's: open them through it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/usb/fake_usb_system.h"
#include "usb/real_system.h"

namespace sim {

class FakeKernel final : public usb::Kernel {
 public:
  explicit FakeKernel(FakeUsbSystem& system);

  // The nth call (counted from 1) of that kind fails with code without
  // reaching the device. EINTR there shows how the real system treats an
  // interrupted call.
  void failCall(KernelCall kind, int nth, int code);
  int calls(KernelCall kind) const;

  int Ioctl(int fd, unsigned long request, void* argument) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  ssize_t Read(int fd, void* data, std::size_t size) override;
  int Poll(struct ::pollfd* fds, ::nfds_t count, int timeoutMilliseconds) override;

 private:
  bool injected(KernelCall kind);

  FakeUsbSystem& system_;
  // A report the fake delivered while poll waited, kept for the read.
  std::map<int, std::vector<std::uint8_t>> ready_;
  std::map<KernelCall, int> counts_;
  std::map<std::pair<KernelCall, int>, int> failures_;
};

}  // namespace sim

/*
 * Copies the base probe operations, then points their hidraw calls at the fake kernel.
 */
#include "sim/sayo/sayo_kernel.h"

#include "sayo/transport.h"

namespace sim {

usb::probeOps SayoKernel::ops() {
  usb::probeOps ops = device_;
  sayo::setHidrawOps(ops, kernel());
  ops.bootloaderTimeout = sayo::kBootloaderTimeout;
  return ops;
}

}  // namespace sim

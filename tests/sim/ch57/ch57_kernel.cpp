/*
 * Starts from a copy of the inherited operations, then lets two setters install kernel-backed
 * ones.
 */
#include "sim/ch57/ch57_kernel.h"

#include "ch57/k884x.h"
#include "ch57/usbfs.h"

namespace sim {

usb::probeOps Ch57Kernel::ops() {
  usb::probeOps ops = device_;
  const usb::kernelCalls k = kernel();
  ch57::setUSBFSOps(ops, k);
  ch57::setHidrawOps(ops, k);
  return ops;
}

}  // namespace sim

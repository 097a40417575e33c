// The CH57x package's guards end in the shared kernel entry points.
#pragma once

#include "usb/kernel_calls.h"

namespace ch57 {

using usb::kernelCalls;
using usb::systemError;
using usb::systemKernelCalls;

}  // namespace ch57

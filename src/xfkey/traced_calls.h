// The tracing layer over the hidraw transport's system calls: each call
// goes through unchanged and is written to the tracer as it returns, with
// errno kept for the caller.
#pragma once

#include "base/trace.h"
#include "xfkey/hidraw.h"

namespace xfkey {

hidrawCalls tracedHidrawCalls(hidrawCalls calls, base::Tracer& tracer);

}  // namespace xfkey

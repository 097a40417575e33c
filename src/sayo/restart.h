// Telling a pad that is restarting (it has dropped off the bus and will come
// back) from one that is broken.
#pragma once

#include "base/error.h"

namespace sayo {

// True when the error chain carries EPROTO, ENODEV, EIO, ESHUTDOWN or ENOENT.
bool IsDeviceRestartErr(const base::Error& error);

}  // namespace sayo

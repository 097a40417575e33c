#include "sayo/restart.h"

#include <cerrno>

namespace sayo {

bool IsDeviceRestartErr(const base::Error& error) {
  for (int code : {EPROTO, ENODEV, EIO, ESHUTDOWN, ENOENT}) {
    if (base::ErrorIs(error, code)) return true;
  }
  return false;
}

}  // namespace sayo

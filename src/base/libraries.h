// Shared libraries that the tool loads at run time instead of linking them,
// so that a run that does not need one does not pay for loading it; the code
// that uses one and the diagnosis of whether it loads name it here, once.
#pragma once

#include <dlfcn.h>

namespace base {

// libcurl, the firmware download's HTTPS client.
inline constexpr const char* kHTTPSClientLibrary = "libcurl.so.4";
inline constexpr int kHTTPSClientLoadFlags = RTLD_NOW | RTLD_LOCAL;

}  // namespace base

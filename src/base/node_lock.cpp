#include "base/node_lock.h"

#include <cerrno>

namespace base {

Result<> NodeLocked(Result<> locked, std::string_view what) {
  if (locked || locked.error().SysCode() == EBADF) return {};
  return Wrap(locked.error(), what);
}

}  // namespace base

/*
 * Sorts a lock outcome by its system error number into go on, plain refusal or pad in use.
 */
#include "base/node_lock.h"

#include <cerrno>

#include "base/message.h"

namespace base {

Result<> NodeLocked(Result<> locked, std::string_view what) {
  if (locked || locked.error().SysCode() == EBADF) return {};
  Error wrapped = Wrap(locked.error(), what);
  if (locked.error().SysCode() != EWOULDBLOCK) return wrapped;
  // Built before the move below, which gives wrapped away.
  const std::string text = Messagef(kPadInUse, wrapped.Text());
  return WrapIn(std::move(wrapped), text);
}

}  // namespace base

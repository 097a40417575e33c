// The exclusive lock a run holds on each device node it exchanges with, so
// that a second run (or any other program that locks the node) is refused
// before it sends a byte instead of interleaving its reports with ours.
#pragma once

#include <sys/file.h>

#include <string_view>

#include "base/error.h"

namespace base {

inline constexpr int kLockExclusiveNonBlocking = LOCK_EX | LOCK_NB;

inline constexpr std::string_view kLockHidraw = "lock hidraw node";
inline constexpr std::string_view kLockUSBFS = "lock usbfs node";

// What a lock held elsewhere means to the user, around the lock's own error.
inline constexpr std::string_view kPadInUse =
    "another tessapad run or another program is using this pad ({}); try again when it has finished";

// What the outcome of the lock call means. Success passes, and so does
// EBADF: a descriptor that cannot carry a lock, on a node that already
// passed every identity check. A lock held elsewhere (EWOULDBLOCK) says that
// the pad is in use; anything else refuses, wrapped in what.
Result<> NodeLocked(Result<> locked, std::string_view what);

}  // namespace base

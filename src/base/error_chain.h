// Searching an error's chain, for the few callers that act on what a
// failure wraps rather than only show it.
#pragma once

#include "base/error.h"

namespace base {

// True when sysCode (non-zero) is carried anywhere in the chain, joined
// errors included.
bool ErrorIs(const Error& error, int sysCode);

// Walks the chain from the outside in, depth first through causes and joined
// errors, and gives the first error that satisfies the predicate.
template <class Pred>
const Error* FindError(const Error& error, Pred pred) {
  if (pred(error)) return &error;
  if (const Error* cause = error.Cause()) {
    if (const Error* hit = FindError(*cause, pred)) return hit;
  }
  for (const Error& part : error.Joined()) {
    if (const Error* hit = FindError(part, pred)) return hit;
  }
  return nullptr;
}

}  // namespace base

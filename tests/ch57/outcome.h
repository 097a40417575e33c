#pragma once

#include "sim/outcome.h"

namespace ch57 {

using sim::expectOutcome;

}  // namespace ch57

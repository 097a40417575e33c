// The text that a system error number stands for, as errors show it.
#pragma once

#include <string>

namespace base {

// The lower-case text of a system error number ("no such file or directory").
std::string SystemText(int code);

}  // namespace base

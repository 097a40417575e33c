// How a span of time is written in messages and on cards.
#pragma once

#include <chrono>
#include <string>

namespace base {

enum class durationStyle {
  Exact,   // every non-zero digit, in the largest unit that fits: "30s", "1.5s", "250ms", "1m30s"
  Tenths,  // seconds to one decimal, for times a user watched go by: "12.3s"
};

std::string FormatDuration(std::chrono::nanoseconds duration, durationStyle style = durationStyle::Exact);

}  // namespace base

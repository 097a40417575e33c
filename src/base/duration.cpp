/*
 * Turns a nanosecond count into text, either as exact digits built with integer arithmetic or as
 * rounded seconds. The exact form picks its unit from the size of the count and lets split cut off
 * the fraction.
 */
#include "base/duration.h"

#include <utility>

#include <fmt/format.h>

namespace base {

namespace {

// The integer part of v / 10^digits and its fraction, trailing zeros dropped.
std::pair<unsigned long long, std::string> split(unsigned long long v, int digits) {
  // Digits come off from the right, and zeros are skipped until the first non-zero one: 1050 over
  // 3 digits gives 1 and ".05", 2000 gives 2 and no fraction.
  std::string fraction;
  for (int i = 0; i < digits; ++i, v /= 10) {
    const char digit = static_cast<char>('0' + v % 10);
    if (!fraction.empty() || digit != '0') fraction.insert(fraction.begin(), digit);
  }
  return {v, fraction.empty() ? fraction : "." + fraction};
}

std::string exact(std::chrono::nanoseconds duration) {
  const long long count = duration.count();
  // Negating in unsigned arithmetic keeps the most negative count defined, where a signed negation
  // would overflow.
  unsigned long long u = count < 0 ? 0ULL - static_cast<unsigned long long>(count) : static_cast<unsigned long long>(count);
  std::string out;
  if (u == 0) {
    out = "0s";
  } else if (u < 1000) {
    out = fmt::format("{}ns", u);
  } else if (u < 1000000) {
    auto [whole, fraction] = split(u, 3);
    out = fmt::format("{}{}µs", whole, fraction);
  } else if (u < 1000000000) {
    auto [whole, fraction] = split(u, 6);
    out = fmt::format("{}{}ms", whole, fraction);
  } else {
    auto [seconds, fraction] = split(u, 9);
    out = fmt::format("{}{}s", seconds % 60, fraction);
    // Larger units go in front of the finished seconds, so zero parts stay: 3600 seconds become
    // "1h0m0s".
    if (const unsigned long long minutes = seconds / 60; minutes > 0) {
      out = fmt::format("{}m", minutes % 60) + out;
      if (minutes >= 60) out = fmt::format("{}h", minutes / 60) + out;
    }
  }
  return count < 0 ? "-" + out : out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration, durationStyle style) {
  switch (style) {
    case durationStyle::Exact:
      return exact(duration);
    case durationStyle::Tenths:
      return fmt::format("{:.1f}s", std::chrono::duration<double>(duration).count());
  }
  return exact(duration);
}

}  // namespace base

// Shared pieces of the libFuzzer targets: a failed invariant aborts with its
// text, so that libFuzzer keeps the input that broke it; an input is cut
// into arguments or fields the same way in every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/streams.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, base::Quote(detail).c_str());
  std::abort();
}

inline void require(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte: the argument vector a shell could hand
// over, as no argument can hold a NUL.
inline std::vector<std::string> split(std::string_view input, std::size_t most) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < most) {
    std::size_t end = input.find('\0', start);
    parts.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Takes bytes off the front of an input, zero once it is used up.
class reader {
 public:
  reader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, rest_.size());
    auto out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return out;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

class stringWriter : public cli::Writer {
 public:
  cli::WriteResult Write(std::string_view bytes) override {
    text.append(bytes);
    return {bytes.size(), std::nullopt};
  }
  std::string text;
};

// Everything a terminal would act on: C0 and C1 controls, DEL, the line and
// paragraph separators and the format characters (Cf).
inline bool terminalActive(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || base::IsFormatCharacter(c);
}

// Valid UTF-8 throughout, with no character a terminal would act on.
inline void requireInert(std::string_view shown, const char* what) {
  for (std::size_t pos = 0; pos < shown.size();) {
    base::Rune r = base::DecodeRune(shown, pos);
    require(r.valid, what, shown);
    require(!terminalActive(r.value), what, shown);
    pos += r.width;
  }
}

}  // namespace fuzz

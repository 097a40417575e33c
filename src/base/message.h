// Message formats checked when the program is compiled. fmt checks every
// replacement field against the arguments; on top of that the number of
// fields must equal the number of arguments, so a printf-style placeholder
// left in a text, or an argument that nothing shows, stops the build instead
// of reaching a user.
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace base {

// The replacement fields of a format: every "{" that does not escape one.
consteval std::size_t formatFieldCount(std::string_view text) {
  std::size_t fields = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    if (i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
      continue;
    }
    ++fields;
  }
  return fields;
}

template <class... Args>
class messageFormat {
 public:
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval messageFormat(const S& text) : text_(text) {
    [[maybe_unused]] fmt::format_string<Args...> checked(text);
    if (formatFieldCount(text_) != sizeof...(Args)) throw "the message format and its arguments differ in number";
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

template <class... Args>
std::string Messagef(messageFormat<std::remove_cvref_t<Args>...> format, Args&&... args) {
  return fmt::vformat(format.text(), fmt::make_format_args(args...));
}

template <class... Args>
Error Errorf(messageFormat<std::remove_cvref_t<Args>...> format, Args&&... args) {
  return Error(Messagef(format, std::forward<Args>(args)...));
}

// A format known only at run time, such as a family's parameter: every field
// must be a plain "{}", one per argument. Any other format gives an error that
// names it, never a half-filled text.
template <class... Args>
Result<std::string> FillFields(std::string_view format, const Args&... args) {
  const std::array<std::string, sizeof...(Args)> values{fmt::format("{}", args)...};
  auto misfit = [&] {
    return Error(fmt::format("message format \"{}\" does not fit {} argument(s)", format, sizeof...(Args)));
  };
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const char after = i + 1 < format.size() ? format[i + 1] : '\0';
    if ((c == '{' && after == '{') || (c == '}' && after == '}')) {
      out += c;
      ++i;
    } else if (c == '{' && after == '}' && next < values.size()) {
      out += values[next++];
      ++i;
    } else if (c == '{' || c == '}') {
      return misfit();
    } else {
      out += c;
    }
  }
  if (next != values.size()) return misfit();
  return out;
}

}  // namespace base

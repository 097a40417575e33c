// Errors are values: every operation that can fail returns a Result<T>,
// either its value or an error; only where what was done must survive a
// failure does it return a Partial<T>, which holds both. A failure carries
// its own text, the cause it wraps, an optional system errno and, for
// independent failures, the list of errors it joins. The few callers that
// search a chain for what it wraps include error_chain.h, those that spell
// out an errno system_text.h.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, int sysCode = 0);

  // "open /dev/hidraw3: permission denied": the operation, the path (may be
  // empty) and the lower-case system text; the errno stays reachable.
  static Error FromErrno(std::string_view operation, std::string_view path, int code);
  static Error FromErrno(std::string_view operation, int code);

  // Independent failures, kept in order; the text is their texts one per line.
  // A join of one is that one; a join of none is no error.
  static std::optional<Error> Join(std::vector<Error> errors);
  static std::optional<Error> Join(std::optional<Error> first, std::optional<Error> second);

  // An error whose text is the cause's and that carries a process exit status.
  static Error WithExitCode(Error cause, int exitCode);
  // An error whose text is the cause's and that says what it concerns (which
  // device), for a hint that the report adds after it.
  static Error WithSubject(Error cause, std::string subject);

  const std::string& Text() const { return message_; }
  int SysCode() const { return sysCode_; }
  const Error* Cause() const { return cause_.get(); }
  const std::vector<Error>& Joined() const { return joined_; }
  std::optional<int> ExitCode() const { return exitCode_; }
  const std::optional<std::string>& Subject() const { return subject_; }

  friend Error Wrap(Error cause, std::string_view prefix);
  friend Error WrapIn(Error cause, std::string message);

 private:
  std::string message_;
  int sysCode_ = 0;
  std::shared_ptr<const Error> cause_;
  std::vector<Error> joined_;
  std::optional<int> exitCode_;
  std::optional<std::string> subject_;
};

// "prefix: cause"; the cause stays reachable through Cause().
Error Wrap(Error cause, std::string_view prefix);
// A whole sentence that holds the cause's text somewhere inside ("write-2:
// i/o timeout; no further commands"); the cause stays reachable through
// Cause().
Error WrapIn(Error cause, std::string message);

template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
  Result(std::unexpected<Error> error) : std::expected<T, Error>(std::move(error)) {}
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Result() = default;
  Result(Error error) : std::expected<void, Error>(std::unexpect, std::move(error)) {}
  Result(std::unexpected<Error> error) : std::expected<void, Error>(std::move(error)) {}
};

// The error of a result, or none.
template <class T>
std::optional<Error> ErrorOf(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A result that fails with the error when there is one.
inline Result<> ResultOf(std::optional<Error> err) {
  if (err) return std::move(*err);
  return {};
}

}  // namespace base

namespace base {

// A result that keeps what was done also when it failed: the part of a card
// a probe read before the pad stopped answering, the state of a write that
// went wrong, the replies read before a timeout.
template <class T>
struct [[nodiscard]] Partial {
  T value{};
  std::optional<Error> err;
};

}  // namespace base

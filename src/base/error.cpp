/*
 * Builds error values and links them into chains. Wrapping puts the old error behind a shared
 * pointer to const, so copies of a wrapper share one cause, while a join owns its parts in a
 * vector. A wrapper does not copy its cause's errno, exit status or subject; ErrorIs finds an
 * errno further in by walking the chain.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

#include "base/error_chain.h"
#include "base/system_text.h"

namespace base {

Error::Error(std::string message, int sysCode) : message_(std::move(message)), sysCode_(sysCode) {}

std::string SystemText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string out = text ? text : "unknown error";
  // The cast is needed because tolower is undefined for negative values other than EOF, and a
  // plain char above 0x7F can be negative.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Error Error::FromErrno(std::string_view operation, std::string_view path, int code) {
  std::string message(operation);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += SystemText(code);
  return Error(std::move(message), code);
}

Error Error::FromErrno(std::string_view operation, int code) { return FromErrno(operation, "", code); }

std::optional<Error> Error::Join(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return std::move(errors.front());
  std::string message;
  for (const Error& e : errors) {
    if (!message.empty()) message += '\n';
    message += e.Text();
  }
  Error joined(std::move(message));
  // Moved only after the loop has read the texts; the parts are kept whole so that a search can
  // still reach their errnos.
  joined.joined_ = std::move(errors);
  return joined;
}

std::optional<Error> Error::Join(std::optional<Error> first, std::optional<Error> second) {
  std::vector<Error> parts;
  if (first) parts.push_back(std::move(*first));
  if (second) parts.push_back(std::move(*second));
  return Join(std::move(parts));
}

Error Error::WithExitCode(Error cause, int exitCode) {
  // The text is copied before the cause is moved away; the other order would read a moved-from
  // string.
  Error e(cause.Text());
  e.exitCode_ = exitCode;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::WithSubject(Error cause, std::string subject) {
  Error e(cause.Text());
  e.subject_ = std::move(subject);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Wrap(Error cause, std::string_view prefix) {
  Error e(std::string(prefix) + ": " + cause.Text());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error WrapIn(Error cause, std::string message) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool ErrorIs(const Error& error, int sysCode) {
  // Zero is the code of an error without an errno, so a search for it would match plain message
  // errors.
  if (sysCode == 0) return false;
  return FindError(error, [sysCode](const Error& e) { return e.SysCode() == sysCode; }) != nullptr;
}

}  // namespace base

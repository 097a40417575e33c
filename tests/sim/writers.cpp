/*
 * Each writer counts every call, keeps the bytes it accepts and returns their number, adding an
 * error where it has one to report.
 */
#include "sim/writers.h"

#include <algorithm>
#include <cerrno>

namespace sim {

cli::WriteResult StringWriter::Write(std::string_view bytes) {
  ++calls_;
  text_ += bytes;
  return {bytes.size(), std::nullopt};
}

cli::WriteResult FailingWriter::Write(std::string_view bytes) {
  ++calls_;
  // Taking the minimum first keeps the unsigned subtraction from wrapping. With a limit of 10 and
  // 8 bytes held, a write of 5 takes 2.
  const std::size_t room = limit_ - std::min(limit_, text_.size());
  const std::size_t taken = std::min(room, bytes.size());
  text_ += bytes.substr(0, taken);
  if (taken == bytes.size()) return {taken, std::nullopt};
  return {taken, error_};
}

cli::WriteResult ClosingPipeWriter::Write(std::string_view bytes) {
  if (calls_++ >= writes_) return {0, base::Error::FromErrno("write", "/dev/stdout", EPIPE)};
  text_ += bytes;
  return {bytes.size(), std::nullopt};
}

}  // namespace sim

#include "sim/writers.h"

#include <algorithm>

namespace sim {

cli::WriteResult StringWriter::Write(std::string_view bytes) {
  ++calls_;
  text_ += bytes;
  return {bytes.size(), std::nullopt};
}

cli::WriteResult FailingWriter::Write(std::string_view bytes) {
  ++calls_;
  const std::size_t room = limit_ - std::min(limit_, text_.size());
  const std::size_t taken = std::min(room, bytes.size());
  text_ += bytes.substr(0, taken);
  if (taken == bytes.size()) return {taken, std::nullopt};
  return {taken, error_};
}

}  // namespace sim

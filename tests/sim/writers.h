// Output streams for tests: one that keeps everything written to it, and one
// that stops accepting bytes at a chosen point, with or without an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/streams.h"

namespace sim {

class StringWriter : public cli::Writer {
 public:
  cli::WriteResult Write(std::string_view bytes) override;
  const std::string& str() const { return text_; }
  int calls() const { return calls_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  int calls_ = 0;
};

// Accepts the first `limit` bytes, then refuses the rest. Every call that
// reaches the limit reports `error`; without one it reports a bare short
// count, as a misbehaving stream would.
class FailingWriter : public cli::Writer {
 public:
  explicit FailingWriter(base::Error error, std::size_t limit = 0) : error_(std::move(error)), limit_(limit) {}
  static FailingWriter Short(std::size_t limit) { return FailingWriter(std::nullopt, limit); }

  cli::WriteResult Write(std::string_view bytes) override;
  const std::string& str() const { return text_; }
  int calls() const { return calls_; }

 private:
  FailingWriter(std::optional<base::Error> error, std::size_t limit) : error_(std::move(error)), limit_(limit) {}

  std::optional<base::Error> error_;
  std::size_t limit_;
  std::string text_;
  int calls_ = 0;
};

// A pipe whose reader goes away: takes its first `writes` writes whole,
// then refuses every later one with EPIPE, as standard output would.
class ClosingPipeWriter : public cli::Writer {
 public:
  explicit ClosingPipeWriter(int writes) : writes_(writes) {}
  cli::WriteResult Write(std::string_view bytes) override;
  const std::string& str() const { return text_; }
  int calls() const { return calls_; }

 private:
  int writes_;
  std::string text_;
  int calls_ = 0;
};

}  // namespace sim

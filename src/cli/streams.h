// The byte streams a run writes to. A writer that wraps an operating-system
// descriptor says so, so that terminal detection can ask about it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cli {

// The bytes written, also when the write failed.
using WriteResult = base::Partial<std::size_t>;

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view bytes) = 0;
  // The descriptor behind the writer, or -1 when it is not an OS file.
  virtual int Fd() const { return -1; }
};

// Writes to a descriptor, retrying after EINTR and after partial writes.
// During a write sequence (base::InWriteSequence) it never waits: it writes
// what the descriptor takes at once and keeps the rest, so that a standard
// error or output that nobody reads cannot stall a pad half-written; what it
// kept goes out, waiting as ever, before the first write after the sequence,
// or at Flush.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view bytes) override;
  int Fd() const override { return fd_; }
  // Writes what a sequence kept back.
  std::optional<base::Error> Flush();

 private:
  WriteResult writeAll(std::string_view bytes);
  base::Error failure(int code) const;

  int fd_;
  std::mutex mu_;
  std::string kept_;
};

struct Streams {
  int in = -1;  // read only by "apply -"
  Writer* out = nullptr;
  Writer* err = nullptr;
};

}  // namespace cli

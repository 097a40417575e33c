#include "cli/streams.h"

#include <unistd.h>

#include <cerrno>

namespace cli {

WriteResult FdWriter::Write(std::string_view bytes) {
  WriteResult result;
  while (result.value < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + result.value, bytes.size() - result.value);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.err = base::Error::FromErrno("write", fd_ == 1 ? "/dev/stdout" : fd_ == 2 ? "/dev/stderr" : "", errno);
      return result;
    }
    if (n == 0) break;
    result.value += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace cli

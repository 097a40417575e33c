// The bounded read of a sysfs attribute, over whatever file calls a system
// has, so that the real and the simulated system apply the very same limits
// and refusals: O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC, regular files
// only, at most limit bytes, close errors joined.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"
#include "base/message.h"
#include "base/bytes.h"
#include "usb/messages.h"

namespace usb {

inline constexpr int kAttributeOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// files has OpenFile(path, flags) -> Result<int>, FstatFile(fd) ->
// Result<struct stat>, ReadFile(fd, span) -> Result<size_t> (0 at end of
// file) and CloseFile(fd) -> Result<>.
template <class Files>
base::Result<base::Bytes> ReadBounded(Files& files, const std::string& path, int limit) {
  constexpr std::size_t kFirstReadSize = 4096;
  auto fd = files.OpenFile(path, kAttributeOpenFlags);
  if (!fd) return fd.error();

  auto body = [&]() -> base::Result<base::Bytes> {
    auto st = files.FstatFile(*fd);
    if (!st) return st.error();
    if (!S_ISREG(st->st_mode)) return base::Error(msg::kNotRegularFile);
    // One byte beyond the limit tells an over-long attribute from one that
    // fills the limit exactly.
    const std::size_t cap = limit < 0 ? 1 : static_cast<std::size_t>(limit) + 1;
    // A generous limit is not paid for up front: the buffer starts at a page
    // and grows only while the file fills it.
    base::Bytes out(std::min<std::size_t>(cap, kFirstReadSize));
    std::size_t got = 0;
    while (got < cap) {
      if (got == out.size()) out.resize(std::min(cap, 2 * out.size()));
      auto n = files.ReadFile(*fd, std::span<std::uint8_t>(out).subspan(got));
      if (!n) return n.error();
      if (*n == 0) break;
      got += *n;
    }
    if (got > static_cast<std::size_t>(std::max(limit, 0))) return base::Errorf(msg::kAttributeTooLong, limit);
    out.resize(got);
    return out;
  };

  auto result = body();
  auto closed = files.CloseFile(*fd);
  if (closed) return result;
  if (result) return closed.error();
  return *base::Error::Join(result.error(), closed.error());
}

}  // namespace usb

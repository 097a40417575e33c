// The XFKEY descriptor comparison over any file content: it gives the
// content's hexadecimal and accepts exactly the pinned specimen's bytes.
#include <stdlib.h>
#include <unistd.h>

#include "base/hex.h"
#include "fuzz.h"
#include "usb/real_system.h"
#include "xfkey/discovery.h"

namespace {

// One file for the whole run, rewritten for every input: a regular file,
// as the attribute read takes no link. It goes when the run ends.
struct scratchFile {
  std::string path = "/tmp/tessapad-fuzz-descriptor-XXXXXX";
  int fd = ::mkstemp(path.data());
  ~scratchFile() {
    if (fd >= 0) ::unlink(path.c_str());
  }
};

const std::string& scratch(int& fd) {
  static const scratchFile file;
  fd = file.fd;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = -1;
  const std::string& path = scratch(fd);
  fuzz::require(fd >= 0, "no memory file");
  fuzz::require(::ftruncate(fd, 0) == 0, "truncate");
  if (size > 0) fuzz::require(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "write");

  const std::string hex = base::HexEncode(fuzz::bytes(data, size));
  const char* const specimens[] = {xfkey::pinnedUSBDescriptor, xfkey::pinnedReportDescriptors[0],
                                   xfkey::pinnedReportDescriptors[1], xfkey::pinnedReportDescriptors[2],
                                   xfkey::pinnedReportDescriptors[3]};
  for (const char* specimen : specimens) {
    auto [read, err] = xfkey::matchDescriptor(usb::Real(), path, specimen);
    fuzz::require(read == hex, "descriptor hexadecimal differs from the content");
    fuzz::require(err.has_value() != (hex == specimen), "descriptor verdict", hex);
  }
  return 0;
}

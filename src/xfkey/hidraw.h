// The real transport: one open hidraw node of a pad's vendor interface,
// proven before every exchange to be still that node.
#pragma once

#include <linux/hidraw.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/transport.h"

namespace xfkey {

// Every system call of the transport, in the kernel's own form (-1 and
// errno on failure), and the re-discovery and sysfs lookup of its node
// checks. The real record calls the kernel; tests put a simulated node
// here, so that each call of an exchange can be failed on its own.
struct hidrawCalls {
  std::function<int(const std::string& path, int flags)> open;
  std::function<int(int fd)> close;
  std::function<int(int fd, struct ::stat* out)> fstat;
  std::function<int(const std::string& path, struct ::stat* out)> lstat;
  // Gives the resolved path, or "" with errno set.
  std::function<std::string(const std::string& path)> realpath;
  std::function<int(int fd, unsigned long request, void* argument)> ioctl;
  // fcntl F_DUPFD_CLOEXEC.
  std::function<int(int fd)> duplicate;
  // Called from the write task; it must be safe to call from another thread.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int nfds, fd_set* readable, struct ::timeval* timeout)> select;
  std::function<ssize_t(int fd, void* data, std::size_t size)> read;
  // flock(2), retried after EINTR.
  std::function<int(int fd, int operation)> flock;
  std::function<base::Result<Candidate>(const std::string& sysfsRoot, const std::string& devRoot,
                                        const Candidate& candidate)>
      revalidate;
  std::function<std::vector<std::string>(const std::string& directory, std::string_view rest)> matchChildren;
};
hidrawCalls systemHidrawCalls();

// Where the node checks look and how they reach the system. Only tests
// change them; every device path of the tool uses the real roots and calls.
struct systemRoots {
  std::string sysfs = kSysfsRoot;
  std::string dev = kDevRoot;
  std::string devChar = "/sys/dev/char";
  hidrawCalls calls = systemHidrawCalls();
};

class hidrawTransport : public queryTransport {
 public:
  // Takes over fd, opened for target as re-discovered at open time.
  hidrawTransport(int fd, Candidate target, systemRoots roots = {});
  ~hidrawTransport() override;
  hidrawTransport(const hidrawTransport&) = delete;
  hidrawTransport& operator=(const hidrawTransport&) = delete;

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // Refuses anything but a 65-byte AF request with a command the driver
  // sends, so that no other byte sequence can reach the pad.
  base::Result<std::shared_ptr<writeQueue>> StartWrite(std::span<const std::uint8_t> buffer,
                                                       Deadline deadline) override;
  base::Result<> Validate() override;
  base::Result<> Wait(bool forWrite, Deadline deadline) override;
  base::Result<> Close();

  int fd() const { return fd_; }
  const Candidate& target() const { return target_; }

 private:
  int fd_;
  Candidate target_;
  systemRoots roots_;
};

// Re-discovers the candidate, opens its vendor node and validates it.
base::Result<std::unique_ptr<hidrawTransport>> openTarget(const Candidate& candidate);
base::Result<std::unique_ptr<hidrawTransport>> openTargetAt(const Candidate& candidate, const systemRoots& roots);

// The verdicts on what the hidraw ioctls report, apart from the calls.
base::Result<> checkRawInfo(const hidraw_devinfo& info);
base::Result<> checkDescriptorSize(int size);
base::Result<> checkDescriptor(const hidraw_report_descriptor& descriptor, int requestedSize);

}  // namespace xfkey

// The real transport: one open hidraw node of a pad's vendor interface,
// proven before every exchange to be still that node.
#pragma once

#include <linux/hidraw.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/transport.h"

namespace xfkey {

// Where the node checks look. Only tests point them elsewhere; every device
// path of the tool uses the real roots.
struct systemRoots {
  std::string sysfs = kSysfsRoot;
  std::string dev = kDevRoot;
  std::string devChar = "/sys/dev/char";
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

// The real transport: one open hidraw node of a pad's vendor interface,
// proven before every exchange to be still that node. Every call goes
// through the usb::System it is given.
#pragma once

#include <fcntl.h>
#include <linux/hidraw.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "usb/system.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/transport.h"

namespace xfkey {

// The one shape of request the driver sends: 65 bytes, a zero report
// number, then AF and a command it knows.
extern const usb::ReportShape kRequestShape;

inline constexpr int kNodeOpenFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

class hidrawTransport : public queryTransport {
 public:
  // Takes over fd, opened for target as re-discovered at open time. system
  // must outlive every write task the transport starts.
  hidrawTransport(usb::System& system, int fd, Candidate target, Roots roots = {});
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
  usb::System& system_;
  int fd_;
  Candidate target_;
  Roots roots_;
};

// Re-discovers the candidate, opens its vendor node, validates it and locks
// it.
base::Result<std::unique_ptr<hidrawTransport>> openTarget(usb::System& system, const Roots& roots,
                                                          const Candidate& candidate);

// The verdicts on what the hidraw ioctls report, apart from the calls.
base::Result<> checkRawInfo(const hidraw_devinfo& info);
base::Result<> checkDescriptorSize(int size);
base::Result<> checkDescriptor(const hidraw_report_descriptor& descriptor, int requestedSize);

}  // namespace xfkey

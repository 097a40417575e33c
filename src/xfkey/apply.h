// The one code path that writes settings to an XFKEY One Key Max. A write
// goes only to the device, in the state, that the user was shown: either
// the node has been held open and locked since the query the change list
// was made from, or the pad is re-found and compared with the chosen record,
// its identity and image are read again and the caller confirms both
// images; then three write packets and a commit go out, each echoed byte
// for byte, followed by a full readback. Nothing is retried or rolled back; from the first packet handed
// to the kernel on, a failure leaves the pad's state uncertain and says so.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "usb/system.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/hidraw.h"
#include "xfkey/records.h"
#include "xfkey/transport.h"

namespace xfkey {

// The identifier must be 8 and the version 4 hexadecimal digits.
base::Result<> validate(const ApplyTarget& target);
// Model 0x0112 with the expected identifier and version.
bool matches(const ApplyTarget& target, const Identity& identity);

inline constexpr std::size_t kPacketSize = 64;
using packet = std::array<std::uint8_t, kPacketSize>;

// The three write packets of a 128-byte image and the commit, in the order
// they are sent.
std::array<packet, 4> preview(std::span<const std::uint8_t> image);
// A write or commit is echoed exactly: 64 bytes equal to the packet.
base::Result<> validateEcho(std::span<const std::uint8_t> reply, const packet& sent);

// Passes every call through and sets submitted once a write was handed on
// without error: from then on the pad may have been changed.
class submissionTrackingTransport final : public queryTransport {
 public:
  submissionTrackingTransport(queryTransport& inner, bool& submitted) : inner_(inner), submitted_(submitted) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::shared_ptr<writeQueue>> StartWrite(std::span<const std::uint8_t> buffer,
                                                       Deadline deadline) override;
  base::Result<> Validate() override;
  base::Result<> Wait(bool forWrite, Deadline deadline) override;

 private:
  queryTransport& inner_;
  bool& submitted_;
};

// The apply on an open transport. confirmUnchanged asks for the confirmation
// even when the new image is the current one.
base::Partial<ApplyResult> applySettingsConfirmed(queryTransport& transport, const std::string& expectIdentifier,
                                                        const std::string& expectVersion,
                                                        const configurationChanges& changes, bool authorised,
                                                        std::chrono::milliseconds timeout,
                                                        const confirmApply& confirm, bool confirmUnchanged = false);

// Reads the image back after the commit and settles the result's outcome.
base::Result<> verifyAppliedSettings(queryTransport& transport, std::chrono::milliseconds timeout,
                                     ApplyResult& result, std::span<const std::uint8_t> next);

// Re-finds the pad at physicalPath, checks that it is still the expected
// record (when one is given), opens it and applies. A refusal before the
// device is open gives an empty result.
base::Partial<ApplyResult> liveApplyBound(usb::System& system, const Roots& roots,
                                          const std::string& physicalPath, const std::string& expectIdentifier,
                                                const std::string& expectVersion,
                                                const configurationChanges& changes, bool authorised,
                                                const confirmApply& confirm, const Candidate* expected,
                                                bool confirmUnchanged = false);

// The apply on the node a full query read and kept open and locked
// (queryHeld): probed is what that query read, and the new image is made
// from it, so that the write goes onto exactly the image the change list
// was made from, without reading it again. Every exchange still proves
// first that the node is the selected pad's. The transport is closed when
// the apply ends; a refusal before the first packet gives an empty result.
base::Partial<ApplyResult> applyHeld(hidrawTransport& transport, const QueryCapture& probed,
                                     const ApplyTarget& target, const configurationChanges& changes);

}  // namespace xfkey

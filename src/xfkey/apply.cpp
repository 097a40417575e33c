/*
 * Turns a set of changes into a new configuration image, writes it to the pad and reports how far
 * that got. applyHeld starts from an image read earlier through an open node, while liveApplyBound
 * finds and opens the pad and has applySettingsConfirmed query it afresh; both meet in
 * applyCaptured. There the target is checked, consent is asked when a callback is given, the
 * packets go out one by one and verifyAppliedSettings compares the readback. A single ApplyResult
 * is filled on the way, and its Outcome moves on only as steps are reached, so an early return
 * still tells how far the write came.
 */
#include "xfkey/apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/hex.h"
#include "base/message.h"
#include "base/signals.h"
#include "base/text.h"

#include "xfkey/discovery.h"
#include "xfkey/hidraw.h"
#include "xfkey/query.h"
#include "xfkey/settings.h"

namespace xfkey {

namespace {

constexpr std::string_view kNotAuthorised = "settings write requires explicit authorisation; no device access";
constexpr std::string_view kNoPath = "apply requires explicit --path";
constexpr std::string_view kBadTarget =
    "--expect-identifier (8 hex digits) and --expect-version (4 hex digits) are required";
constexpr std::string_view kRecordChanged = "selected descriptor, path or node changed; no settings write sent";
constexpr std::string_view kIdentityDiffers = "current identity differs from explicitly expected target";
constexpr std::string_view kExchangeFailed = "{}: {}; no further commands";
constexpr std::string_view kEchoFailed = "{}: {}";
constexpr std::string_view kEchoMismatch = "write echo mismatch: stop without commit or retry";
constexpr std::string_view kStepLabel = "write-{}";
constexpr std::string_view kReadbackFailed = "post-commit readback: {}; no rollback";
constexpr std::string_view kReadbackDiffers =
    "post-commit configuration differs from intended bytes; no rollback, persistence unverified";
constexpr std::string_view kWarning =
    "No automatic retry or rollback. Readback verifies current state only, not persistence after reconnect. "
    "A timed-out submitted write can still complete in the kernel.";

// These texts go into ApplyResult::Outcome. The first is set before anything is done and stays in
// place on an early failure, so a step that can change the pad must move the outcome on before it
// returns an error.
constexpr std::string_view kFailedBeforeUpload = "failed-before-upload";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kNoOp = "no-op";
constexpr std::string_view kFailedStateUnknown = "failed-state-unknown";
constexpr std::string_view kReadbackVerified = "readback-verified";
constexpr std::string_view kReadbackMismatch = "readback-mismatch";

constexpr std::uint16_t kModel = 0x0112;
constexpr std::uint8_t kRequest = 0xAF;
constexpr std::uint8_t kWrite = 0x02;
constexpr std::uint8_t kCommit = 0x04;
// Four header bytes and 60 bytes of image fill a 64-byte packet exactly; raising this would make
// the copy in preview run past the packet.
constexpr std::size_t kChunk = 60;
// The order matters: verifyAppliedSettings hands the replies to parseReadback by position.
constexpr std::uint8_t kReadbackCommands[] = {0x06, 0x07, 0x08};

// An error whose text carries a cause's text in the middle keeps the cause
// beneath it, so that callers can still ask for a timeout.
base::Error around(std::string text, const base::Error& cause) { return base::WrapIn(cause, std::move(text)); }

// Reads the four digits as one big-endian number, so "0102" becomes 0x0102. Text that is not
// hexadecimal or not two bytes long gives nothing, and matches then refuses the target.
std::optional<std::uint16_t> expectedVersion(const ApplyTarget& target) {
  auto bytes = base::HexDecode(target.ExpectVersion);
  if (!bytes || bytes->size() != 2) return std::nullopt;
  return base::BigEndian16(*bytes, 0);
}

}  // namespace

// The lengths are checked apart from the digits because the decoder alone would accept other
// lengths: "abcd" decodes well but is no identifier. A wrong length gives the fixed message, a
// wrong character the decoder's own error.
base::Result<> validate(const ApplyTarget& target) {
  if (target.ExpectIdentifier.size() != 8 || target.ExpectVersion.size() != 4) {
    return base::Error(std::string(kBadTarget));
  }
  for (const std::string* hex : {&target.ExpectIdentifier, &target.ExpectVersion}) {
    if (auto decoded = base::HexDecode(*hex); !decoded) return decoded.error();
  }
  return {};
}

// The identifier is compared as text after lowering the expected one, so "AB12CD34" matches a pad
// that reports "ab12cd34". The version is compared as a number, which makes the case of its digits
// irrelevant.
bool matches(const ApplyTarget& target, const Identity& identity) {
  std::optional<std::uint16_t> version = expectedVersion(target);
  return identity.Model == kModel && identity.Identifier == base::ToLowerASCII(target.ExpectIdentifier) &&
         version && identity.Version == *version;
}

// Cuts the image into pieces that each name their own offset and length. For 128 bytes the offsets
// are 0, 60 and 120 and the lengths 60, 60 and 8. The packets start zeroed, so the tail of the
// third one and everything after the commit's two bytes go out as zeros.
std::array<packet, 4> preview(std::span<const std::uint8_t> image) {
  std::array<packet, 4> packets{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t offset = i * kChunk;
    // The last piece is the remainder: at offset 120 it is min(60, 128 - 120) = 8.
    const std::size_t length = std::min(kChunk, kConfigurationSize - offset);
    packet& p = packets[i];
    p[0] = kRequest;
    p[1] = kWrite;
    // Offset and length are single bytes on the wire; the largest values here, 120 and 60, fit.
    p[2] = static_cast<std::uint8_t>(offset);
    p[3] = static_cast<std::uint8_t>(length);
    // A short image leaves zeros; the apply refuses one long before this.
    const std::size_t available = offset < image.size() ? std::min(length, image.size() - offset) : 0;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), available, p.begin() + 4);
  }
  packets[3][0] = kRequest;
  packets[3][1] = kCommit;
  return packets;
}

// The size is compared first because std::equal is given no end for sent; a longer reply would
// otherwise be read against bytes beyond the packet. Zero padding counts as well, so a reply that
// differs only there is a mismatch.
base::Result<> validateEcho(std::span<const std::uint8_t> reply, const packet& sent) {
  if (reply.size() != sent.size() || !std::equal(reply.begin(), reply.end(), sent.begin())) {
    return base::Error(std::string(kEchoMismatch));
  }
  return {};
}

base::Result<std::size_t> submissionTrackingTransport::Read(std::span<std::uint8_t> buffer) {
  return inner_.Read(buffer);
}

base::Result<std::shared_ptr<writeQueue>> submissionTrackingTransport::StartWrite(std::span<const std::uint8_t> buffer,
                                                                                  Deadline deadline) {
  auto started = inner_.StartWrite(buffer, deadline);
  // The flag belongs to the caller and is only ever raised here. A start that failed leaves it
  // alone, while a write that started and later times out has already set it.
  if (started) submitted_ = true;
  return started;
}

base::Result<> submissionTrackingTransport::Validate() { return inner_.Validate(); }

base::Result<> submissionTrackingTransport::Wait(bool forWrite, Deadline deadline) {
  return inner_.Wait(forWrite, deadline);
}

// Only a readback that could be fetched and parsed settles the outcome. When a query or the
// parsing fails, the outcome stays as the caller left it, which after an upload is
// failed-state-unknown.
base::Result<> verifyAppliedSettings(queryTransport& transport, std::chrono::milliseconds timeout,
                                     ApplyResult& result, std::span<const std::uint8_t> next) {
  std::vector<std::vector<std::uint8_t>> replies;
  for (std::uint8_t command : kReadbackCommands) {
    auto reply = queryWithTimeout(transport, command, timeout);
    // The cause stays wrapped beneath the new text, so a caller can still recognise a timeout.
    if (reply.err) return around(base::Messagef(kReadbackFailed, reply.err->Text()), *reply.err);
    replies.push_back(std::move(reply.value));
  }
  auto readback = parseReadback(replies[0], replies[1], replies[2]);
  if (!readback) return readback.error();
  // The parsed configuration is hexadecimal text, so the intended bytes are encoded before the two
  // are compared.
  if (readback->Configuration != base::HexEncode(next)) {
    result.Outcome = kReadbackMismatch;
    return base::Error(std::string(kReadbackDiffers));
  }
  result.Outcome = kReadbackVerified;
  result.ReadbackVerified = true;
  return {};
}

namespace {

// The apply's start: nothing written yet, and the fixed warning.
ApplyResult startedResult() {
  ApplyResult result;
  result.Outcome = kFailedBeforeUpload;
  result.Warning = kWarning;
  return result;
}

// The steps after the query: the identity and image that capture holds,
// read through transport, become the new image, which goes out once the
// caller consents (without confirm: the images are the ones the caller
// showed) and is read back after the commit.
base::Partial<ApplyResult> applyCaptured(queryTransport& transport, const QueryCapture& capture,
                                         const ApplyTarget& target, const configurationChanges& changes,
                                         std::chrono::milliseconds timeout, const confirmApply* confirm,
                                         bool confirmUnchanged) {
  ApplyResult result = startedResult();
  // From the device query on, the result carries the text of the error
  // that ended the apply.
  auto fail = [&result](base::Error err) {
    // The text is taken before err is moved into the return value. The result is copied as it
    // stands at the call, so Outcome and WriteAttempted must be up to date by then.
    result.Error = err.Text();
    return base::Partial<ApplyResult>{result, std::move(err)};
  };
  // For endings that are no failure: the outcome says why nothing was written, and no error is
  // set.
  auto end = [&result](std::string_view outcome) {
    result.Outcome = outcome;
    return base::Partial<ApplyResult>{result, std::nullopt};
  };

  // The pad's identity is settled before its image is used, so changes are never computed for, or
  // shown against, another pad than the expected one.
  if (!matches(target, capture.Identity)) return fail(base::Error(std::string(kIdentityDiffers)));
  const base::Bytes& current = capture.Settings;
  // The chunking in preview relies on the full configuration size, so another length ends the
  // apply here.
  if (auto sized = requireConfigurationSize(current); !sized) return fail(sized.error());
  auto computed = changes.configuration(current);
  if (!computed) return fail(computed.error());
  const base::Bytes next = std::move(*computed);
  // Recorded before consent is asked, so that a cancelled or no-op result still lists the changes.
  result.Changes = actionSettingViews(current, next);

  const bool unchanged = settingsPlan(current, next).empty();
  // A null pointer means that no consent is needed; a pointer to an empty callback counts as a
  // refusal and ends in cancelled.
  if (confirm) {
    if (unchanged && !confirmUnchanged) return end(kNoOp);
    auto consent = *confirm ? (*confirm)(current, next) : base::Result<bool>(false);
    if (!consent) return fail(consent.error());
    if (!*consent) return end(kCancelled);
  }
  // Reached with an unchanged image either without a callback or after the caller consented to it;
  // in both cases no packet is sent.
  if (unchanged) return end(kNoOp);

  // The whole image is always written: the pad takes it in three chunks and
  // keeps it only once the commit is echoed.
  const std::array<packet, 4> packets = preview(next);
  // From the first chunk to the end of the readback no signal may end the
  // run; the write tasks started meanwhile inherit the hold.
  base::SignalHold hold;
  // Bound to the result's own field, so the flag is already in place when exchange returns, even
  // with an error.
  submissionTrackingTransport tracked(transport, result.WriteAttempted);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::string label = base::Messagef(kStepLabel, i + 1);
    // The first packet alone needs tracking: once it has been handed on the flag stays set, and
    // the later packets cannot change that.
    queryTransport& through = i == 0 ? static_cast<queryTransport&>(tracked) : transport;
    auto reply = exchange(through, timeout, std::span<const std::uint8_t, kPacketSize>(packets[i]));
    // Must come before the error check. A first packet that was submitted and then timed out ends
    // as failed-state-unknown, while one that could not be started keeps failed-before-upload.
    if (result.WriteAttempted) result.Outcome = kFailedStateUnknown;
    if (reply.err) return fail(around(base::Messagef(kExchangeFailed, label, reply.err->Text()), *reply.err));
    // The loop leaves on the first wrong echo, so a mismatch in one of the three write packets
    // means the commit is not sent.
    if (auto echoed = validateEcho(reply.value, packets[i]); !echoed) {
      return fail(base::Errorf(kEchoFailed, label, echoed.error().Text()));
    }
  }
  // Set only after the loop has seen all four echoes; a readback that fails afterwards still
  // leaves it true.
  result.CommitEcho = true;
  if (auto verified = verifyAppliedSettings(transport, timeout, result, next); !verified) {
    return fail(verified.error());
  }
  return {result, std::nullopt};
}

// The transport closed once the apply ended, its error joined to the
// apply's.
base::Partial<ApplyResult> closedAfter(hidrawTransport& transport, base::Partial<ApplyResult> applied) {
  // The close ends the write sequence a write began.
  std::optional<base::SignalHold> hold;
  // Without a submitted write there is no sequence to protect, and a signal may end the run during
  // the close.
  if (applied.value.WriteAttempted) hold.emplace();
  if (auto closed = transport.Close(); !closed) {
    // A failed close makes even a verified apply return an error, but Outcome and ReadbackVerified
    // keep what was learned. The result's text is rewritten so that it matches the joined error.
    applied.err = base::Error::Join(std::move(applied.err), closed.error());
    applied.value.Error = applied.err->Text();
  }
  return applied;
}

}  // namespace

// Authorisation, target and changes are checked before the first exchange with the pad. Those
// refusals carry the started result with an empty Error field; from the query on, the field
// repeats the returned error's text.
base::Partial<ApplyResult> applySettingsConfirmed(queryTransport& transport, const std::string& expectIdentifier,
                                                  const std::string& expectVersion,
                                                  const configurationChanges& changes, bool authorised,
                                                  std::chrono::milliseconds timeout, const confirmApply& confirm,
                                                  bool confirmUnchanged) {
  ApplyResult result = startedResult();
  if (!authorised) return {result, base::Error(std::string(kNotAuthorised))};
  const ApplyTarget target{expectIdentifier, expectVersion};
  if (auto valid = validate(target); !valid) return {result, valid.error()};
  if (auto valid = changes.validate(); !valid) return {result, valid.error()};

  auto capture = queryCapture(transport, true);
  if (capture.err) {
    result.Error = capture.err->Text();
    return {result, std::move(capture.err)};
  }
  return applyCaptured(transport, capture.value, target, changes, timeout, &confirm, confirmUnchanged);
}

// Takes over closing the transport: refusals close it too, so the caller must not expect a usable
// node afterwards.
base::Partial<ApplyResult> applyHeld(hidrawTransport& transport, const QueryCapture& probed,
                                     const ApplyTarget& target, const configurationChanges& changes) {
  auto refuse = [&transport](base::Error err) {
    return closedAfter(transport, {ApplyResult{}, std::move(err)});
  };
  if (auto valid = validate(target); !valid) return refuse(valid.error());
  if (auto valid = changes.validate(); !valid) return refuse(valid.error());
  // No confirmation: the images are the ones the change list was made
  // from, read through this node, open and locked since.
  return closedAfter(transport, applyCaptured(transport, probed, target, changes, kExchangeTimeout, nullptr, false));
}

// Makes the same checks as applySettingsConfirmed beforehand, so that a bad request is refused
// before sysfs is read or a node opened.
base::Partial<ApplyResult> liveApplyBound(usb::System& system, const Roots& roots,
                                          const std::string& physicalPath, const std::string& expectIdentifier,
                                                const std::string& expectVersion,
                                                const configurationChanges& changes, bool authorised,
                                                const confirmApply& confirm, const Candidate* expected,
                                                bool confirmUnchanged) {
  auto refuse = [](base::Error err) { return base::Partial<ApplyResult>{ApplyResult{}, std::move(err)}; };
  if (!authorised) return refuse(base::Error(std::string(kNotAuthorised)));
  // selectCandidate takes an empty path to mean whichever pad is compatible; a write has to name
  // its pad.
  if (physicalPath.empty()) return refuse(base::Error(std::string(kNoPath)));
  if (auto valid = validate(ApplyTarget{expectIdentifier, expectVersion}); !valid) return refuse(valid.error());
  if (auto valid = changes.validate(); !valid) return refuse(valid.error());

  auto found = discoverAt(system, roots.Sysfs, roots.Dev, physicalPath);
  if (!found) return refuse(found.error());
  auto selected = selectCandidate(*found, physicalPath);
  if (!selected) return refuse(selected.error());
  // The whole record is compared, node identity included, so a pad plugged in again under the same
  // path can be refused although its descriptors match.
  if (expected != nullptr && !sameCandidate(*expected, *selected)) {
    return refuse(base::Error(std::string(kRecordChanged)));
  }
  auto opened = openTarget(system, roots, *selected);
  if (!opened) return refuse(opened.error());

  // The inner call is an argument and so finishes before closedAfter closes the transport.
  return closedAfter(**opened, applySettingsConfirmed(**opened, expectIdentifier, expectVersion, changes, authorised,
                                                     kExchangeTimeout, confirm, confirmUnchanged));
}

}  // namespace xfkey

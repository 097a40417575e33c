/*
 * Asks the pad for its identity and, for a full capture, its settings, and turns the replies into
 * records. querySelected and queryHeld open the candidate and hand the transport to queryCapture,
 * which sends its commands one after another through query, queryWithTimeout and exchange. Every
 * raw reply passes validateReply before its fields are read. Errors travel beside whatever was
 * gathered so far, so a caller can see a value and a failure together.
 */
#include "xfkey/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/bytes.h"
#include "base/message.h"
#include "base/hex.h"
#include "xfkey/hidraw.h"
#include "xfkey/messages.h"

namespace xfkey {

namespace {

constexpr std::size_t kReportSize = 64;
// One byte more than the request: byte 0 is the hidraw report number, which is zero for a device
// without numbered reports.
constexpr std::size_t kOutputSize = kReportSize + 1;
// The order matters: queryCapture sends the full set as listed, so the identity is confirmed
// before any settings query.
constexpr std::array<std::uint8_t, 4> kQueries = {0x01, 0x06, 0x07, 0x08};

bool passed(Deadline deadline) { return Clock::now() >= deadline; }

}  // namespace

base::Partial<std::vector<std::uint8_t>> exchange(queryTransport& transport, std::chrono::milliseconds timeout,
                                                        std::span<const std::uint8_t, 64> request) {
  if (auto ok = transport.Validate(); !ok) return {{}, ok.error()};
  // One absolute deadline covers both waits and the write. If the write side uses 1500 of 2000 ms,
  // 500 ms remain for the reply.
  Deadline deadline = Clock::now() + timeout;
  if (auto ok = transport.Wait(true, deadline); !ok) return {{}, ok.error()};

  std::array<std::uint8_t, kOutputSize> output{};
  // output[0] keeps its zero, so request[0] lands at index 1 and request[63] at index 64.
  std::copy(request.begin(), request.end(), output.begin() + 1);
  // Last point at which giving up leaves the pad untouched; after StartWrite the request may have
  // gone out.
  if (passed(deadline)) return {{}, deadlineError()};
  auto queue = transport.StartWrite(output, deadline);
  if (!queue) return {{}, queue.error()};
  std::optional<writeResult> written = (*queue)->waitUntil(deadline);
  // A write that completes after the deadline counts as timed out, even when its result is good.
  if (!written || passed(deadline)) return {{}, deadlineError()};
  if (written->err) return {{}, *written->err};
  if (written->value != kOutputSize) return {{}, base::Errorf(msg::kShortWrite, written->value)};

  if (auto ok = transport.Wait(false, deadline); !ok) return {{}, ok.error()};
  // The buffer is one byte larger than a valid reply. An overlong report then shows up as 65 bytes
  // and fails the length check, instead of being cut to 64 and accepted.
  std::vector<std::uint8_t> reply(kOutputSize);
  auto n = transport.Read(reply);
  if (!n) return {{}, n.error()};
  reply.resize(std::min(*n, reply.size()));
  if (passed(deadline)) return {std::move(reply), deadlineError()};
  // The verdict must be taken before the return statement moves the reply away.
  auto verdict = validateReply(reply, request[1]);
  return {std::move(reply), base::ErrorOf(verdict)};
}

base::Result<> validateReply(std::span<const std::uint8_t> reply, std::uint8_t command) {
  // The length comes first because the header check indexes the reply, which may be empty.
  if (reply.size() != kReportSize) return base::Errorf(msg::kReplyLength, command, reply.size());
  if (reply[0] != 0xaf || reply[1] != command) return base::Errorf(msg::kReplyHeader, command);
  return {};
}

base::Partial<std::vector<std::uint8_t>> queryWithTimeout(queryTransport& transport, std::uint8_t command,
                                                                std::chrono::milliseconds timeout) {
  if (std::ranges::find(kQueries, command) == kQueries.end()) {
    return {{}, base::Errorf(msg::kNotAuthorised, command)};
  }
  std::array<std::uint8_t, kReportSize> request{};
  request[0] = 0xaf;
  request[1] = command;
  return exchange(transport, timeout, request);
}

base::Partial<std::vector<std::uint8_t>> query(queryTransport& transport, std::uint8_t command) {
  return queryWithTimeout(transport, command, kExchangeTimeout);
}

// After the two header bytes come model (2-3), version (4-5) and identifier (6-9). Bytes 01 12 at
// index 2 read as 0x0112, the one model accepted.
base::Result<Identity> parseIdentity(std::span<const std::uint8_t> reply) {
  if (auto ok = validateReply(reply, 0x01); !ok) return ok.error();
  const std::uint16_t model = base::BigEndian16(reply, 2);
  if (model != 0x0112) return base::Errorf(msg::kUnsupportedModel, model);
  Identity identity;
  identity.Model = model;
  identity.Version = base::BigEndian16(reply, 4);
  identity.Identifier = base::HexEncode(reply.subspan(6, 4));
  return identity;
}

base::Result<Readback> parseReadback(std::span<const std::uint8_t> reply06, std::span<const std::uint8_t> reply07,
                                     std::span<const std::uint8_t> reply08) {
  if (auto ok = validateReply(reply06, 0x06); !ok) return ok.error();
  if (auto ok = validateReply(reply07, 0x07); !ok) return ok.error();
  if (auto ok = validateReply(reply08, 0x08); !ok) return ok.error();
  // The image is 62 + 62 + 4 = 128 bytes once each two-byte header is dropped. Image index 124,
  // the lighting mode, is therefore reply08[2].
  base::Bytes settings;
  settings.reserve(128);
  settings.insert(settings.end(), reply06.begin() + 2, reply06.end());
  settings.insert(settings.end(), reply07.begin() + 2, reply07.end());
  settings.insert(settings.end(), reply08.begin() + 2, reply08.begin() + 6);
  return Readback{base::HexEncode(settings)};
}

base::Partial<QueryCapture> queryCapture(queryTransport& transport, bool full) {
  QueryCapture capture;
  std::vector<std::uint8_t> commands = {0x01};
  if (full) commands = {kQueries.begin(), kQueries.end()};
  std::map<std::uint8_t, std::vector<std::uint8_t>> replies;
  for (std::uint8_t command : commands) {
    auto [reply, err] = query(transport, command);
    replies[command] = reply;
    if (err) return {std::move(capture), base::Wrap(*err, base::Messagef(msg::kQueryStep, command))};
    if (command == 0x01) {
      auto identity = parseIdentity(reply);
      // Returning here keeps the settings queries from being sent to an unsupported model.
      if (!identity) return {std::move(capture), identity.error()};
      capture.Identity = *identity;
    }
  }
  if (full) {
    auto readback = parseReadback(replies[0x06], replies[0x07], replies[0x08]);
    if (!readback) return {std::move(capture), readback.error()};
    // Decoding reverses the HexEncode in parseReadback, so value() has a result to give. It must
    // run before the next line moves the string out.
    capture.Settings = base::HexDecode(readback->Configuration).value();
    capture.Readback = std::make_shared<Readback>(std::move(*readback));
  }
  return {std::move(capture), std::nullopt};
}

namespace {

// The report of a query run on the candidate's opened node.
QueryReport reportOf(const Candidate& candidate, const QueryCapture& capture) {
  QueryReport report;
  // Callers get here only after openTarget succeeded; when opening fails they return a default
  // report, with Opened false.
  report.Opened = true;
  report.PhysicalPath = candidate.PhysicalPath;
  report.Identity = capture.Identity;
  report.Readback = capture.Readback;
  return report;
}

}  // namespace

base::Partial<QueryReport> querySelected(usb::System& system, const Roots& roots, bool full,
                                         const Candidate& candidate) {
  auto target = openTarget(system, roots, candidate);
  if (!target) return {{}, target.error()};
  auto [capture, err] = queryCapture(**target, full);
  (void)(*target)->Close();  // the answer is already in hand
  return {reportOf(candidate, capture), std::move(err)};
}

base::Partial<heldQuery> queryHeld(usb::System& system, const Roots& roots, const Candidate& candidate) {
  auto target = openTarget(system, roots, candidate);
  if (!target) return {{}, target.error()};
  auto [capture, err] = queryCapture(**target, true);
  // Braced initialisers run left to right, so the report copies from the capture before the
  // capture is moved.
  base::Partial<heldQuery> out{{reportOf(candidate, capture), std::move(capture), nullptr}, std::move(err)};
  if (out.err) {
    (void)(*target)->Close();  // the answer is already in hand
  } else {
    // Ownership passes to the caller on success; after an error Transport stays null.
    out.value.Transport = std::move(*target);
  }
  return out;
}

}  // namespace xfkey

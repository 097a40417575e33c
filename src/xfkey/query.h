// One request and its reply under a hard deadline, and the read-only queries
// built on it: the identity that confirms the model and the three settings
// queries that read the 128-byte image.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "usb/system.h"
#include "xfkey/candidate.h"
#include "xfkey/discovery.h"
#include "xfkey/hidraw.h"
#include "xfkey/records.h"
#include "xfkey/transport.h"

namespace xfkey {

inline constexpr std::chrono::milliseconds kExchangeTimeout{2000};

// Validates the transport, writes the request once and reads one reply. The
// deadline starts after the validation. The reply bytes come with an error
// when they were read but are not a valid reply or came too late.
base::Partial<std::vector<std::uint8_t>> exchange(queryTransport& transport, std::chrono::milliseconds timeout,
                                                        std::span<const std::uint8_t, 64> request);

base::Result<> validateReply(std::span<const std::uint8_t> reply, std::uint8_t command);

// A read-only query (AF, command, 62 zero bytes); commands other than 0x01,
// 0x06, 0x07 and 0x08 are refused before any device access.
base::Partial<std::vector<std::uint8_t>> queryWithTimeout(queryTransport& transport, std::uint8_t command,
                                                                std::chrono::milliseconds timeout);
base::Partial<std::vector<std::uint8_t>> query(queryTransport& transport, std::uint8_t command);

base::Result<Identity> parseIdentity(std::span<const std::uint8_t> reply);
base::Result<Readback> parseReadback(std::span<const std::uint8_t> reply06, std::span<const std::uint8_t> reply07,
                                     std::span<const std::uint8_t> reply08);

// The identity alone, or with full set the identity and the settings image.
// What was gathered before a failure is given with the error.
base::Partial<QueryCapture> queryCapture(queryTransport& transport, bool full);

// Opens the candidate below the roots, runs one query and closes it.
base::Partial<QueryReport> querySelected(usb::System& system, const Roots& roots, bool full,
                                         const Candidate& candidate);

// A full query whose node stays open and locked for the write that follows,
// so that the write can go onto what this query read: the report, the
// capture behind it, and the transport, open once the query succeeded.
struct heldQuery {
  QueryReport Report;
  QueryCapture Capture;
  std::unique_ptr<hidrawTransport> Transport;
};
base::Partial<heldQuery> queryHeld(usb::System& system, const Roots& roots, const Candidate& candidate);

}  // namespace xfkey

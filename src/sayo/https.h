// The one network operation: an HTTPS GET with fixed limits on time,
// redirects and size. libcurl is loaded on the first request, so that runs
// which never fetch firmware do not pay for loading it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/bytes.h"

namespace sayo {

inline constexpr std::chrono::milliseconds kHTTPSTimeout{15000};
inline constexpr int kMaxHTTPSRequests = 5;  // the first request and 4 redirects

struct httpsOptions {
  // PEM certificates to trust instead of the system's store; empty for the
  // system's store.
  std::string trustedPEM;
  // For connection, redirects and body together.
  std::chrono::milliseconds timeout = kHTTPSTimeout;
};

// A URL as errors and the trace show it: a query or fragment, which may
// carry the token of a signed link, withheld, and the rest an excerpt.
std::string ShownURL(std::string_view url);

// The body of a 200 response of at most limit bytes, through the system's
// certificate store.
base::Result<base::Bytes> defaultHTTPGet(const std::string& url, std::int64_t limit);
base::Result<base::Bytes> httpsGet(const std::string& url, std::int64_t limit, const httpsOptions& options);

}  // namespace sayo

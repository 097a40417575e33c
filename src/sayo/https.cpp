#include "sayo/https.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

#include "base/libraries.h"
#include "base/message.h"
#include "base/text.h"
#include "base/trace.h"

namespace sayo {

namespace {

namespace msg {
constexpr const char* kNotHTTPS = "refusing non-HTTPS firmware URL {}";
constexpr const char* kRedirectNotHTTPS = "refusing non-HTTPS redirect";
constexpr const char* kTooManyRedirects = "too many redirects";
constexpr const char* kStatus = "HTTP {} from {}";
constexpr const char* kTooLarge = "response from {} exceeds {} bytes";
constexpr const char* kRedirectBody = "redirect from {} has a body of more than {} bytes";
constexpr const char* kShortBody = "response from {} ended after {} of {} bytes";
constexpr const char* kUnframed =
    "response from {} has neither a Content-Length nor chunked framing, so its length could not be checked";
constexpr const char* kClient = "get {}: {}";
constexpr const char* kDeadline = "no time left of the {} ms for the whole exchange";
constexpr const char* kLoad = "load the HTTPS client: {}";
constexpr const char* kSetOption = "set up the HTTPS client: {}";
}  // namespace msg

// The libcurl this process uses, looked up once. Linking libcurl would make
// every run load it and its dependencies at start-up; only firmware
// commands need it.
struct curlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <class F>
bool lookUp(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

base::Result<curlLibrary> loadCurl() {
  void* handle = dlopen(base::kHTTPSClientLibrary, base::kHTTPSClientLoadFlags);
  if (!handle) return base::Errorf(msg::kLoad, dlerror());
  curlLibrary lib;
  const bool found = lookUp(handle, "curl_global_init", lib.global_init) &&
                     lookUp(handle, "curl_easy_init", lib.easy_init) &&
                     lookUp(handle, "curl_easy_setopt", lib.easy_setopt) &&
                     lookUp(handle, "curl_easy_perform", lib.easy_perform) &&
                     lookUp(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                     lookUp(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                     lookUp(handle, "curl_easy_strerror", lib.easy_strerror) &&
                     lookUp(handle, "curl_slist_append", lib.slist_append) &&
                     lookUp(handle, "curl_slist_free_all", lib.slist_free_all);
  if (!found) return base::Errorf(msg::kLoad, dlerror());
  if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::Errorf(msg::kLoad, lib.easy_strerror(code));
  }
  return lib;
}

// Loaded on the first request and kept for the rest of the run.
const base::Result<curlLibrary>& curl() {
  static const base::Result<curlLibrary> lib = loadCurl();
  return lib;
}

// libcurl's texts begin with a capital ("Could not resolve host"); ours
// begin in lower case. Acronyms ("SSL certificate problem") stay as they are.
std::string lowerFirst(std::string text) {
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string withheldQuery(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, cut + 1)) + std::string(base::kTracePlaceholder);
}

bool isHTTPS(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// What a redirect may carry beside its Location: web servers and CDNs send
// a short page, which is read to its end, so that libcurl records where the
// redirect leads, and dropped.
constexpr std::size_t kRedirectBodyLimit = 65536;

// One request of a chain; the body is kept only for a 200 and only up to
// limit + 1 bytes, the one byte that tells an oversized body.
struct transfer {
  const curlLibrary* lib = nullptr;
  CURL* handle = nullptr;
  std::int64_t limit = 0;
  base::Bytes body;
  bool overLimit = false;
  std::size_t dropped = 0;  // bytes of a redirect's body
  bool redirectOverLimit = false;
  // Whether the response's own headers say chunked framing; a 1xx reply's
  // headers come first and are forgotten at the next status line.
  bool chunked = false;
};

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  long status = 0;
  t->lib->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  const std::size_t bytes = size * count;
  if (isRedirectStatus(status)) {
    t->dropped += bytes;
    if (t->dropped <= kRedirectBodyLimit) return bytes;
    t->redirectOverLimit = true;
    return 0;
  }
  // Any other status fails whatever its body holds.
  if (status != 200) return 0;
  const auto keep = static_cast<std::size_t>(t->limit) + 1;
  const std::size_t take = std::min(bytes, keep - t->body.size());
  t->body.insert(t->body.end(), data, data + take);
  if (t->body.size() > static_cast<std::size_t>(t->limit)) {
    t->overLimit = true;
    return 0;
  }
  return bytes;
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t bytes = size * count;
  std::string line(data, bytes);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (line.starts_with("http/")) t->chunked = false;
  constexpr std::string_view name = "transfer-encoding:";
  if (line.starts_with(name) && line.find("chunked", name.size()) != std::string::npos) t->chunked = true;
  return bytes;
}

struct easyDeleter {
  const curlLibrary* lib;
  void operator()(CURL* handle) const { lib->easy_cleanup(handle); }
};
struct slistDeleter {
  const curlLibrary* lib;
  void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};

struct response {
  CURLcode code = CURLE_OK;
  std::string detail;  // libcurl's own description of a failure
  long status = 0;
  std::string redirect;  // the resolved Location of a redirect
  curl_off_t contentLength = -1;
  long httpVersion = 0;
  transfer body;
};

base::Result<response> performOne(const curlLibrary& lib, const std::string& url, std::int64_t limit,
                                  const httpsOptions& options, std::chrono::milliseconds remaining) {
  std::unique_ptr<CURL, easyDeleter> handle(lib.easy_init(), easyDeleter{&lib});
  if (!handle) return base::Errorf(msg::kSetOption, "no handle");
  // libcurl adds "Accept: */*" by default; the request carries no header
  // beyond Host.
  std::unique_ptr<curl_slist, slistDeleter> headers(lib.slist_append(nullptr, "Accept:"), slistDeleter{&lib});
  if (!headers) return base::Errorf(msg::kSetOption, "no header list");

  response r;
  r.body.lib = &lib;
  r.body.handle = handle.get();
  r.body.limit = limit;
  std::array<char, CURL_ERROR_SIZE> errorText{};
  CURL* h = handle.get();
  std::vector<CURLcode> setup = {
      lib.easy_setopt(h, CURLOPT_URL, url.c_str()),
      lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"),
      lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L),
      lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())),
      lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L),
      lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
      // Not whatever the system's OpenSSL configuration allows: that may
      // reach back to TLS 1.0.
      lib.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()),
      lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data()),
      lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &receiveBody),
      lib.easy_setopt(h, CURLOPT_WRITEDATA, &r.body),
      lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &receiveHeader),
      lib.easy_setopt(h, CURLOPT_HEADERDATA, &r.body),
  };
  if (!options.trustedPEM.empty()) {
    curl_blob blob{const_cast<char*>(options.trustedPEM.data()), options.trustedPEM.size(), CURL_BLOB_COPY};
    setup.push_back(lib.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    setup.push_back(lib.easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
    setup.push_back(lib.easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
  }
  for (CURLcode code : setup) {
    if (code != CURLE_OK) return base::Errorf(msg::kSetOption, lowerFirst(lib.easy_strerror(code)));
  }

  r.code = lib.easy_perform(h);
  r.detail = lowerFirst(errorText[0] != '\0' ? errorText.data() : lib.easy_strerror(r.code));
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* location = nullptr;
  if (lib.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) r.redirect = location;
  lib.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.contentLength);
  lib.easy_getinfo(h, CURLINFO_HTTP_VERSION, &r.httpVersion);
  r.body.handle = nullptr;
  return r;
}

}  // namespace

namespace {

base::Result<base::Bytes> fetch(const std::string& url, std::int64_t limit, const httpsOptions& options) {
  if (!url.starts_with("https://")) return base::Errorf(msg::kNotHTTPS, base::QuoteExcerpt(withheldQuery(url)));
  const base::Result<curlLibrary>& lib = curl();
  if (!lib) return lib.error();

  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + options.timeout;
  std::string current = url;
  for (int requests = 1;; ++requests) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (remaining.count() <= 0) {
      return base::Errorf(msg::kClient, ShownURL(current), base::Messagef(msg::kDeadline, options.timeout.count()));
    }
    base::Result<response> r = performOne(*lib, current, limit, options, remaining);
    if (!r) return r.error();
    const std::string shown = ShownURL(current);
    // A write error is the body callback stopping the transfer on purpose.
    if (r->code != CURLE_OK && r->code != CURLE_WRITE_ERROR) {
      return base::Errorf(msg::kClient, shown, r->detail);
    }
    if (r->body.redirectOverLimit) return base::Errorf(msg::kRedirectBody, shown, kRedirectBodyLimit);
    if (isRedirectStatus(r->status) && !r->redirect.empty()) {
      if (!isHTTPS(r->redirect)) return base::Error(msg::kRedirectNotHTTPS);
      if (requests >= kMaxHTTPSRequests) return base::Error(msg::kTooManyRedirects);
      current = r->redirect;
      continue;
    }
    // Errors name the URL that answered, which after a redirect is not the
    // one asked for.
    if (r->status != 200) return base::Errorf(msg::kStatus, r->status, shown);
    if (r->body.overLimit) return base::Errorf(msg::kTooLarge, shown, limit);
    if (r->code != CURLE_OK) return base::Errorf(msg::kClient, shown, r->detail);
    const auto received = static_cast<curl_off_t>(r->body.body.size());
    if (r->contentLength >= 0 && received != r->contentLength) {
      return base::Errorf(msg::kShortBody, shown, received, r->contentLength);
    }
    // An HTTP/1 body with neither a length nor chunks ends wherever the
    // connection does, so a cut connection would pass for a whole image.
    // HTTP/2 and later end every stream explicitly.
    const bool framed = r->contentLength >= 0 || r->body.chunked || r->httpVersion >= CURL_HTTP_VERSION_2_0;
    if (!framed) return base::Errorf(msg::kUnframed, shown);
    return std::move(r->body.body);
  }
}

}  // namespace

std::string ShownURL(std::string_view url) { return base::Excerpt(withheldQuery(url)); }

base::Result<base::Bytes> defaultHTTPGet(const std::string& url, std::int64_t limit) {
  return httpsGet(url, limit, httpsOptions{});
}

base::Result<base::Bytes> httpsGet(const std::string& url, std::int64_t limit, const httpsOptions& options) {
  base::Result<base::Bytes> body = fetch(url, limit, options);
  if (base::Tracer* tracer = base::ActiveTracer()) {
    base::TraceEvent event;
    event.Kind = base::TraceKind::httpsRequest;
    event.Subject = ShownURL(url);
    base::AppendLE(event.Sent, static_cast<std::uint64_t>(limit), 8);
    if (body) {
      base::AppendLE(event.Received, body->size(), 8);
    } else {
      event.FailureCode = body.error().SysCode();
      event.FailureText = body.error().Text();
    }
    tracer->Record(event);
  }
  return body;
}

}  // namespace sayo

// The image URL built from a manifest's file_path: an accepted URL is the
// product's folder followed by a path that, read the way a server or an
// HTTP client reads it (percent-decoded as often as it decodes, dot
// segments removed), never leaves that folder and never changes the URL's
// query, fragment or host.
#include <fmt/format.h>

#include "fuzz.h"
#include "sayo/manifest.h"

namespace {

constexpr const char* kBases[] = {"https://example.com/firmware", "https://example.com/firmware/", "https://e.x"};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent-decoding, leaving a '%' without two digits as it is.
std::string decodeOnce(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The segments left after RFC 3986 dot-segment removal; a ".." that would
// climb above the start is reported as an escape.
bool staysInside(std::string_view path) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return false;
    } else if (segment != "." && !segment.empty()) {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  const std::string base = kBases[in.byte() % std::size(kBases)];
  const auto pid = static_cast<std::uint16_t>(in.byte() << 8 | in.byte());
  const std::string filePath(fuzz::text(in.rest().data(), in.rest().size()));

  auto url = sayo::FirmwareBinaryURL(base, pid, filePath);
  if (!url) return 0;
  std::string_view trimmedBase = base;
  while (trimmedBase.ends_with('/')) trimmedBase.remove_suffix(1);
  const std::string folder = fmt::format("{}/{}/", trimmedBase, sayo::ManifestPID(pid));
  fuzz::require(url->starts_with(folder), "an image URL outside the product's folder", *url);
  std::string path = url->substr(folder.size());
  fuzz::require(!path.empty(), "an image URL naming the folder itself", *url);
  // As sent: printable ASCII without a query, a fragment or a backslash.
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    fuzz::require(b > 0x20 && b < 0x7F && c != '?' && c != '#' && c != '\\', "an image URL changed in meaning",
                  *url);
  }
  // As any number of decodings reads it: no other root, no backslash that
  // a server may take for a slash, no climbing out.
  for (int round = 0; round < 8; ++round) {
    fuzz::require(!path.empty() && path.front() != '/' && path.find("://") == std::string::npos &&
                      path.find('\\') == std::string::npos,
                  "an image URL naming another root", *url);
    fuzz::require(staysInside(path), "an image URL that climbs out of the product's folder", *url);
    std::string decoded = decodeOnce(path);
    if (decoded == path) break;
    path = std::move(decoded);
  }
  return 0;
}

// Where a SayoDevice pad's firmware comes from: the vendor's manifest of a
// product and the images it names. The driver fetches only through this;
// the real one speaks HTTPS to the vendor's endpoint.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/bytes.h"
#include "sayo/types.h"

namespace sayo {

class Downloads {
 public:
  virtual ~Downloads() = default;
  virtual base::Result<FirmwareManifest> Manifest(std::uint16_t productID) = 0;
  virtual base::Result<base::Bytes> Image(std::uint16_t productID, const std::string& filePath) = 0;
  // Why no download can be made with this source at all, before anything
  // is asked of a server; a source that needs nothing of the build can.
  virtual base::Result<> Available() { return {}; }
};

// The vendor's endpoint below the configured base URL; without one every
// download fails before any request.
Downloads& VendorDownloads();

}  // namespace sayo

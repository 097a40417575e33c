// The vendor's firmware manifest and image: where they live below the
// firmware base URL, how the manifest decodes, and the checks an image must
// pass before it may reach a pad. Nothing here touches a device.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/bytes.h"
#include "sayo/identity.h"
#include "sayo/types.h"

namespace sayo {

inline constexpr std::int64_t kManifestLimit = 1048576;  // 1 MiB
inline constexpr std::int64_t kFirmwareLimit = 4194304;  // 4 MiB

// Gets the body of a URL, refusing one of more than limit bytes.
using HTTPGetter = std::function<base::Result<base::Bytes>(const std::string& url, std::int64_t limit)>;

std::string ManifestURL(std::string_view baseURL, std::uint16_t productID);
// Refuses a file_path that could leave the product's folder or change the
// URL's meaning.
base::Result<std::string> FirmwareBinaryURL(std::string_view baseURL, std::uint16_t productID,
                                            const std::string& filePath);

// The manifest document as the vendor writes it; no exception escapes.
base::Result<FirmwareManifest> DecodeFirmwareManifest(std::span<const std::uint8_t> body);

base::Result<FirmwareManifest> FetchFirmwareManifestFrom(std::string_view baseURL, std::uint16_t productID,
                                                         const HTTPGetter& get);
base::Result<base::Bytes> FetchFirmwareBinaryFrom(std::string_view baseURL, std::uint16_t productID,
                                                  const std::string& filePath, const HTTPGetter& get);

// The same through the configured firmware base URL and the real HTTPS
// getter. Without a configured base URL they fail before any request.
base::Result<FirmwareManifest> FetchFirmwareManifest(std::uint16_t productID);
base::Result<base::Bytes> FetchFirmwareBinary(std::uint16_t productID, const std::string& filePath);

// The base URL this build was configured with, or the error that says how to
// configure one.
base::Result<std::string> firmwareBaseURL();

// Length and ROM size rules; with manifests also each one's opcodes and
// address width.
base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image,
                                      std::span<const FirmwareManifest> manifests,
                                      const FirmwareManifestEntry& entry);
base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image, const FirmwareManifestEntry& entry);
base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image, const FirmwareManifest& manifest,
                                      const FirmwareManifestEntry& entry);

// Refuses, before anything is sent to the pad of these USB ids, a manifest
// entry that does not fit it: a manifest of another vendor or product than
// the one whose folder serves the pad, a manifest without the bootloader's
// product id (pid2) where the pad's bootloader is known, or another one, and
// an entry without the ROM size that bounds its image.
base::Result<> CheckManifestForPad(const FirmwareManifest& manifest, const FirmwareManifestEntry& entry,
                                   std::uint16_t vid, std::uint16_t pid);

// The opcode record as "{GetBootVersion:0 CheckFW:1 ...}".
std::string FormatManifestCmds(const FirmwareManifestCmds& cmds);

}  // namespace sayo

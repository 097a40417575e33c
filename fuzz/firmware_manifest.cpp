// The vendor's firmware manifest over any body: decoding never throws past
// its own error, and what it gives holds together; the image checks over
// any length and ROM size take only images the rules allow.
#include "fuzz.h"
#include "sayo/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reader in(data, size);
  // The image length and ROM size come first, the manifest is the rest.
  const std::size_t length = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
  const int rom = static_cast<int>(static_cast<std::uint32_t>(in.byte()) << 24 | in.byte() << 16 | in.byte() << 8 |
                                   in.byte());
  auto manifest = sayo::DecodeFirmwareManifest(in.rest());
  const base::Bytes image(length * 16 + in.byte() % 16, 0xA5);

  sayo::FirmwareManifestEntry entry;
  entry.ROMSize = rom;
  if (sayo::ValidateFirmwareBinary(image, entry)) {
    fuzz::require(image.size() >= 64 && image.size() % 16 == 0, "an image of a refused length passed");
    fuzz::require(rom <= 0 || static_cast<std::int64_t>(image.size()) <= std::int64_t{rom} + 16,
                  "an image beyond its ROM passed");
  }
  if (!manifest) {
    fuzz::require(!manifest.error().Text().empty(), "empty manifest error");
    // Whatever the document holds, the error shows an excerpt of it.
    fuzz::require(manifest.error().Text().size() < 400, "a manifest error longer than a line",
                  manifest.error().Text().substr(0, 400));
    return 0;
  }
  (void)sayo::FormatManifestCmds(manifest->Cmd);
  (void)manifest->UseChecksum();
  (void)manifest->VerifyCmd();
  for (const sayo::FirmwareManifestEntry& e : manifest->Data) {
    auto found = manifest->FindEntry(e.ModelCode);
    fuzz::require(found && found->ModelCode == e.ModelCode, "an entry its model code does not find");
    for (std::uint16_t pid : {std::uint16_t{0x0003}, std::uint16_t{0x0007}, std::uint16_t{0x000C}}) {
      if (!sayo::CheckManifestForPad(*manifest, e, 0x8089, pid)) continue;
      fuzz::require(manifest->VID == 0x8089 && manifest->PID == sayo::ManifestPID(pid) && e.ROMSize > 0,
                    "a manifest of another pad, or an entry without its ROM size, fits");
      fuzz::require(pid == 0x000C || manifest->PID2 == 0x0007, "a known bootloader's pid2 was not checked");
    }
    if (sayo::ValidateFirmwareBinary(image, *manifest, e)) {
      fuzz::require(manifest->AddrLen != 2 || image.size() <= 0xFFFF, "an image beyond 16-bit addresses passed");
      fuzz::require(sayo::ValidateFirmwareBinary(image, e).has_value(), "manifest checks let more through");
    }
  }
  return 0;
}

/*
 * Turns a product id into URLs below a base URL, gets the bodies through a getter passed as an
 * argument, and decodes the manifest's JSON into a FirmwareManifest. The variants that take no
 * base URL ask firmwareBaseURL first and then use defaultHTTPGet; vendorDownloads offers them
 * behind the Downloads interface. An entry found in the manifest by model code supplies the path
 * for the image. A missing or null JSON field is no error and leaves its member at the default.
 * Neither fetch runs CheckManifestForPad or ValidateFirmwareBinary, so a caller must run these
 * itself before relying on a manifest or an image.
 */
#include "sayo/manifest.h"

#include "sayo/downloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/hex.h"
#include "base/message.h"
#include "base/text.h"
#include "sayo/https.h"

namespace sayo {

namespace {

namespace msg {
// The fetch and decode texts are context wrapped around an inner error. Those with braces are
// format strings, so their placeholders must match the number, order and types of the arguments at
// each Errorf call.
constexpr const char* kFetchManifest = "fetch firmware manifest";
constexpr const char* kDecodeManifest = "decode firmware manifest";
constexpr const char* kFetchBinary = "fetch firmware binary";
constexpr const char* kInvalidFilePath = "invalid firmware file_path {} in manifest";
constexpr const char* kInvalidJSON = "invalid JSON at byte {}";
constexpr const char* kNotInteger = "{} must be an integer from {} to {}";
constexpr const char* kNotString = "{} must be a string";
constexpr const char* kNotObject = "{} must be an object";
constexpr const char* kNotArray = "{} must be an array";
constexpr const char* kBinaryLength = "invalid SayoDevice firmware binary length {}";
constexpr const char* kROMLimit = "firmware binary length {} exceeds ROM limit {}";
constexpr const char* kUnsupportedOpcodes = "unsupported bootloader command opcodes in manifest: {}";
constexpr const char* kAddressLimit = "firmware binary length {} exceeds 16-bit address limit";
constexpr const char* kOtherProduct = "firmware manifest is for {:04x}:{:04x}, not for {:04x}:{:04x}";
constexpr const char* kNoPID2 = "firmware manifest gives no pid2 for the bootloader 0x{:04x} of this pad";
constexpr const char* kOtherPID2 = "firmware manifest pid2 0x{:04x} is not the bootloader 0x{:04x} of this pad";
constexpr const char* kNoROMSize = "firmware manifest entry for model code 0x{:04x} gives no rom_size";
constexpr const char* kNoBaseURL =
    "this build has no firmware base URL (configure it with -DTESSAPAD_FIRMWARE_BASE_URL=https://...)";
constexpr const char* kBaseURLNotHTTPS = "the firmware base URL {} of this build does not begin with \"https://\"";
}  // namespace msg

#ifdef TESSAPAD_FIRMWARE_BASE_URL
constexpr std::string_view kConfiguredBaseURL = TESSAPAD_FIRMWARE_BASE_URL;
#else
// Without the macro the view is empty, which firmwareBaseURL turns into an error before any
// request is made.
constexpr std::string_view kConfiguredBaseURL;
#endif

// The URL builders add their own slash after the base, so "fw//" and "fw" must both come out as
// "fw".
std::string_view trimTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// --- file_path ---

bool breaksPathRules(std::string_view path) {
  // The test for two dots looks at the whole text and not at path segments, so a name such as
  // "a..b" is refused too.
  return path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos ||
         path.find("://") != std::string_view::npos || path.find_first_of("\\?#") != std::string_view::npos;
}

// One round of percent-decoding; none when a '%' is not followed by two
// hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes with i = 0, while "%4" has
    // size 2 and fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const std::optional<std::uint8_t> byte = base::HexByte(text[i + 1], text[i + 2]);
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
    // Skips the two digits; the loop's own increment skips the '%'. A decoded '%' is therefore not
    // decoded again in the same round.
    i += 2;
  }
  return out;
}

// The server decodes what the URL carries, maybe more than once, so every
// decoded form must keep to the rules as well. The raw path reaches the URL
// as it is, so it may hold only printable ASCII.
bool acceptableFilePath(std::string_view trimmed) {
  // The range leaves out the space (0x20), control characters, DEL and all bytes above ASCII. It
  // is tested on the raw path only, not on the decoded forms.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x21 || b > 0x7E;
      })) {
    return false;
  }
  std::string form(trimmed);
  // The loop ends because each escape shrinks from three characters to one, so a round either
  // shortens the form or leaves it unchanged. For example "%252e%252e/x" becomes "%2e%2e/x", then
  // "../x", which breaks the rules.
  while (true) {
    if (breaksPathRules(form)) return false;
    std::optional<std::string> decoded = percentDecode(form);
    // A '%' that starts no valid escape refuses the path, even when it appears only after a round:
    // "a%25.bin" decodes to "a%.bin", which fails in the next round.
    if (!decoded) return false;
    // An unchanged form holds no '%' any more, so there is nothing left for a server to decode.
    if (*decoded == form) return true;
    form = std::move(*decoded);
  }
}

// --- JSON decoding ---

using json = nlohmann::json;

// Names a field in errors by its place in the document, such as "data[2].rom_size", or plain "vid"
// at the top level.
std::string fieldName(std::string_view where, std::string_view key) {
  if (where.empty()) return std::string(key);
  return fmt::format("{}.{}", where, key);
}

// The member of an object, or none when it is missing or null.
const json* member(const json& object, const char* key) {
  // The pointer returned refers into the document and is valid only as long as that lives. Callers
  // make sure first that they hold an object.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only an integer literal within the field's range is the field's value:
// 1.5, 1e3, true or "7" are refused, and so is 0x10003 for a 16-bit field.
template <class T>
std::optional<base::Error> decodeInteger(const json& object, const char* key, std::string_view where, T& out) {
  // A missing or null field is success and leaves out untouched, so the caller's default stands.
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  // Both bounds are held as int64_t, so T must be a type whose largest value fits in one; uint64_t
  // would not.
  constexpr auto hi = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  // The library's is_number_integer is also true for unsigned numbers, so the unsigned case has to
  // come first. The parser stores literals without a minus sign as unsigned, which leaves the
  // negative ones to the second branch.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(hi)) {
      out = static_cast<T>(v);
      return std::nullopt;
    }
  } else if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v >= lo && v <= hi) {
      out = static_cast<T>(v);
      return std::nullopt;
    }
  }
  // Reached for a wrong type and for a number out of range alike. For a 16-bit unsigned field
  // 65539 is above 65535 and -1 is below 0, and both get the same message with the bounds 0 and
  // 65535.
  return base::Errorf(msg::kNotInteger, fieldName(where, key), lo, hi);
}

std::optional<base::Error> decodeString(const json& object, const char* key, std::string_view where,
                                        std::string& out) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return base::Errorf(msg::kNotString, fieldName(where, key));
  out = value->get_ref<const std::string&>();
  return std::nullopt;
}

// The first error of a list of field decodings.
std::optional<base::Error> firstError(std::initializer_list<std::optional<base::Error>> results) {
  for (const auto& r : results) {
    if (r) return *r;
  }
  return std::nullopt;
}

std::optional<base::Error> decodeCmds(const json& object, FirmwareManifestCmds& cmds) {
  const json* value = member(object, "cmd");
  if (!value) return std::nullopt;
  // Opcodes that the object leaves out keep their defaults; supportedOpcodes judges the values
  // later, not the decoding.
  if (!value->is_object()) return base::Errorf(msg::kNotObject, "cmd");
  return firstError({
      decodeInteger(*value, "get_boot_version", "cmd", cmds.GetBootVersion),
      decodeInteger(*value, "check_fw", "cmd", cmds.CheckFW),
      decodeInteger(*value, "write_data", "cmd", cmds.WriteData),
      decodeInteger(*value, "execute_app", "cmd", cmds.ExecuteApp),
      decodeInteger(*value, "erase_flash", "cmd", cmds.EraseFlash),
      decodeInteger(*value, "verify", "cmd", cmds.Verify),
  });
}

std::optional<base::Error> decodeEntries(const json& object, std::vector<FirmwareManifestEntry>& entries) {
  const json* value = member(object, "data");
  if (!value) return std::nullopt;
  if (!value->is_array()) return base::Errorf(msg::kNotArray, "data");
  for (std::size_t i = 0; i < value->size(); ++i) {
    const json& item = (*value)[i];
    const std::string where = fmt::format("data[{}]", i);
    // The entry is added before the item is looked at, so a null item still yields a default entry
    // and positions in entries match those in the JSON array. The reference stays valid because
    // nothing else is added during the same pass.
    FirmwareManifestEntry& entry = entries.emplace_back();
    if (item.is_null()) continue;
    if (!item.is_object()) return base::Errorf(msg::kNotObject, where);
    if (auto err = firstError({
            decodeString(item, "model", where, entry.Model),
            decodeInteger(item, "model_code", where, entry.ModelCode),
            decodeInteger(item, "rom_size", where, entry.ROMSize),
            decodeInteger(item, "version", where, entry.Version),
            decodeString(item, "file_path", where, entry.FilePath),
        })) {
      return err;
    }
  }
  return std::nullopt;
}

std::optional<base::Error> decodeManifest(const json& document, FirmwareManifest& m) {
  // A document that is just null decodes to a manifest of defaults without an error.
  if (document.is_null()) return std::nullopt;
  if (!document.is_object()) return base::Errorf(msg::kNotObject, "manifest");
  // Decoded into a local first, so that HIDChecksum stays unset when the field is missing or null.
  // UseChecksum depends on telling that apart from an explicit 0.
  int checksum = 0;
  if (auto err = decodeInteger(document, "hid_checksum", "", checksum)) return err;
  if (member(document, "hid_checksum")) m.HIDChecksum = checksum;
  return firstError({
      decodeInteger(document, "vid", "", m.VID),
      decodeInteger(document, "pid", "", m.PID),
      decodeInteger(document, "pid2", "", m.PID2),
      decodeInteger(document, "addr_len", "", m.AddrLen),
      decodeInteger(document, "boot_info_addr", "", m.BootInfoAddr),
      decodeInteger(document, "addr_byte_order_be", "", m.AddrByteOrderBE),
      decodeInteger(document, "encrypt_flag", "", m.EncryptFlag),
      decodeInteger(document, "erase_flash", "", m.EraseFlash),
      decodeInteger(document, "hid_err_for_size", "", m.HIDErrForSize),
      decodeCmds(document, m.Cmd),
      decodeEntries(document, m.Data),
  });
}

// Apart from GetBootVersion, which must be 0, each opcode may be 0 or a number fixed for its
// command; Verify has two, 5 and 6. A WriteData of 3 is refused although 3 is valid for
// ExecuteApp.
bool supportedOpcodes(const FirmwareManifestCmds& c) {
  auto oneOf = [](std::uint8_t v, std::initializer_list<std::uint8_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
  };
  return c.GetBootVersion == 0 && oneOf(c.CheckFW, {0, 1}) && oneOf(c.WriteData, {0, 2}) &&
         oneOf(c.ExecuteApp, {0, 3}) && oneOf(c.EraseFlash, {0, 4}) && oneOf(c.Verify, {0, 5, 6});
}

}  // namespace

// Returns a copy, so the result may outlive the manifest. When several entries share a model code,
// the first in document order wins.
std::optional<FirmwareManifestEntry> FirmwareManifest::FindEntry(std::uint16_t modelCode) const {
  for (const FirmwareManifestEntry& entry : Data) {
    if (entry.ModelCode == modelCode) return entry;
  }
  return std::nullopt;
}

// Only an explicit 0 turns the checksum off; a manifest that does not mention it counts as on.
bool FirmwareManifest::UseChecksum() const { return !HIDChecksum || *HIDChecksum != 0; }

// A Verify of 0 means 5 here, while 6 is passed on as it is. The range is not checked here but in
// supportedOpcodes.
std::uint8_t FirmwareManifest::VerifyCmd() const { return Cmd.Verify != 0 ? Cmd.Verify : 5; }

// The folder is written in decimal: 0x000C gives "12", and the bootloader id 0x0006 gives "2", the
// folder of its application family.
std::string ManifestURL(std::string_view baseURL, std::uint16_t productID) {
  return fmt::format("{}/{}/config.json", trimTrailingSlashes(baseURL), ManifestPID(productID));
}

base::Result<std::string> FirmwareBinaryURL(std::string_view baseURL, std::uint16_t productID,
                                            const std::string& filePath) {
  // White space around the path is dropped before the check, while a space inside it is refused.
  // The error quotes the path as the manifest gave it.
  const std::string trimmed = base::TrimSpace(filePath);
  if (!acceptableFilePath(trimmed)) return base::Errorf(msg::kInvalidFilePath, base::QuoteExcerpt(filePath));
  // The path goes in still percent-encoded, as checked. It cannot begin with a slash, so exactly
  // one separates it from the folder.
  return fmt::format("{}/{}/{}", trimTrailingSlashes(baseURL), ManifestPID(productID), trimmed);
}

base::Result<FirmwareManifest> DecodeFirmwareManifest(std::span<const std::uint8_t> body) {
  FirmwareManifest manifest;
  std::optional<base::Error> err;
  try {
    // Decoding copies values into manifest, so nothing refers to the JSON document once the block
    // ends. An error part way leaves manifest partly filled, but then only the error is returned.
    const json document = json::parse(body.begin(), body.end());
    err = decodeManifest(document, manifest);
  } catch (const json::parse_error& e) {
    // parse_error derives from std::exception, so its handler must stand before the general one or
    // the byte position would be lost.
    err = base::Errorf(msg::kInvalidJSON, e.byte);
  } catch (const std::exception& e) {
    // Its text may quote the document: a number of a million digits.
    err = base::Error(base::Excerpt(e.what()));
  }
  if (err) return base::Wrap(std::move(*err), msg::kDecodeManifest);
  return manifest;
}

base::Result<FirmwareManifest> FetchFirmwareManifestFrom(std::string_view baseURL, std::uint16_t productID,
                                                         const HTTPGetter& get) {
  base::Result<base::Bytes> body = get(ManifestURL(baseURL, productID), kManifestLimit);
  if (!body) return base::Wrap(std::move(body.error()), msg::kFetchManifest);
  return DecodeFirmwareManifest(*body);
}

base::Result<base::Bytes> FetchFirmwareBinaryFrom(std::string_view baseURL, std::uint16_t productID,
                                                  const std::string& filePath, const HTTPGetter& get) {
  base::Result<std::string> url = FirmwareBinaryURL(baseURL, productID, filePath);
  // A refused path ends here, before the getter is called.
  if (!url) return url.error();
  base::Result<base::Bytes> body = get(*url, kFirmwareLimit);
  if (!body) return base::Wrap(std::move(body.error()), msg::kFetchBinary);
  return body;
}

base::Result<std::string> firmwareBaseURL() {
  if (kConfiguredBaseURL.empty()) return base::Error(msg::kNoBaseURL);
  if (!kConfiguredBaseURL.starts_with("https://")) {
    return base::Errorf(msg::kBaseURLNotHTTPS, base::Quote(kConfiguredBaseURL));
  }
  return std::string(kConfiguredBaseURL);
}

base::Result<FirmwareManifest> FetchFirmwareManifest(std::uint16_t productID) {
  base::Result<std::string> baseURL = firmwareBaseURL();
  if (!baseURL) return base::Wrap(std::move(baseURL.error()), msg::kFetchManifest);
  return FetchFirmwareManifestFrom(*baseURL, productID, defaultHTTPGet);
}

base::Result<base::Bytes> FetchFirmwareBinary(std::uint16_t productID, const std::string& filePath) {
  base::Result<std::string> baseURL = firmwareBaseURL();
  if (!baseURL) return base::Wrap(std::move(baseURL.error()), msg::kFetchBinary);
  return FetchFirmwareBinaryFrom(*baseURL, productID, filePath, defaultHTTPGet);
}

base::Result<> CheckManifestForPad(const FirmwareManifest& manifest, const FirmwareManifestEntry& entry,
                                   std::uint16_t vid, std::uint16_t pid) {
  // A pad in its bootloader is matched against its application family: 0x0007 expects a manifest
  // for product 3, just as 0x0003 does.
  const std::uint16_t product = ManifestPID(pid);
  if (manifest.VID != vid || manifest.PID != product) {
    return base::Errorf(msg::kOtherProduct, manifest.VID, manifest.PID, vid, product);
  }
  // For pad 0x0002 the known bootloader is 0x0006, so pid2 must be 0x0006. For 0x000C the tables
  // know none, and pid2 is not checked.
  if (const std::optional<std::uint16_t> boot = KnownBootloaderPID(vid, pid)) {
    if (manifest.PID2 == 0) return base::Errorf(msg::kNoPID2, *boot);
    if (manifest.PID2 != *boot) return base::Errorf(msg::kOtherPID2, manifest.PID2, *boot);
  }
  // ValidateFirmwareBinary applies its ROM limit only when the size is positive, so this check is
  // what guarantees that a limit exists.
  if (entry.ROMSize <= 0) return base::Errorf(msg::kNoROMSize, entry.ModelCode);
  return {};
}

std::string FormatManifestCmds(const FirmwareManifestCmds& c) {
  // Doubled braces print as single ones. Opcodes appear as stored, so a Verify of 0 shows as 0 and
  // not as the 5 that VerifyCmd returns.
  return fmt::format("{{GetBootVersion:{} CheckFW:{} WriteData:{} ExecuteApp:{} EraseFlash:{} Verify:{}}}",
                     int{c.GetBootVersion}, int{c.CheckFW}, int{c.WriteData}, int{c.ExecuteApp}, int{c.EraseFlash},
                     int{c.Verify});
}

base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image,
                                      std::span<const FirmwareManifest> manifests,
                                      const FirmwareManifestEntry& entry) {
  // 64-bit throughout, so that no ROM size from a manifest can overflow.
  const auto length = static_cast<std::int64_t>(image.size());
  // At least 64 bytes and a multiple of 16: 64 and 80 pass, 48 and 72 do not. An empty image fails
  // here too.
  if (length < 64 || length % 16 != 0) return base::Errorf(msg::kBinaryLength, length);
  const std::int64_t romLimit = std::int64_t{entry.ROMSize} + 16;
  // The limit is the ROM size plus 16: a rom_size of 1024 lets 1040 bytes pass and refuses 1056. A
  // size of 0 or less skips the check.
  if (entry.ROMSize > 0 && length > romLimit) return base::Errorf(msg::kROMLimit, length, romLimit);
  // The image must satisfy every manifest given, and the first failure is returned. With an empty
  // span only the length and ROM rules apply.
  for (const FirmwareManifest& manifest : manifests) {
    if (!supportedOpcodes(manifest.Cmd)) {
      return base::Errorf(msg::kUnsupportedOpcodes, FormatManifestCmds(manifest.Cmd));
    }
    // As lengths are multiples of 16 by now, the longest that passes with two address bytes is
    // 65520; 65536 is refused.
    if (manifest.AddrLen == 2 && length > 0xFFFF) return base::Errorf(msg::kAddressLimit, length);
  }
  return {};
}

base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image, const FirmwareManifestEntry& entry) {
  return ValidateFirmwareBinary(image, std::span<const FirmwareManifest>{}, entry);
}

base::Result<> ValidateFirmwareBinary(std::span<const std::uint8_t> image, const FirmwareManifest& manifest,
                                      const FirmwareManifestEntry& entry) {
  // The span views the caller's manifest without copying it, which is enough because it is used
  // only during this call.
  return ValidateFirmwareBinary(image, std::span<const FirmwareManifest>(&manifest, 1), entry);
}

namespace {

// Holds no state and caches nothing: each call for a manifest or an image fetches it again.
class vendorDownloads final : public Downloads {
 public:
  base::Result<FirmwareManifest> Manifest(std::uint16_t productID) override {
    return FetchFirmwareManifest(productID);
  }
  base::Result<base::Bytes> Image(std::uint16_t productID, const std::string& filePath) override {
    return FetchFirmwareBinary(productID, filePath);
  }
  // Checks only that the build has a usable base URL. It makes no request, so success says nothing
  // about whether the server can be reached.
  base::Result<> Available() override {
    base::Result<std::string> baseURL = firmwareBaseURL();
    if (!baseURL) return baseURL.error();
    return {};
  }
};

}  // namespace

Downloads& VendorDownloads() {
  // Created on the first call, which C++ makes safe between threads, and kept until the program
  // ends. Callers share this one object and must not delete it.
  static vendorDownloads downloads;
  return downloads;
}

}  // namespace sayo

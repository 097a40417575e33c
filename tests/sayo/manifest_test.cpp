/*
 * Follows firmware from its address to an image ready for flashing: URLs are built below a product
 * folder, the JSON manifest is decoded, the manifest is matched to a pad, and the image is checked
 * against it. Many tests are tables whose rows pair an input with the exact error text, so
 * rewording an error means changing its row. The fetch tests replace the network with
 * scriptedGetter, whose answer and call list carry over from step to step within a test, or with a
 * local HTTPS server. Each result is tested for success before its value or error is read.
 */
#include "sayo/manifest.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/text.h"
#include "sayo/https.h"
#include "sim/https/https_server.h"

namespace sayo {
namespace {

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// Goes through bytes rather than text because that is what a getter hands over, so the decoder
// sees input in the same form as a fetched body.
base::Result<FirmwareManifest> decode(std::string_view json) { return DecodeFirmwareManifest(bytesOf(json)); }

TEST(ManifestURLTest, NamesTheProductFolderBelowTheBase) {
  // The folder is the product id in decimal without padding, so 0x000C becomes 12. Trailing
  // slashes on the base are dropped however many there are, which keeps the joined URL free of
  // empty path segments.
  EXPECT_EQ("https://fw.example/2/config.json", ManifestURL("https://fw.example", 0x0002));
  EXPECT_EQ("https://fw.example/2/config.json", ManifestURL("https://fw.example///", 0x0002));
  EXPECT_EQ("https://fw.example/12/config.json", ManifestURL("https://fw.example/", 0x000C));
  // A bootloader fetches the manifest of its application family.
  for (auto [pid, folder] : {std::pair{0x0006, 2}, {0x0007, 3}, {0x0008, 4}, {0x0009, 9}, {0x0000, 0}}) {
    SCOPED_TRACE(pid);
    // 6, 7 and 8 map to 2, 3 and 4. Other ids, here 9 and 0, come back unchanged.
    EXPECT_EQ(folder, ManifestPID(static_cast<std::uint16_t>(pid)));
  }
  // Combines the three normalisations: the slashes after the base go, bootloader 7 uses folder 3,
  // and blanks and tabs around the path are trimmed before it is joined.
  auto url = FirmwareBinaryURL("https://fw.example//", 0x0007, "  fw/pad.bin \t");
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ("https://fw.example/3/fw/pad.bin", *url);
}

TEST(ManifestURLTest, RefusesFilePathsThatCouldLeaveTheFolder) {
  // Escapes are decoded only to judge the path; the URL keeps the manifest's own spelling.
  // "a%2541.bin" decodes to "a%41.bin" and then to "aA.bin", breaks no rule on the way, and is
  // still requested as "a%2541.bin".
  const std::vector<std::string> accepted = {"pad.bin", "fw/pad.bin", "fw%2Fpad.bin", "v1.2/pad-3_x.bin",
                                             "a%2541.bin", "%41.bin"};
  for (const std::string& path : accepted) {
    SCOPED_TRACE(path);
    auto url = FirmwareBinaryURL("https://fw.example", 2, path);
    ASSERT_TRUE(url) << url.error().Text();
    EXPECT_EQ("https://fw.example/2/" + path, *url);
  }
  // Decoding repeats until nothing is left to decode, and the rules hold at each stage:
  // "%25252fx.bin" becomes "%252fx.bin", "%2fx.bin" and at last "/x.bin", which is absolute.
  // "a%25b.bin" fails one stage in, as "a%b.bin" holds a malformed escape. Three blanks are
  // trimmed to an empty path. The last entry needs its explicit length, because a string built
  // from the bare literal would end at the NUL.
  const std::vector<std::string> refused = {
      "../x.bin", "/x.bin", "a://b", "a\\b", "a?b", "a#b", "", "   ", "fw/../x.bin",
      // decoded once, or more than once, they break the same rules
      "%2e%2e/x.bin", "%2F", "%2fx.bin", "a%3Fb", "a%23b", "a%5cb", "a%3A//b", "%252e%252e/x.bin",
      "%25252fx.bin",
      // malformed escapes
      "a%zz.bin", "a%2", "%", "a%%41", "a%25b.bin",
      // bytes that would reach the URL raw
      "fw/pad bin", "fw/pad\r\n.bin", "fw/\x01.bin", "fw/\x7f.bin", "fw/\xc3\xa9.bin", std::string("a\0b", 3)};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    auto url = FirmwareBinaryURL("https://fw.example", 2, path);
    ASSERT_FALSE(url);
    EXPECT_EQ("invalid firmware file_path " + base::Quote(path) + " in manifest", url.error().Text());
  }
  // Trimming comes before the check, but the error quotes the path as the manifest gave it, blanks
  // included, so the text can be found again in the document.
  auto untrimmed = FirmwareBinaryURL("https://fw.example", 2, " ../x.bin ");
  ASSERT_FALSE(untrimmed);
  EXPECT_EQ("invalid firmware file_path \" ../x.bin \" in manifest", untrimmed.error().Text());
}

TEST(ManifestDecodeTest, DecodesEveryFieldAndIgnoresTheRest) {
  // Unknown keys sit at each level (vendor_note, cmd.other and sha), and vendor_note nests other
  // types, so skipping has to work for whole values and not just for scalars. The second entry
  // leaves out rom_size and file_path, which must come out as 0 and an empty string.
  auto m = decode(R"({
    "vid": 32905, "pid": 12, "pid2": 7, "addr_len": 2, "boot_info_addr": 61440,
    "addr_byte_order_be": 1, "encrypt_flag": 1, "erase_flash": 1, "hid_checksum": 0,
    "hid_err_for_size": 1, "vendor_note": {"anything": [1, 2.5, null]},
    "cmd": {"get_boot_version": 0, "check_fw": 1, "write_data": 2, "execute_app": 3,
            "erase_flash": 4, "verify": 6, "other": 99},
    "data": [
      {"model": "Pad 3x3", "model_code": 4097, "rom_size": 65536, "version": 258,
       "file_path": "fw/pad.bin", "sha": "ignored"},
      {"model": "Pad 2x1", "model_code": 65535, "version": 0}
    ]})");
  ASSERT_TRUE(m) << m.error().Text();
  FirmwareManifest want;
  want.VID = 32905;
  want.PID = 12;
  want.PID2 = 7;
  want.AddrLen = 2;
  want.BootInfoAddr = 61440;
  want.AddrByteOrderBE = 1;
  want.EncryptFlag = 1;
  want.EraseFlash = 1;
  want.HIDChecksum = 0;
  want.HIDErrForSize = 1;
  // Positional, in the order GetBootVersion, CheckFW, WriteData, ExecuteApp, EraseFlash, Verify.
  // Reordering the struct's members would silently change what this row means.
  want.Cmd = {0, 1, 2, 3, 4, 6};
  want.Data = {{"Pad 3x3", 4097, 65536, 258, "fw/pad.bin"}, {"Pad 2x1", 65535, 0, 0, ""}};
  EXPECT_EQ(want, *m);
}

TEST(ManifestDecodeTest, TreatsNullAsAbsent) {
  struct Case {
    const char* json;
    FirmwareManifest want;
  };
  // A null inside the data array still counts as an entry, with zero fields. Dropping it would
  // shift the indexes of the entries after it, which the decode errors name.
  FirmwareManifest oneZeroEntry;
  oneZeroEntry.Data.resize(1);
  // Guards against a decoder that leaves hid_checksum at its default whatever the document says.
  // An absent value and an explicit 0 also have to stay apart, since UseChecksum answers true for
  // the first and false for the second.
  FirmwareManifest checksumOne;
  checksumOne.HIDChecksum = 1;
  const Case cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"vid": null, "hid_checksum": null, "cmd": null, "data": null})", {}},
      {R"({"data": [null]})", oneZeroEntry},
      {R"({"data": [{"model": null, "model_code": null, "file_path": null}]})", oneZeroEntry},
      {R"({"hid_checksum": 1})", checksumOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = decode(c.json);
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(c.want, *m);
  }
}

TEST(ManifestDecodeTest, RefusesValuesOutsideTheirFieldNamingTheField) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Ranges follow the field: 0 to 65535 for model_code and version, 0 to 255 for opcodes, signed
  // 32 bits for the others tried here. Integers must be written as such, so 1e2 is refused
  // although it equals 100, and neither strings nor booleans are converted. Byte positions count
  // from 1, and input that ends too early is reported one past its end: "{" gives byte 2. In the
  // row with trailing text, the x is the twelfth byte. The last row is an ordinary literal because
  // a raw string would not turn \xff into a byte.
  const Case cases[] = {
      {R"({"data": [{"model_code": 65536}]})", "data[0].model_code must be an integer from 0 to 65535"},
      {R"({"data": [{}, {"model_code": 1.5}]})", "data[1].model_code must be an integer from 0 to 65535"},
      {R"({"data": [{"version": -1}]})", "data[0].version must be an integer from 0 to 65535"},
      {R"({"data": [{"version": "7"}]})", "data[0].version must be an integer from 0 to 65535"},
      {R"({"data": [{"version": 1e2}]})", "data[0].version must be an integer from 0 to 65535"},
      {R"({"data": [{"rom_size": 2147483648}]})", "data[0].rom_size must be an integer from -2147483648 to 2147483647"},
      {R"({"data": [{"model": 5}]})", "data[0].model must be a string"},
      {R"({"data": [{"file_path": ["x"]}]})", "data[0].file_path must be a string"},
      {R"({"data": [5]})", "data[0] must be an object"},
      {R"({"data": {"model": "x"}})", "data must be an array"},
      {R"({"cmd": {"verify": 256}})", "cmd.verify must be an integer from 0 to 255"},
      {R"({"cmd": {"check_fw": true}})", "cmd.check_fw must be an integer from 0 to 255"},
      {R"({"cmd": 5})", "cmd must be an object"},
      {R"({"vid": 99999999999999999999})", "vid must be an integer from -2147483648 to 2147483647"},
      {R"({"pid2": -2147483649})", "pid2 must be an integer from -2147483648 to 2147483647"},
      {R"({"hid_checksum": false})", "hid_checksum must be an integer from -2147483648 to 2147483647"},
      {R"([{"vid": 1}])", "manifest must be an object"},
      {R"("manifest")", "manifest must be an object"},
      {"", "invalid JSON at byte 1"},
      {"{", "invalid JSON at byte 2"},
      {R"({"vid": 1} x)", "invalid JSON at byte 12"},
      {"{\"model\": \"\xff\"}", "invalid JSON at byte 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = decode(c.json);
    ASSERT_FALSE(m);
    EXPECT_EQ(std::string("decode firmware manifest: ") + c.want, m.error().Text());
  }
}

// What a manifest sends reaches an error only as an excerpt: a number of a
// million digits, or a file_path as long, leaves one short line.
TEST(ManifestDecodeTest, ErrorsQuoteAtMostAnExcerptOfTheDocument) {
  // The number is far outside the range of vid, so an error that quoted it whole would be a
  // megabyte long. The failure messages below are cut to 400 bytes for the same reason.
  const std::string digits(1000000, '7');
  auto number = decode(R"({"vid": )" + digits + "}");
  ASSERT_FALSE(number);
  EXPECT_LT(number.error().Text().size(), 400u) << number.error().Text().substr(0, 400);
  EXPECT_TRUE(number.error().Text().starts_with("decode firmware manifest: ")) << number.error().Text().substr(0, 400);
  EXPECT_TRUE(number.error().Text().ends_with(" bytes)")) << number.error().Text().substr(0, 400);

  // The excerpt keeps the first 200 bytes, here "../" and 197 letters, and then gives the full
  // length: 3 + 1000000 = 1000003.
  const std::string path = "../" + std::string(1000000, 'p');
  auto url = FirmwareBinaryURL("https://fw.example", 2, path);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().Text(),
            "invalid firmware file_path \"../" + std::string(197, 'p') + "\"... (1000003 bytes) in manifest");
}

TEST(ManifestDecodeTest, SurvivesDeepNesting) {
  // The brackets are balanced and sit under an unknown key, so the document is valid and decodes
  // to an empty manifest. A parser or skipper that recursed once per bracket could exhaust the
  // stack at this depth.
  const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto m = decode(deep);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(FirmwareManifest{}, *m);
}

TEST(ManifestTest, FindsEntriesAndReadsItsFlags) {
  FirmwareManifest m;
  // Model code 1 appears twice on purpose: the search returns the first match, "A", and never
  // reaches "A again".
  m.Data = {{"A", 1, 0, 10, "a.bin"}, {"B", 2, 0, 20, "b.bin"}, {"A again", 1, 0, 30, "c.bin"}};
  ASSERT_TRUE(m.FindEntry(1));
  EXPECT_EQ("A", m.FindEntry(1)->Model);
  EXPECT_EQ("B", m.FindEntry(2)->Model);
  EXPECT_FALSE(m.FindEntry(3));

  // Nothing has set HIDChecksum yet, and the checksum is on. Only an explicit 0, among the values
  // tried, turns it off.
  EXPECT_TRUE(m.UseChecksum());
  m.HIDChecksum = 1;
  EXPECT_TRUE(m.UseChecksum());
  m.HIDChecksum = 0;
  EXPECT_FALSE(m.UseChecksum());

  // An opcode left at 0 means the manifest gave none, and the verify command falls back to 5.
  EXPECT_EQ(5, m.VerifyCmd());
  m.Cmd.Verify = 6;
  EXPECT_EQ(6, m.VerifyCmd());
}

// A manifest is for the product whose folder serves the pad, and names the
// bootloader the pad restarts as where the tables know it.
TEST(CheckManifestForPadTest, RefusesWhatDoesNotFitThePad) {
  struct Case {
    const char* name;
    // Plain ints, as in the manifest, so that a row can hold a negative ROM size. padPID is what
    // the pad itself reports and may be a bootloader's id.
    int vid, pid, pid2, romSize;
    std::uint16_t padPID;
    std::string err;  // empty: it fits
  };
  // The pad's id is first mapped to its family, so a pad showing 0x0007 needs a manifest for
  // 0x0003 and refuses one for 0x0007. pid2 is then compared with the bootloader known for that
  // family: 0x0002 expects 0x0006. For 0x000C none is known, so both 0 and 0x0007 pass. A ROM size
  // of 0 or below is refused here, although ValidateFirmwareBinary takes it as no limit.
  const Case cases[] = {
      {"a second-generation pad", 0x8089, 0x000C, 0x0007, 65536, 0x000C, ""},
      {"whose bootloader is not known, without pid2", 0x8089, 0x000C, 0, 65536, 0x000C, ""},
      {"a first-generation pad", 0x8089, 0x0003, 0x0007, 65536, 0x0003, ""},
      {"a bootloader, with its family's manifest", 0x8089, 0x0003, 0x0007, 65536, 0x0007, ""},
      {"another product", 0x8089, 0x0009, 0x0007, 65536, 0x000C,
       "firmware manifest is for 8089:0009, not for 8089:000c"},
      {"another vendor", 0x1189, 0x000C, 0x0007, 65536, 0x000C, "firmware manifest is for 1189:000c, not for 8089:000c"},
      {"no vendor or product", 0, 0, 0x0007, 65536, 0x000C, "firmware manifest is for 0000:0000, not for 8089:000c"},
      {"a bootloader, with its own product id", 0x8089, 0x0007, 0x0007, 65536, 0x0007,
       "firmware manifest is for 8089:0007, not for 8089:0003"},
      {"a bootloader, without pid2", 0x8089, 0x0004, 0, 65536, 0x0008,
       "firmware manifest gives no pid2 for the bootloader 0x0008 of this pad"},
      {"a known bootloader, without pid2", 0x8089, 0x0002, 0, 65536, 0x0002,
       "firmware manifest gives no pid2 for the bootloader 0x0006 of this pad"},
      {"a known bootloader, another pid2", 0x8089, 0x0002, 0x0007, 65536, 0x0002,
       "firmware manifest pid2 0x0007 is not the bootloader 0x0006 of this pad"},
      {"no ROM size", 0x8089, 0x000C, 0x0007, 0, 0x000C, "firmware manifest entry for model code 0x0103 gives no rom_size"},
      {"a negative ROM size", 0x8089, 0x000C, 0x0007, -1, 0x000C,
       "firmware manifest entry for model code 0x0103 gives no rom_size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareManifest m;
    m.VID = c.vid;
    m.PID = c.pid;
    m.PID2 = c.pid2;
    const FirmwareManifestEntry entry{"Pad", 0x0103, c.romSize, 4, "pad.bin"};
    auto fits = CheckManifestForPad(m, entry, 0x8089, c.padPID);
    if (c.err.empty()) {
      EXPECT_TRUE(fits) << fits.error().Text();
    } else {
      ASSERT_FALSE(fits);
      EXPECT_EQ(fits.error().Text(), c.err);
    }
  }
}

TEST(ValidateFirmwareBinaryTest, ChecksLengthROMSizeOpcodesAndAddressWidth) {
  FirmwareManifest plain;
  FirmwareManifest verify6;
  verify6.Cmd = {0, 1, 2, 3, 4, 6};
  FirmwareManifest checkFW2;
  // Verify is a valid 5 here, which leaves CheckFW as the only opcode that can cause the refusal.
  checkFW2.Cmd = {0, 2, 2, 3, 4, 5};
  FirmwareManifest bootVersion1;
  bootVersion1.Cmd.GetBootVersion = 1;
  FirmwareManifest narrow;
  // An address length of 2 bytes brings in the 16-bit limit. The default manifest, with 0, does
  // not have it.
  narrow.AddrLen = 2;
  struct Case {
    const char* name;
    std::size_t length;
    int romSize;
    // Empty skips the opcode and address checks. With several manifests each one has to pass, so a
    // bad second one is still reported, with its own opcodes in the error.
    std::vector<FirmwareManifest> manifests;
    std::string want;  // empty: accepted
  };
  // Images start at 64 bytes and come in blocks of 16: 48 is too short, and 100 leaves a remainder
  // of 4. The ROM limit is the ROM size plus 16, so 65536 allows 65552. With INT_MAX that sum does
  // not fit an int and needs a wider type. Length is judged before ROM size, which is why 100
  // bytes against a 16-byte ROM gives the length error.
  const Case cases[] = {
      {"shortest", 64, 0, {}, ""},
      {"too short", 48, 0, {}, "invalid SayoDevice firmware binary length 48"},
      {"not whole blocks", 100, 0, {}, "invalid SayoDevice firmware binary length 100"},
      {"empty", 0, 0, {}, "invalid SayoDevice firmware binary length 0"},
      {"16 bytes over the ROM", 65552, 65536, {}, ""},
      {"32 bytes over the ROM", 65568, 65536, {}, "firmware binary length 65568 exceeds ROM limit 65552"},
      {"length before ROM", 100, 16, {}, "invalid SayoDevice firmware binary length 100"},
      {"largest ROM size", 4096, INT_MAX, {}, ""},
      {"negative ROM size", 4096, -1, {}, ""},
      {"opcodes unchecked without a manifest", 64, 0, {}, ""},
      {"all-zero opcodes", 64, 0, {plain}, ""},
      {"verify 6", 64, 0, {verify6}, ""},
      {"check_fw 2", 64, 0, {checkFW2},
       "unsupported bootloader command opcodes in manifest: "
       "{GetBootVersion:0 CheckFW:2 WriteData:2 ExecuteApp:3 EraseFlash:4 Verify:5}"},
      {"get_boot_version 1", 64, 0, {plain, bootVersion1},
       "unsupported bootloader command opcodes in manifest: "
       "{GetBootVersion:1 CheckFW:0 WriteData:0 ExecuteApp:0 EraseFlash:0 Verify:0}"},
      {"16-bit addresses, largest", 65520, 0, {narrow}, ""},
      {"16-bit addresses, too long", 65536, 0, {narrow}, "firmware binary length 65536 exceeds 16-bit address limit"},
      {"32-bit addresses", 65536, 0, {plain}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Bytes image(c.length, 0xA5);
    FirmwareManifestEntry entry;
    entry.ROMSize = c.romSize;
    auto result = ValidateFirmwareBinary(image, c.manifests, entry);
    if (c.want.empty()) {
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(c.want, result.error().Text());
    }
  }
}

// A getter that answers from a script and records what it was asked.
struct scriptedGetter {
  // Read at the time of each call, so a test can change it between fetches, even for a getter it
  // has already handed out.
  base::Result<base::Bytes> answer = base::Bytes{};
  std::vector<std::pair<std::string, std::int64_t>> calls;
  // The returned function holds a pointer to this object, which must therefore outlive it and stay
  // where it is.
  HTTPGetter get() {
    return [this](const std::string& url, std::int64_t limit) {
      calls.emplace_back(url, limit);
      return answer;
    };
  }
};

TEST(FetchFirmwareTest, GetsTheManifestAndTheImageThroughTheGetter) {
  scriptedGetter net;
  net.answer = bytesOf(R"({"pid": 3, "data": [{"model_code": 7, "file_path": "pad.bin"}]})");
  auto m = FetchFirmwareManifestFrom("https://fw.example/", 0x0007, net.get());
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(3, m->PID);
  net.answer = bytesOf("image");
  auto image = FetchFirmwareBinaryFrom("https://fw.example/", 0x0007, " pad.bin", net.get());
  ASSERT_TRUE(image) << image.error().Text();
  EXPECT_EQ(bytesOf("image"), *image);
  // The expected calls show both fetches using folder 3 for bootloader 7, the blank trimmed from
  // the path, and the limits passed on: 1 MiB for a manifest, 4 MiB for an image.
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"https://fw.example/3/config.json", 1048576}, {"https://fw.example/3/pad.bin", 4194304}};
  EXPECT_EQ(want, net.calls);
}

TEST(FetchFirmwareTest, WrapsEachFailureOnce) {
  scriptedGetter net;
  net.answer = base::Error("HTTP 404 from https://fw.example/2/config.json");
  auto m = FetchFirmwareManifestFrom("https://fw.example", 2, net.get());
  ASSERT_FALSE(m);
  EXPECT_EQ("fetch firmware manifest: HTTP 404 from https://fw.example/2/config.json", m.error().Text());
  // The getter's error stays reachable as the cause, besides being part of the text.
  ASSERT_NE(nullptr, m.error().Cause());

  auto image = FetchFirmwareBinaryFrom("https://fw.example", 2, "pad.bin", net.get());
  ASSERT_FALSE(image);
  EXPECT_EQ("fetch firmware binary: HTTP 404 from https://fw.example/2/config.json", image.error().Text());

  // Drops the two calls made above, so that the empty list below proves a bad path is refused
  // before the getter runs. That refusal carries no fetch prefix.
  net.calls.clear();
  auto refused = FetchFirmwareBinaryFrom("https://fw.example", 2, "%2e%2e/x.bin", net.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ("invalid firmware file_path \"%2e%2e/x.bin\" in manifest", refused.error().Text());
  EXPECT_TRUE(net.calls.empty());

  // Here the fetch itself succeeds, and the error has the decoder's prefix alone, without a second
  // one for fetching.
  net.answer = bytesOf(R"({"data": [{"model_code": 70000}]})");
  auto undecodable = FetchFirmwareManifestFrom("https://fw.example", 2, net.get());
  ASSERT_FALSE(undecodable);
  EXPECT_EQ("decode firmware manifest: data[0].model_code must be an integer from 0 to 65535",
            undecodable.error().Text());
}

TEST(FetchFirmwareTest, TakesAManifestOfExactlyOneMebibyteOverHTTPS) {
  sim::TestCA ca("tessapad test CA");
  std::string document = R"({"pid": 2})";
  for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
    SCOPED_TRACE(size);
    // JSON allows blanks after the document, so padding changes the size and nothing else. The 10
    // bytes of JSON get 1048566 blanks to reach the limit exactly, which must pass, and one more
    // to exceed it.
    const std::string body = document + std::string(size - document.size(), ' ');
    sim::HTTPSServer server(ca.issue("IP:127.0.0.1"), [&](const sim::HTTPRequest&) { return sim::Reply(200, body); });
    const httpsOptions options{ca.certificatePEM()};
    auto m = FetchFirmwareManifestFrom(server.url("/"), 2, [&](const std::string& url, std::int64_t limit) {
      return httpsGet(url, limit, options);
    });
    if (size == 1048576) {
      ASSERT_TRUE(m) << m.error().Text();
      EXPECT_EQ(2, m->PID);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ("fetch firmware manifest: response from " + server.url("/2/config.json") + " exceeds 1048576 bytes",
                m.error().Text());
    }
  }
}

TEST(FetchFirmwareTest, WithoutABaseURLFailsBeforeAnyRequest) {
  auto configured = firmwareBaseURL();
  // With a base URL built in, the calls below would not stop at the missing setting, so the test
  // applies only to builds without one.
  if (configured) GTEST_SKIP() << "this build has a firmware base URL";
  EXPECT_NE(std::string::npos, configured.error().Text().find("TESSAPAD_FIRMWARE_BASE_URL"));
  auto m = FetchFirmwareManifest(2);
  ASSERT_FALSE(m);
  EXPECT_EQ("fetch firmware manifest: " + configured.error().Text(), m.error().Text());
  auto image = FetchFirmwareBinary(2, "pad.bin");
  ASSERT_FALSE(image);
  EXPECT_EQ("fetch firmware binary: " + configured.error().Text(), image.error().Text());
}

}  // namespace
}  // namespace sayo

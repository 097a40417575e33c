// A --verbose trace goes out with a bug report: whatever the run, it holds
// the pads and nothing else of the machine. No path outside sysfs and the
// device nodes (a layout's folder under a home directory included), nothing
// of a USB device of another vendor but its ids, and no query string of a
// download, which may carry the token of a signed link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "cli/entry.h"
#include "firmware_bench.h"
#include "sayo/downloads.h"
#include "sayo/https.h"
#include "sayo/manifest.h"
#include "sim/https/https_server.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"

namespace cli {
namespace {

constexpr const char* kForeignName = "Secret Receiver of Someone";
const std::set<std::uint16_t> kServed = {0xAF88, 0x1189, 0x514C, 0x8089};

// A device of a vendor no family serves, shaped like a pad so that every
// discovery reads all of it.
sim::DescriptorModel foreignDevice(const sim::UsbDeviceModel& like) {
  sim::Bytes descriptors = like.descriptors();
  descriptors[8] = 0x6D;  // 046d:c52b
  descriptors[9] = 0x04;
  descriptors[10] = 0x2B;
  descriptors[11] = 0xC5;
  return sim::DescriptorModel(descriptors, {{0, like.reportDescriptor(0)}}, kForeignName);
}

// Every path at the start of a word of a text.
std::vector<std::string> pathsIn(std::string_view text) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' || (i > 0 && std::string_view(" \t\n\"'(=").find(text[i - 1]) == std::string_view::npos)) {
      continue;
    }
    const std::size_t end = text.find_first_of(" \t\n\"')", i);
    paths.emplace_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  }
  return paths;
}

bool placeOfAPad(std::string_view path) { return path.starts_with("/sys/") || path.starts_with("/dev/"); }

std::string_view asText(const base::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void expectNothingBeyondThePads(const std::string& trace, const std::string& secret) {
  ASSERT_TRUE(trace.starts_with("tessapad-trace ")) << trace.substr(0, 200);
  EXPECT_EQ(trace.find(secret), std::string::npos);
  EXPECT_EQ(trace.find(kForeignName), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  std::istringstream lines(trace);
  int events = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!base::IsTraceLine(line)) continue;
    SCOPED_TRACE(line.substr(0, 300));
    base::Result<base::TraceEvent> e = base::ParseTraceLine(line);
    ASSERT_TRUE(e) << e.error().Text();
    ++events;
    if (!e->Subject.empty()) {
      EXPECT_TRUE(placeOfAPad(e->Subject) ||
                  (e->Kind == base::TraceKind::httpsRequest && e->Subject.starts_with("https://")));
    }
    EXPECT_EQ(e->Subject.find('?'), std::string::npos);
    std::vector<std::string_view> texts{e->FailureText};
    if (e->Kind == base::TraceKind::command || e->Kind == base::TraceKind::output) texts.push_back(asText(e->Sent));
    if (e->Kind == base::TraceKind::sysfsLink || e->Kind == base::TraceKind::sysfsList) {
      texts.push_back(asText(e->Received));
    }
    for (std::string_view text : texts) {
      for (const std::string& path : pathsIn(text)) EXPECT_TRUE(placeOfAPad(path)) << path;
      EXPECT_EQ(text.find("s3cret"), std::string_view::npos) << text;
    }
    if (e->Kind == base::TraceKind::sysfsRead && e->Subject.ends_with("/descriptors") && e->Received.size() >= 18) {
      const auto vendor = static_cast<std::uint16_t>(e->Received[8] | e->Received[9] << 8);
      if (!kServed.contains(vendor)) {
        EXPECT_EQ(e->Received.size(), 18u) << "a foreign device's descriptors";
      }
    }
  }
  EXPECT_GT(events, 20);
}

// A folder standing for a user's home, with a layout in it.
struct homeLayout {
  std::filesystem::path home;
  std::string file;
  explicit homeLayout(const std::string& text) {
    char dir[] = "/tmp/tessapad-home-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    home = dir;
    std::filesystem::create_directories(home / "alice");
    file = (home / "alice" / "secret-host-layout.txt").string();
    std::ofstream(file) << text;
  }
  ~homeLayout() { std::filesystem::remove_all(home); }
};

TEST(TracePrivacy, InspectionWriteAndApplyHoldNothingBeyondThePads) {
  const homeLayout layout("key key2 ctrl+shift+b --layer 1\nmedia key3 mute --layer 1\n");
  const std::vector<std::vector<std::string>> commands = {
      {}, {"key", "key1", "ctrl+a"}, {"apply", layout.file}, {"apply", layout.file, "--dry-run"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.empty() ? "inspection" : command.front());
    sim::FakeUsbSystem sys;
    sim::K884xPad pad(0x8850, 3, 2, 11);
    sim::DescriptorModel foreign = foreignDevice(pad);
    sys.addDevice("1-4", pad, 1, 7);
    sys.addDevice("1-5", foreign, 1, 8);
    std::vector<std::string> args{"--verbose"};
    args.insert(args.end(), command.begin(), command.end());
    sim::StringWriter out, err;
    base::Result<> ran = runPublic(args, Streams{-1, &out, &err}, sys);
    ASSERT_TRUE(ran) << ran.error().Text() << "\n" << err.str().substr(0, 2000);
    expectNothingBeyondThePads(err.str(), layout.home.string());
    if (!command.empty() && command.front() == "apply") {
      EXPECT_NE(err.str().find("\"apply\\0secret-host-layout.txt\\0"), std::string::npos) << err.str().substr(0, 300);
    }
  }
}

// The vendor's downloads, from another server.
struct serverDownloads final : sayo::Downloads {
  std::string root;
  sayo::HTTPGetter get;
  serverDownloads(std::string url, sayo::HTTPGetter getter) : root(std::move(url)), get(std::move(getter)) {}
  base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t pid) override {
    return sayo::FetchFirmwareManifestFrom(root, pid, get);
  }
  base::Result<base::Bytes> Image(std::uint16_t pid, const std::string& path) override {
    return sayo::FetchFirmwareBinaryFrom(root, pid, path, get);
  }
};

// The manifest and the image each come through a redirect to a signed link
// on a server of the test's own authority; the second run's image link has
// expired, and its error names the link.
TEST(TracePrivacy, AFirmwareUpdateHoldsNoQueryStringAndNoOtherDevice) {
  sim::TestCA ca("tessapad test CA");
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "a link that expired" : "an update");
    firmwareBench bench;
    sim::DescriptorModel foreign = foreignDevice(bench.pad.application());
    bench.sys.addDevice("1-5", foreign, 1, 8);
    const std::string manifestJSON =
        R"({"vid": 32905, "pid": 12, "pid2": 7, "addr_len": 4, "data": [{"model": "SayoDevice 2x3P",)"
        R"( "model_code": 259, "rom_size": 65536, "version": 520, "file_path": "fw/2x3p.bin"}]})";
    sim::HTTPSServer server(ca.issue("IP:127.0.0.1"), [&](const sim::HTTPRequest& request) {
      if (request.target == "/12/config.json") return sim::Redirect(302, "/signed/config.json?token=s3cret");
      if (request.target == "/12/fw/2x3p.bin") return sim::Redirect(302, "/signed/2x3p.bin?token=s3cret");
      if (request.target.starts_with("/signed/config.json?")) return sim::Reply(200, manifestJSON);
      if (request.target.starts_with("/signed/2x3p.bin?") && !expired) {
        return sim::Reply(200, std::string(bench.image.begin(), bench.image.end()));
      }
      return sim::Reply(403, "expired");
    });
    const sayo::HTTPGetter get = [&ca](const std::string& url, std::int64_t limit) {
      return sayo::httpsGet(url, limit, sayo::httpsOptions{ca.certificatePEM(), sayo::kHTTPSTimeout});
    };
    serverDownloads downloads{server.url(""), get};
    sim::StringWriter out, err;
    base::Result<> ran = runPublic({"--verbose", "firmware", "update"}, Streams{-1, &out, &err}, bench.firmware,
                                   [&](usb::System& traced) { return bench.drivers(traced, downloads); }, &bench.files);
    EXPECT_EQ(static_cast<bool>(ran), !expired) << out.str() << err.str().substr(err.str().size() - 500);
    if (expired) {
      EXPECT_NE(err.str().find("HTTP 403 from " + server.url("/signed/2x3p.bin?(withheld)")), std::string::npos);
    } else {
      EXPECT_EQ(bench.pad.image(), bench.image);
      // The saved layout by its name alone, its directory withheld.
      EXPECT_NE(err.str().find("\"Layout saved to (state directory)/SayoDevice-8089-000c_1-2_20250304T050607Z.txt."),
                std::string::npos);
    }
    EXPECT_EQ(server.requests().size(), 4u);
    expectNothingBeyondThePads(err.str(), "s3cret");
  }
}

}  // namespace
}  // namespace cli

// SayoDevice firmware through the real kernel: a pad whose firmware can be
// replaced leaves the bus after its entry packets and comes back, with a new
// device number, as its bootloader on one vendor interface; on EXECUTE_APP
// it comes back as the application.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "rig.h"
#include "sim/https/https_server.h"
#include "sim/models/sayo_bootloader.h"

namespace {

using rig::Bytes;

// The pad leaves the bus where its model says so: after the report that
// made it restart, or for good.
rig::FaultRule leavesWhenItSays(const sim::SayoFirmwarePad& pad) {
  return [&pad](const rig::Transfer& t) {
    switch (pad.effectOf(t.endpoint, t.out)) {
      case sim::SayoFirmwarePad::Effect::Restart:
        return rig::Fault::Restart;
      case sim::SayoFirmwarePad::Effect::Gone:
        return rig::Fault::Unplug;
      default:
        return rig::Fault::None;
    }
  };
}

sim::SayoFirmwarePad& addFirmwarePad(rig::Context& c, sim::SayoPad::Mode mode, std::uint16_t pid) {
  auto model = std::make_unique<sim::SayoFirmwarePad>(mode, pid, 0x0007);
  model->application().modelCode = 0x0103;
  model->application().firmwareVersion = 3;
  model->newVersion = 4;
  auto rule = leavesWhenItSays(*model);
  return c.add(std::move(model), rule);
}

std::string attribute(const std::string& path, const std::string& name) {
  std::ifstream in("/sys/bus/usb/devices/" + path + "/" + name);
  std::string value;
  std::getline(in, value);
  return value;
}

// One report out through hidraw and, when wanted, its reply.
Bytes exchange(rig::Context& c, const std::string& node, const Bytes& report, bool reply) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    c.fail("open " + node);
    return {};
  }
  Bytes in;
  if (::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) c.fail("write to " + node);
  pollfd p{fd, POLLIN, 0};
  if (reply && ::poll(&p, 1, 2000) == 1) {
    in.resize(64);
    in.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, in.data(), in.size()))));
  } else if (reply) {
    c.fail("no reply from " + node);
  }
  ::close(fd);
  return in;
}

// Waits until the pad has restarted and its kernel binding is ready.
bool restarted(rig::Context& c, int times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (c.pad(0).restarts < times && std::chrono::steady_clock::now() < deadline) {
    c.superviseRestarts();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.pad(0).restarts < times) {
    c.fail("the pad did not restart");
    return false;
  }
  return c.waitReady(0);
}

Bytes packet(std::initializer_list<std::uint8_t> head) {
  Bytes r(64, 0);
  std::copy(head.begin(), head.end(), r.begin());
  sim::sayoSignV1(r);
  return r;
}

// The model's own conversation, without the tool.
const rig::Scenario modelRestarts("firmware-model-restarts", [](rig::Context& c) {
  auto& pad = addFirmwarePad(c, sim::SayoPad::Mode::V2, 0x000C);
  if (!c.plugAll()) return;
  const std::string firstDevnum = attribute(c.path(0), "devnum");
  Bytes entry(64, 0);
  const std::uint8_t head[] = {0x21, 0x12, 0xCC, 0x85, 0x08, 0x00, 0x0E, 0x00, 0x96, 0x72, 0xFF};
  std::copy(std::begin(head), std::end(head), entry.begin());
  exchange(c, rig::hidrawNode(c.path(0), 1), entry, false);
  if (!restarted(c, 1)) return;
  c.equal("product id in the bootloader", "0007", attribute(c.path(0), "idProduct"));
  c.check(attribute(c.path(0), "devnum") != firstDevnum, "the bootloader has a new device number");
  const std::string node = rig::hidrawNode(c.path(0), 0);
  c.check(!node.empty(), "no hidraw node for the bootloader's interface 0");
  c.equal("GET_BOOT_VERSION reply", "020201", rig::hex(exchange(c, node, packet({0x02, 0x00, 0x00}), true)).substr(0, 6));
  // Started without a verified image, the pad comes back as its bootloader.
  exchange(c, node, packet({0x02, 0x03, 0x00}), false);
  if (!restarted(c, 2)) return;
  c.equal("product id after EXECUTE_APP", "0007", attribute(c.path(0), "idProduct"));
  c.unplugAll();
  c.check(pad.inBootloader(), "the pad is its bootloader again");
});

// The vendor's endpoint inside the machine: the address the firmware build
// of the tool was configured with, a certificate from a test authority that
// the machine's certificate store trusts, and the files each scenario puts
// up.
class FirmwareEndpoint {
 public:
  static FirmwareEndpoint& get() {
    static FirmwareEndpoint endpoint;
    return endpoint;
  }
  void serve(std::map<std::string, std::string> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
  }

 private:
  FirmwareEndpoint()
      : ca_("tessapad rig authority"),
        server_(ca_.issue("IP:127.0.0.1"), [this](const sim::HTTPRequest& r) { return answer(r); }, 8443) {
    ::mkdir("/etc", 0755);
    ::mkdir("/etc/ssl", 0755);
    ::mkdir("/etc/ssl/certs", 0755);
    std::ofstream("/etc/ssl/certs/ca-certificates.crt") << ca_.certificatePEM();
  }
  sim::HTTPReply answer(const sim::HTTPRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(request.target);
    if (it == files_.end()) return sim::Reply(404, "not found");
    return sim::Reply(200, it->second);
  }

  sim::TestCA ca_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  sim::HTTPSServer server_;
};

// Runs the firmware build of the tool for the scope's lifetime.
struct FirmwareTool {
  FirmwareTool() { rig::setBinary("/bin/tessapad-firmware"); }
  ~FirmwareTool() { rig::setBinary("/bin/tessapad"); }
};

std::vector<std::uint8_t> image(std::size_t length) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return out;
}

// A manifest of one model, 0x0103 at version 4, in the framing given, for
// the product whose folder serves it.
std::string manifest(int product, const std::string& framing) {
  return R"({"vid": 32905, "pid": )" + std::to_string(product) + R"(, "pid2": 7, "boot_info_addr": 0, )" + framing +
         R"(, "cmd": {"get_boot_version": 0, "check_fw": 1, "write_data": 2, "execute_app": 3, "erase_flash": 4,
             "verify": 5}, "data": [{"model": "Pad 2x3", "model_code": 259, "rom_size": 65536, "version": 4,
             "file_path": "fw/pad.bin"}]})";
}

// The lines from the first that begins with from, for outcomes whose
// timings differ from run to run.
std::string tail(const std::string& text, const std::string& from) {
  const std::size_t at = text.find(from);
  return at == std::string::npos ? text : text.substr(at);
}

}  // namespace

namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a whole update prints up to the restart time, which differs from run
// to run.
std::string updateOutput(const std::string& path, const std::string& name, const std::string& version,
                         const std::string& current) {
  return rig::kHeader + fmt::format(
                            "[1] {}\n"
                            "  USB path   {}\n"
                            "  Model      Pad 2x3 (0x0103)\n"
                            "  Current    {}\n"
                            "  Latest     4 (0x0004)\n"
                            "  Firmware   fw/pad.bin\n"
                            "Changes:\n"
                            "  firmware: {} -> 4 (0x0004) (Pad 2x3)\n"
                            "  Flashing   [####################] 100% (1600/1600 B)\n"
                            "Waiting for the device to restart...\n"
                            "Firmware updated: {} -> 4 (0x0004), confirmed.\n"
                            "  Restart    ",
                            name, path, version, current, current);
}

// The update's output with the restart time checked for its form and
// taken out.
std::string withoutRestartTime(rig::Context& c, const std::string& out) {
  const std::size_t at = out.rfind("  Restart    ");
  if (at == std::string::npos) return out;
  const std::string time = out.substr(at + 13);
  const bool shaped = time.size() >= 4 && time.ends_with("s\n") && time[time.size() - 4] == '.';
  c.check(shaped, "restart time as N.Ns: " + time);
  return out.substr(0, at + 13);
}

// The files of one product's folder on the endpoint.
void serveProduct(const std::string& folder, const std::string& framingJSON,
                  const std::vector<std::uint8_t>& firmware) {
  FirmwareEndpoint::get().serve(
      {{folder + "/config.json", manifest(std::stoi(folder.substr(folder.rfind('/') + 1)), framingJSON)},
       {folder + "/fw/pad.bin", asText(firmware)}});
}

void update(rig::Context& c, sim::SayoPad::Mode mode, std::uint16_t pid, const std::string& folder,
            const std::string& framingJSON, const sim::SayoBootFraming& framing) {
  const FirmwareTool tool;
  const std::vector<std::uint8_t> firmware = image(1600);
  serveProduct(folder, framingJSON, firmware);
  auto& pad = addFirmwarePad(c, mode, pid);
  pad.framing = framing;
  const rig::Ran checked = c.run({"firmware"});
  c.equal("check", "  Status     Update available - run \"tessapad firmware update --device 1\" to install\n",
          tail(checked.out, "  Status"));
  const rig::Ran updated = c.run({"firmware", "update"});
  c.expect(rig::Ran{withoutRestartTime(c, updated.out), updated.err, updated.status},
           updateOutput(c.path(0), fmt::format("SayoDevice ({:04x}:{:04x})", 0x8089, pid), "3 (0x0003)", "3 (0x0003)"), "", 0);
  c.equal("image in the bootloader", firmware, pad.image());
  c.check(pad.verified() && !pad.inBootloader(), "verified and back as the application");
  c.equal("restarts", "2", std::to_string(c.pad(0).restarts));
  const rig::Ran after = c.run({"firmware"});
  c.equal("check after", "  Status     Up to date\n", tail(after.out, "  Status"));
}

const rig::Scenario updateV2("firmware-v2-update", [](rig::Context& c) {
  update(c, sim::SayoPad::Mode::V2, 0x000C, "/firmware/12",
         R"("addr_len": 4, "addr_byte_order_be": 0, "encrypt_flag": 0, "erase_flash": 1, "hid_err_for_size": 0)",
         {.eraseFirst = true});
});

const rig::Scenario updateV1("firmware-v1-update", [](rig::Context& c) {
  update(c, sim::SayoPad::Mode::V1, 0x0003, "/firmware/3",
         R"("addr_len": 2, "addr_byte_order_be": 1, "encrypt_flag": 1, "erase_flash": 0, "hid_checksum": 0,)"
         R"( "hid_err_for_size": 1)",
         {.addr16 = true, .bigEndian = true, .encrypt = true, .checksum = false, .statusInByte2 = true});
});

// A first-generation pad of product 3, whose bootloader (product id 0x0007)
// belongs to product 3 as well, with that product's folder on the endpoint.
sim::SayoFirmwarePad& productThreePad(rig::Context& c, const std::vector<std::uint8_t>& firmware) {
  serveProduct("/firmware/3", R"("addr_len": 4, "addr_byte_order_be": 0, "encrypt_flag": 0, "erase_flash": 1)",
               firmware);
  auto& pad = addFirmwarePad(c, sim::SayoPad::Mode::V1, 0x0003);
  pad.framing = {.eraseFirst = true};
  return pad;
}

// A pad that sits in its bootloader: the check offers the recovery, and the update flashes it whatever its version.
const rig::Scenario recovery("firmware-bootloader-recovery", [](rig::Context& c) {
  const FirmwareTool tool;
  const std::vector<std::uint8_t> firmware = image(1600);
  auto& pad = productThreePad(c, firmware);
  pad.application().firmwareVersion = 0;
  pad.startInBootloader();
  const rig::Ran checked = c.run({"firmware", "check"});
  c.equal("check", "  Status     Bootloader mode - run \"tessapad firmware update --device 1\" to recover\n",
          tail(checked.out, "  Status"));
  c.check(checked.status == 0, "check exit status 0");
  const rig::Ran updated = c.run({"firmware", "update"});
  c.expect(rig::Ran{withoutRestartTime(c, updated.out), updated.err, updated.status},
           updateOutput(c.path(0), "Bootloader (8089:0007)", "0 (0x0000)", "bootloader (0 / 0x0000)"), "", 0);
  c.equal("image in the bootloader", firmware, pad.image());
  c.equal("restarts", "1", std::to_string(c.pad(0).restarts));
  const rig::Ran after = c.run({"firmware"});
  c.equal("check after", "  Status     Up to date\n", tail(after.out, "  Status"));
});

// An update that stops half-way leaves the pad in its bootloader, which the
// tool says; the next update recovers it.
const rig::Scenario failedThenRecovered("firmware-failed-write-then-recovery", [](rig::Context& c) {
  const FirmwareTool tool;
  const std::vector<std::uint8_t> firmware = image(1600);
  auto& pad = productThreePad(c, firmware);
  pad.fault(sim::BootStep::WriteData, sim::StepFault::Status, 0x40);
  const rig::Ran failed = c.run({"firmware", "update"});
  c.expect(failed,
           rig::kHeader + fmt::format("[1] SayoDevice (8089:0003)\n"
                                      "  USB path   {}\n"
                                      "  Model      Pad 2x3 (0x0103)\n"
                                      "  Current    3 (0x0003)\n"
                                      "  Latest     4 (0x0004)\n"
                                      "  Firmware   fw/pad.bin\n"
                                      "Changes:\n"
                                      "  firmware: 3 (0x0003) -> 4 (0x0004) (Pad 2x3)\n"
                                      "Device state uncertain. Run \"tessapad\" to check USB path {}.\n"
                                      "In bootloader mode, run \"tessapad firmware update --device 1\" to recover.\n"
                                      "Stop. No automatic retry or rollback.\n",
                                      c.path(0), c.path(0)),
           "Error: bootloader WRITE_DATA failed at offset 0x40 (reply 02 02 00 00 00 00 00 00).\n" + rig::kHint, 1);
  c.check(pad.inBootloader(), "the pad stays in its bootloader");
  pad.fault(sim::BootStep::WriteData, sim::StepFault::None);
  const rig::Ran checked = c.run({"firmware", "check"});
  c.equal("check", "  Status     Bootloader mode - run \"tessapad firmware update --device 1\" to recover\n",
          tail(checked.out, "  Status"));
  const rig::Ran updated = c.run({"firmware", "update"});
  c.expect(rig::Ran{withoutRestartTime(c, updated.out), updated.err, updated.status},
           updateOutput(c.path(0), "Bootloader (8089:0007)", "3 (0x0003)", "bootloader (3 / 0x0003)"), "", 0);
  c.equal("image in the bootloader", firmware, pad.image());
  c.check(!pad.inBootloader(), "back as the application");
});

// `tessapad firmware update | head -n 10`: the reader goes away before the
// flash, yet the flash runs to its end and the new firmware is confirmed on
// the pad; the run then reports the closed output.
const rig::Scenario outputClosedEarly("firmware-update-output-closed-early", [](rig::Context& c) {
  const FirmwareTool tool;
  const std::vector<std::uint8_t> firmware = image(1600);
  serveProduct("/firmware/12",
               R"("addr_len": 4, "addr_byte_order_be": 0, "encrypt_flag": 0, "erase_flash": 1, "hid_err_for_size": 0)",
               firmware);
  auto& pad = addFirmwarePad(c, sim::SayoPad::Mode::V2, 0x000C);
  pad.framing = {.eraseFirst = true};
  c.outputLines = 10;
  const rig::Ran updated = c.run({"firmware", "update"});
  c.outputLines.reset();
  std::string want = updateOutput(c.path(0), "SayoDevice (8089:000c)", "3 (0x0003)", "3 (0x0003)");
  std::size_t end = 0;
  for (int line = 0; line < 10; ++line) end = want.find('\n', end) + 1;
  c.expect(updated, want.substr(0, end), "Error: write /dev/stdout: broken pipe.\n" + rig::kHint, 1);
  c.equal("image in the bootloader", firmware, pad.image());
  c.check(pad.verified() && !pad.inBootloader(), "verified and back as the application");
  c.equal("restarts", "2", std::to_string(c.pad(0).restarts));
  const rig::Ran after = c.run({"firmware"});
  c.equal("check after", "  Status     Up to date\n", tail(after.out, "  Status"));
});

}  // namespace

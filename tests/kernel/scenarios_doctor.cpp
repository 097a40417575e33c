// tessapad doctor under the real kernel, as root and as a plain user: the
// machine is set up the way udev, logind and other programs would leave it
// (rules files, session records, access lists on the nodes, a lock held,
// an interface without its driver), and doctor must name each cause apart,
// with nothing sent to any pad.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rig.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr unsigned kUser = 1000;
constexpr const char* kEtcRules = "/etc/udev/rules.d/70-tessapad.rules";
constexpr const char* kLibRules = "/usr/lib/udev/rules.d/70-tessapad.rules";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files a scenario puts on the machine, taken away again at its end,
// so that the scenarios after it see the machine as the image made it.
class machineFiles {
 public:
  machineFiles() {
    // Names for the ids, as any system has them.
    write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/tmp:/bin/sh\n");
    write("/etc/group", "root:x:0:\nplugdev:x:46:alice\nalice:x:1000:\n");
  }
  ~machineFiles() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ec;
      fs::remove_all(*it, ec);
    }
  }
  void write(const fs::path& path, const std::string& text) {
    make(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    remember(path);
  }
  void remove(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  // A logind session of the user and the user's record naming it.
  void session(const std::string& id, const std::string& seat, bool active, bool remote) {
    write("/run/systemd/sessions/" + id,
          fmt::format("UID={}\nUSER=alice\nACTIVE={}\nSTATE={}\nREMOTE={}\nTYPE=tty\nCLASS=user\n{}", kUser,
                      active ? 1 : 0, active ? "active" : "online", remote ? 1 : 0,
                      seat.empty() ? "" : "SEAT=" + seat + "\nTTY=tty2\n"));
    sessions_ += (sessions_.empty() ? "" : " ") + id;
    write(fmt::format("/run/systemd/users/{}", kUser), "NAME=alice\nSTATE=active\nSESSIONS=" + sessions_ + "\n");
  }
  void logind() { make("/run/systemd/sessions"); }

 private:
  void make(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      fs::create_directory(*it);
      remember(*it);
    }
  }
  void remember(const fs::path& path) {
    if (std::find(made_.begin(), made_.end(), path) == made_.end()) made_.push_back(path);
  }
  std::vector<fs::path> made_;
  std::string sessions_;
};

// What logind does for the user of the active session: an access list entry
// that lets the user read and write the node.
void grantSeatUser(const std::string& node) {
  const std::uint32_t entries[][2] = {{0x01 | 6 << 16, 0xffffffff}, {0x02 | 6 << 16, kUser}, {0x04, 0xffffffff},
                                      {0x10 | 6 << 16, 0xffffffff}, {0x20, 0xffffffff}};
  std::string value;
  auto put = [&value](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) value += static_cast<char>(v >> (8 * i));
  };
  put(2);
  for (const auto& e : entries) {
    put(e[0]);
    put(e[1]);
  }
  setxattr(node.c_str(), "system.posix_acl_access", value.data(), value.size(), 0);
}

// The kernel numbers nodes and processes in the order they appear; the
// text around them is what matters.
std::string anyNumbers(std::string text) {
  static const std::regex hidraw("/dev/hidraw[0-9]+"), usbfs("/dev/bus/usb/[0-9]{3}/[0-9]{3}"),
      process("process [0-9]+");
  text = std::regex_replace(text, hidraw, "/dev/hidrawN");
  text = std::regex_replace(text, usbfs, "/dev/bus/usb/BBB/DDD");
  return std::regex_replace(text, process, "process N");
}

// The causes of one check, device by device, from doctor's document.
std::string causes(const rig::Ran& ran, const std::string& check) {
  json document = json::parse(ran.out, nullptr, false);
  if (document.is_discarded()) return "no document: " + ran.out + ran.err;
  std::string out;
  for (const json& device : document.at("examined")) {
    for (const json& finding : device.at("findings")) {
      if (finding.at("check") == check) out += std::string(finding.at("cause")) + " ";
    }
  }
  return out;
}

// The text of the first finding of a check.
std::string text(const rig::Ran& ran, const std::string& check) {
  json document = json::parse(ran.out, nullptr, false);
  if (document.is_discarded()) return "";
  for (const json& device : document.at("examined")) {
    for (const json& finding : device.at("findings")) {
      if (finding.at("check") == check) return anyNumbers(finding.at("text"));
    }
  }
  return "";
}

// What a pad's model was sent.
const std::vector<sim::Bytes>& sent(const sim::XfkeyPad& pad) { return pad.requests(); }
template <class Pad>
const std::vector<sim::Bytes>& sent(const Pad& pad) {
  return pad.received();
}
template <class... Pads>
bool quiet(const Pads&... pads) {
  return (sent(pads).empty() && ...);
}

// Every device of the served vendors, supported or not, as root: each pad
// can be used, each look-alike is named with why tessapad passes it over.
const rig::Scenario everyDevice("doctor-as-root-names-every-device", [](rig::Context& c) {
  machineFiles files;
  auto& xfkey = c.add(std::make_unique<sim::XfkeyPad>());
  auto& k884x = c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
  auto& k8890 = c.add(std::make_unique<sim::Ch578890Pad>());
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  auto& twin = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  auto lckey = std::make_unique<sim::K884xPad>(0x8842, 3, 1, 0);
  lckey->productName = "LCKEY";
  c.add(std::move(lckey));
  auto otherRelease = std::make_unique<sim::XfkeyPad>();
  sim::Bytes release = otherRelease->descriptors();
  release[12] = 0x01;  // bcdDevice 0101
  release[13] = 0x01;
  otherRelease->descriptorOverride = release;
  c.add(std::move(otherRelease));
  c.add(std::make_unique<sim::K884xPad>(0x8841, 3, 1, 0));  // no family's product id
  rig::Ran ran = c.run({"doctor"});
  ran.out = anyNumbers(ran.out);
  const std::string noBaseURL =
      "  warning  Firmware updates cannot work with this build: this build has no firmware base URL (configure it "
      "with -DTESSAPAD_FIRMWARE_BASE_URL=https://...).\n";
  auto twins = [&](int number, int other, int self) {
    return fmt::format(
        "  warning  Pad {} (USB path {}) is the same model and neither has a serial number, so only the port tells "
        "them apart: use --device {}, since a number can name the other pad after a replug.\n",
        number, c.path(other), c.path(self));
  };
  auto usable = [](const std::string& node) {
    return fmt::format("  ok       root can open {} for reading and writing.\n"
                       "  ok       No process holds a lock on {}, and none that root may see has it open.\n",
                       node, node);
  };
  const std::string bugReport =
      "if it is a macropad, run \"tessapad --verbose\" and include its output when reporting it.\n";
  c.expect(ran,
           std::string(rig::kHeader) +
               fmt::format("[1] XFKEY One Key Max (0112)\n"
                           "  USB path   {0}\n"
                           "  ok       tessapad supports this XFKEY pad.\n"
                           "  ok       /dev/hidrawN exists, made by usbhid on interface {0}:1.3.\n",
                           c.path(0)) +
               usable("/dev/hidrawN") +
               fmt::format("\n[2] CH57x Macropad (514c:8840)\n"
                           "  USB path   {0}\n"
                           "  ok       tessapad supports this CH57x pad.\n"
                           "  ok       /dev/hidrawN exists, made by usbhid on interface {0}:1.0.\n",
                           c.path(1)) +
               usable("/dev/hidrawN") +
               fmt::format("\n[3] CH57x Macropad (1189:8890)\n"
                           "  USB path   {}\n"
                           "  ok       tessapad supports this CH57x pad.\n"
                           "  ok       /dev/bus/usb/BBB/DDD exists (usbfs).\n",
                           c.path(2)) +
               usable("/dev/bus/usb/BBB/DDD") +
               fmt::format("\n[4] SayoDevice (8089:000c)\n"
                           "  USB path   {0}\n"
                           "  ok       tessapad supports this SayoDevice pad.\n"
                           "  ok       /dev/hidrawN exists, made by usbhid on interface {0}:1.1.\n",
                           c.path(3)) +
               usable("/dev/hidrawN") + noBaseURL + twins(5, 4, 3) +
               fmt::format("\n[5] SayoDevice (8089:000c)\n"
                           "  USB path   {0}\n"
                           "  ok       tessapad supports this SayoDevice pad.\n"
                           "  ok       /dev/hidrawN exists, made by usbhid on interface {0}:1.1.\n",
                           c.path(4)) +
               usable("/dev/hidrawN") + noBaseURL + twins(4, 3, 4) +
               fmt::format("\nUSB device 514c:8842\n"
                           "  USB path   {}\n"
                           "  warning  On CH57x ids, but tessapad refuses it: LCKEY LCD device is not a supported "
                           "CH57x macropad; ",
                           c.path(5)) +
               bugReport +
               fmt::format("\nUSB device af88:6688\n"
                           "  USB path   {}\n"
                           "  warning  On XFKEY ids, but tessapad refuses it: revision must be 0100; descriptor "
                           "differs from pinned specimen; ",
                           c.path(6)) +
               bugReport +
               fmt::format("\nUSB device 514c:8841\n"
                           "  USB path   {}\n"
                           "  warning  No family of tessapad supports 514c:8841; ",
                           c.path(7)) +
               bugReport +
               "\nSystem\n"
               "  warning  No tessapad udev rules are installed, so only root can open the pads' nodes: install "
               "70-tessapad.rules (README, \"Access without root\").\n"
               "  ok       Running as root: every pad's node opens, whatever its mode.\n"
               "Every supported pad can be used.\n",
           "", 0);
  c.check(quiet(xfkey, k884x, k8890, sayo, twin), "doctor sent something to a pad");
});

// A plain user: each reason the pads' nodes do not open, as the machine
// shows it, told apart; then the access logind gives, which opens them.
const rig::Scenario accessCauses("doctor-unprivileged-tells-each-access-cause", [](rig::Context& c) {
  machineFiles files;
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  auto& k8890 = c.add(std::make_unique<sim::Ch578890Pad>());
  const std::string rules = readText("/rules/70-tessapad.rules");
  auto step = [&](const std::string& what, const std::string& want, int status) {
    const rig::Ran ran = c.runAs(kUser, {"doctor", "--json"});
    c.equal(what + ": access causes", want, causes(ran, "access"));
    if (ran.status != status) c.fail(what + ": exit status " + std::to_string(ran.status));
    return ran;
  };
  rig::Ran ran = step("no rules", "no-rules no-rules ", 1);
  c.equal("no rules: its line",
          "alice cannot open /dev/hidrawN for reading and writing: no tessapad udev rules are installed where udev "
          "reads them (/etc/udev/rules.d, /run/udev/rules.d, /usr/local/lib/udev/rules.d, /usr/lib/udev/rules.d and "
          "/lib/udev/rules.d); install 70-tessapad.rules (README, \"Access without root\") and replug the pad.",
          text(ran, "access"));
  c.equal("no rules: the error", "Error: pad 1 (USB path " + c.path(0) + ") cannot be used here\npad 2 (USB path " +
                                     c.path(1) + ") cannot be used here\n" + rig::kHint,
          ran.err);

  files.write(kLibRules, rules);
  ran = step("rules, no logind", "no-active-session no-active-session ", 1);
  c.check(text(ran, "access").find("there is no /run/systemd/sessions") != std::string::npos, text(ran, "access"));
  files.logind();
  files.session("c1", "", true, true);
  ran = step("rules, an SSH session", "no-active-session no-active-session ", 1);
  c.check(text(ran, "access").find("loginctl would list session c1 (no seat, remote) for alice, none of them active "
                                   "on a seat") != std::string::npos,
          text(ran, "access"));
  files.session("2", "seat0", true, false);
  step("rules, an active session, no access entry", "rules-not-applied rules-not-applied ", 1);

  // What logind does once udev has tagged the nodes.
  c.onPlugged = [&c] {
    grantSeatUser(rig::hidrawNode(c.path(0), 1));
    for (const fs::directory_entry& bus : fs::directory_iterator("/dev/bus/usb")) {
      for (const fs::directory_entry& node : fs::directory_iterator(bus)) grantSeatUser(node.path());
    }
  };
  ran = step("rules, an active session, access entries", "can-open can-open ", 0);

  // Rules that come after the seat rules give no access entries.
  c.onPlugged = nullptr;
  files.remove(kLibRules);
  files.write("/etc/udev/rules.d/99-tessapad.rules", rules);
  step("rules after the seat rules", "rules-after-seat rules-after-seat ", 1);
  files.remove("/etc/udev/rules.d/99-tessapad.rules");

  // The group form of the rules: not applied yet, then applied but the user
  // has not joined the group in this login.
  files.write(kEtcRules, std::regex_replace(rules, std::regex("TAG\\+=\"uaccess\""), "GROUP=\"plugdev\", MODE=\"0660\""));
  ran = step("group rules not applied", "file-modes file-modes ", 1);
  c.check(text(ran, "access").find("gives it to group plugdev, so udev has not applied the rules to it yet") !=
              std::string::npos,
          text(ran, "access"));
  c.onPlugged = [&c] {
    const std::string node = rig::hidrawNode(c.path(0), 1);
    (void)!chown(node.c_str(), 0, 46);
    chmod(node.c_str(), 0660);
  };
  ran = step("group rules, not in the group", "file-modes file-modes ", 1);
  c.check(text(ran, "access").find("alice is not in group plugdev in this login") != std::string::npos,
          text(ran, "access"));
  c.onPlugged = nullptr;

  // An empty file of the same name in an earlier directory masks the rules.
  files.write(kLibRules, rules);
  files.write(kEtcRules, "");
  step("rules masked", "rules-masked rules-masked ", 1);
  c.check(quiet(sayo, k8890), "doctor sent something to a pad");
});

// A node that another process holds locked, and one that it has open.
const rig::Scenario held("doctor-names-the-process-holding-a-node", [](rig::Context& c) {
  machineFiles files;
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  auto& k884x = c.add(std::make_unique<sim::K884xPad>(0x8840, 3, 1, 0));
  std::vector<int> fds;
  c.onPlugged = [&] {
    const std::string locked = rig::hidrawNode(c.path(0), 1), open = rig::hidrawNode(c.path(1), 0);
    for (const std::string& node : {locked, open}) {
      chmod(node.c_str(), 0666);
      fds.push_back(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    }
    flock(fds[fds.size() - 2], LOCK_EX | LOCK_NB);
  };
  auto closeAll = [&] {
    for (int fd : fds) close(fd);
    fds.clear();
  };
  rig::Ran root = c.run({"doctor", "--json"});
  closeAll();
  c.equal("as root", "locked open-elsewhere ", causes(root, "in-use"));
  c.equal("the lock's line",
          "process N (kernel-rig) holds the lock on /dev/hidrawN, so tessapad is refused while it runs: let it "
          "finish, or end it.",
          text(root, "in-use"));
  c.check(root.status == 1, "a locked pad counted as usable");
  // A plain user sees the lock, but not another user's descriptors.
  rig::Ran user = c.runAs(kUser, {"doctor", "--json"});
  closeAll();
  c.equal("as a plain user", "locked free ", causes(user, "in-use"));
  c.check(quiet(sayo, k884x), "doctor sent something to a pad");
});

// A pad whose interface has no kernel driver has no hidraw node; XFKEY's
// discovery then passes the pad over, and doctor still names it.
const rig::Scenario unbound("doctor-names-an-interface-without-its-driver", [](rig::Context& c) {
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  auto& xfkey = c.add(std::make_unique<sim::XfkeyPad>());
  c.onPlugged = [&c] {
    for (const std::string& interface : {c.path(0) + ":1.1", c.path(1) + ":1.3"}) {
      std::ofstream("/sys/bus/usb/drivers/usbhid/unbind") << interface;
    }
  };
  rig::Ran ran = c.run({"doctor", "--json"});
  c.equal("node causes", "no-driver no-driver ", causes(ran, "node"));
  c.equal("the first line",
          "Interface " + c.path(0) +
              ":1.1 has no kernel driver, so there is no hidraw node for tessapad to open; it needs usbhid there: "
              "replug the pad, or load the driver with: sudo modprobe usbhid.",
          text(ran, "node"));
  c.check(ran.status == 1, "a pad without its node counted as usable");
  c.check(quiet(sayo, xfkey), "doctor sent something to a pad");
});

// Whether a firmware update could download here: the build's firmware
// address, the HTTPS client, and the CA certificates it looks for.
const rig::Scenario firmware("doctor-tells-what-a-firmware-download-lacks", [](rig::Context& c) {
  machineFiles files;
  auto& sayo = c.add(std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  c.equal("a build without the address", "firmware-not-configured ", causes(c.run({"doctor", "--json"}), "firmware"));
  rig::setBinary("/bin/tessapad-firmware");
  c.equal("no CA certificates", "no-ca-certificates ", causes(c.run({"doctor", "--json"}), "firmware"));
  files.write("/etc/ssl/certs/ca-certificates.crt", "-----BEGIN CERTIFICATE-----\n");
  rig::Ran ready = c.run({"doctor", "--json"});
  c.equal("ready", "firmware-ready ", causes(ready, "firmware"));
  c.equal("its line",
          "Firmware updates can work here: libcurl.so.4 loads and trusts the CA certificates in "
          "/etc/ssl/certs/ca-certificates.crt.",
          text(ready, "firmware"));
  // Without libcurl where the loader looks.
  std::vector<std::string> hidden;
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}) {
    const std::string lib = std::string(dir) + "/libcurl.so.4";
    if (fs::exists(lib) && ::rename(lib.c_str(), (lib + ".hidden").c_str()) == 0) hidden.push_back(lib);
  }
  c.check(!hidden.empty(), "libcurl.so.4 is not in the image");
  c.equal("no libcurl", "no-https-client ", causes(c.run({"doctor", "--json"}), "firmware"));
  for (const std::string& lib : hidden) ::rename((lib + ".hidden").c_str(), lib.c_str());
  rig::setBinary("/bin/tessapad");
  c.check(quiet(sayo), "doctor sent something to a pad");
});

}  // namespace

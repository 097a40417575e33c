/*
 * Runs the firmware check and update commands against pads that exist only in memory and compares
 * their output, errors and side effects with exact expected text. Two rigs feed the tests: one
 * keeps the real driver but scripts the flash, the restart and the version query, the other takes
 * a simulated pad through its bootloader. Both get their manifest and image from the same canned
 * downloads, and most runs go through one helper that collects output, error text and exit status.
 * A rig is bent first, then its driver registry is built and a command is run on it. The registry
 * refers back to the rig, so the rig has to outlive it. The later tests follow the saved layout:
 * where it is stored, when it is written back and how the JSON document reports it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/entry.h"
#include "json_fields.h"
#include "json_golden.h"
#include "layout_file.h"
#include "sayo/driver.h"
#include "drivers/registry.h"
#include "sim/commands/command_rig.h"
#include "sayo/downloads.h"
#include "sayo/flash.h"
#include "sayo/manifest.h"
#include "sayo/probe.h"
#include "sayo/restart.h"
#include "sim/models/sayo_bootloader.h"
#include "sim/sayo/firmware_sim.h"
#include "sim/state_files.h"
#include "sim/writers.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

using sim::kHeader;
using sim::kHint;

// The command prints versions in decimal and in hex, so the expected texts hold both: 0x0207 is 2
// * 256 + 7 = 519, and 0x0208 is 520.
constexpr std::uint16_t kModel = 0x0103;
constexpr std::uint16_t kOldVersion = 0x0207;
constexpr std::uint16_t kNewVersion = 0x0208;

// The wanted model is the second entry on purpose of the lookup: a driver that took the first one
// would show "other.bin". Tests also reach it by position, as Data[1] or begin() + 1, so keep the
// order when adding entries.
sayo::FirmwareManifest manifestFor(std::uint16_t version) {
  sayo::FirmwareManifest m;
  m.VID = 0x8089;
  m.PID = 0x000C;
  m.PID2 = 0x0007;
  m.AddrLen = 4;
  m.Data = {{"Other pad", 0x0999, 0, 1, "other.bin"}, {"SayoDevice 2x3P", kModel, 65536, version, "fw/2x3p.bin"}};
  return m;
}

// Byte i is i * 7 + 3 modulo 256, so the image starts 3, 10, 17 and wraps at i = 37 to 6. As 7 is
// odd, 256 bytes in a row hold every value once, and a chunk written to the wrong offset shows up
// in a comparison.
base::Bytes imageOf(std::size_t size) {
  base::Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The network half of every rig: a manifest and an image from a script,
// counting what was asked.
struct CannedNet final : sayo::Downloads {
  // Both answers are results, so a test can put an error in place of the manifest or the image and
  // see how the command reports a failed download.
  base::Result<sayo::FirmwareManifest> manifest = manifestFor(kNewVersion);
  base::Result<base::Bytes> image = imageOf(256);
  std::vector<std::uint16_t> manifestPIDs;
  std::vector<std::string> imagePaths;

  base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t pid) override {
    // Recorded before the answer is looked at, so a request that ends in an error is counted too.
    // An empty list therefore proves that nothing was asked.
    manifestPIDs.push_back(pid);
    // The folder a manifest comes from is its product's.
    base::Result<sayo::FirmwareManifest> served = manifest;
    // An error carries no manifest to adjust, hence the test. The change is made to the copy, and
    // the scripted manifest stays as the test set it for the next request.
    if (served) served->PID = sayo::ManifestPID(pid);
    return served;
  }
  base::Result<base::Bytes> Image(std::uint16_t, const std::string& path) override {
    imagePaths.push_back(path);
    return image;
  }
};

// What one run of the command left behind: whether it succeeded, both output texts and the exit
// status derived from its error.
struct ran {
  bool ok;
  std::string out, err;
  int status;
};

// files: where an update saves the pad's layout; a state directory of the
// run's own when none is given.
ran runArgs(const pad::Registry& drivers, std::vector<std::string> args, sim::StateFiles* files = nullptr) {
  sim::StringWriter out, err;
  // These runs count as not being on a terminal, which is why the expected progress bar appears
  // once, when full, and not as a series of redraws.
  Streams streams{-1, &out, &err};
  // Lives only as long as this call. A test that wants to look at the saved layout afterwards, or
  // to make saving fail, has to pass its own files.
  sim::StateFiles own;
  auto result = runPublic(args, streams, drivers, {}, files ? files : &own);
  const ran r{result.has_value(), out.str(), err.str(), ExitCode(base::ErrorOf(result))};
  // Every failure of the firmware command ends with status 1.
  EXPECT_EQ(r.ok ? 0 : 1, r.status);
  return r;
}

// Builds the expected card with only the heading and the current version variable: 519 gives "519
// (0x0207)" and 0 gives "0 (0x0000)". The latest version and the image path are fixed to what
// manifestFor(kNewVersion) holds, so change the two together.
std::string card(int version, const std::string& name = "SayoDevice 2x3P (8089:000c)") {
  return "[1] " + name + "\n"
         "  USB path   1-2\n"
         "  Model      SayoDevice 2x3P (0x0103)\n"
         "  Current    " + fmt::format("{} (0x{:04x})", version, version) + "\n"
         "  Latest     520 (0x0208)\n"
         "  Firmware   fw/2x3p.bin\n";
}

// The file a canned pad's layout is saved to, the line that says so and the
// last line of an update that did not write it back.
const std::string kCannedFile = "/state/tessapad/SayoDevice-2x3P-8089-000c_1-2_20250304T050607Z.txt";
std::string savedLine(const std::string& file) { return "Layout saved to " + file + ".\n"; }
// Names the pad by its USB path and not by its list number.
// NoRestoreLeavesThePadResetAndTheFileInPlace runs a command of this form to show that it works.
std::string writeBackHint(const std::string& file) {
  return "To write back the layout from before the update, run \"tessapad apply --device 1-2 " + file + "\".\n";
}
// After a restart that left every setting as it was.
const std::string kHeldWhole =
    "Writing back the layout from before the update...\nNo changes needed.\nNo settings write sent.\n";

// A pad in the simulated system, probed and matched with its release by the
// real SayoDevice driver; what the flash, the restart and the version query
// give is scripted, where the firmware part meets the command.
struct CannedPad {
  // The drivers keep using this system, the downloads and the rig itself after drivers() returns,
  // so the rig must not be destroyed or moved while a registry from it is in use.
  sim::FakeUsbSystem sys;
  sim::SayoFirmwarePad pad{sim::SayoPad::Mode::V2, 0x000C, 0x0007};
  CannedNet net;
  // Returned together with flashError. Its Changed flag decides how a failure reads: unset, the
  // run ends with "Stopped before firmware update."; set, the pad's state is called uncertain and
  // the write-back hint follows.
  pad::FlashOutcome flashOutcome;
  std::optional<base::Error> flashError;
  // The progress the flash reports: all of it, unless it fails.
  std::function<void(const pad::Progress&)> progress;
  // Starts out as a successful restart. A test that assigns {} gets a pad that never came back,
  // and then no device is passed on for the version query.
  pad::Restart restart;
  // Holds the model code, the version and whether the pad is still in its bootloader. The default
  // is what a good update to 520 would report.
  base::Result<pad::VersionReport> version = pad::VersionReport{kModel, kNewVersion, false};
  int flashes = 0;
  // Counts Prepare calls, and the next field counts Apply calls. One hold with no apply means that
  // the pad was compared with the saved layout and nothing had to be written.
  int holds = 0;
  int applies = 0;

  CannedPad() {
    pad.application().productName = "";
    pad.bootloaderName = "";
    pad.application().modelCode = kModel;
    pad.application().firmwareVersion = kOldVersion;
    restart.Restarted = true;
    // Prints as "2.3s", the text the confirmed updates of this rig expect.
    restart.Elapsed = 2345ms;
  }
  // The pad as it starts; bend it first.
  void plug() {
    // Plugs in once however often it is called. Tests call drivers() several times on one rig, and
    // each call comes through here; without the flag the same pad would be added at 1-2 again.
    if (!plugged_) sys.addDevice("1-2", pad, 1, 7);
    plugged_ = true;
  }
  // Defined further down, as it needs the wrapper class and withDownloads.
  pad::Registry drivers();

 private:
  bool plugged_ = false;
};

// The SayoDevice driver with its firmware part's flash, restart and version
// query answered from the pad's script.
class cannedFirmware final : public pad::Driver, private pad::Firmware {
 public:
  // Takes over the real driver and keeps a reference to the rig, whose script and counters the
  // overrides below use.
  cannedFirmware(std::unique_ptr<pad::Driver> inner, CannedPad& canned) : inner_(std::move(inner)), canned_(canned) {}
  const pad::FamilyIdentity& Identity() const override { return inner_->Identity(); }
  std::span<const std::uint16_t> Vendors() const override { return inner_->Vendors(); }
  base::Result<std::vector<pad::Device>> Discover() override { return inner_->Discover(); }
  pad::Limits LimitsOf(const pad::Device& device) const override { return inner_->LimitsOf(device); }
  // Probing stays real, so the card and the layout to save come from the simulated pad and not
  // from the script.
  base::Partial<std::optional<pad::Card>> Probe(const pad::Device& device, std::optional<pad::Command> focus) override {
    return inner_->Probe(device, focus);
  }
  // The write-back after the restart.
  base::Partial<pad::Prepared> Prepare(const pad::Device& device, const std::vector<pad::Change>& changes,
                                       pad::Scope scope) override {
    ++canned_.holds;
    return inner_->Prepare(device, changes, scope);
  }
  // Counted before the real driver is called, so an attempt that fails is still seen.
  base::Partial<pad::WriteOutcome> Apply(const pad::Device& device, const pad::Plan& plan) override {
    ++canned_.applies;
    return inner_->Apply(device, plan);
  }
  // Hands out this object in place of the real driver's firmware part. That is how the command
  // reaches the overrides below although the base is private: the conversion is made here, inside
  // the class.
  pad::Firmware* Firmware() override { return this; }

 private:
  // Finding the release stays with the real driver, as does the download below, so the manifest
  // lookup, the rom_size check and the image length check are all under test. Only the steps after
  // them are scripted.
  base::Result<pad::Release> Latest(const pad::Device& device, const pad::FirmwareState& state) override {
    return inner_->Firmware()->Latest(device, state);
  }
  base::Result<std::vector<std::uint8_t>> Download(const pad::Device& device, const pad::Release& release) override {
    return inner_->Firmware()->Download(device, release);
  }
  base::Partial<pad::FlashOutcome> Flash(const pad::Device&, const pad::FirmwareState&, const pad::Release&,
                                         const std::vector<std::uint8_t>&, const pad::Progress& progress) override {
    // Counts attempts and not successes, so a zero shows that the command stopped before it
    // reached the flash at all.
    ++canned_.flashes;
    if (canned_.progress) {
      canned_.progress(progress);
    } else {
      progress(0, 256);
      // With an error set, the progress stops at 0 of 256. The bar then never fills, and a run
      // that is not on a terminal prints no bar, which is what OutcomesAfterTheFlash expects of
      // its failing rows.
      if (!canned_.flashError) progress(256, 256);
    }
    // The outcome and the error travel together, so a flash can fail and still say that it had
    // changed the pad.
    return {canned_.flashOutcome, canned_.flashError};
  }
  pad::Restart WaitForRestart(const pad::Device& device) override {
    pad::Restart seen = canned_.restart;
    // The pad that comes back is the one that went away, at the same USB path. Without a restart
    // After stays unset, since there is no device to query.
    if (seen.Restarted) seen.After = device;
    return seen;
  }
  base::Result<pad::VersionReport> QueryVersion(const pad::Device&) override { return canned_.version; }

  std::unique_ptr<pad::Driver> inner_;
  CannedPad& canned_;
};

// Declared ahead because the next function calls it, while its body needs the wrapper class and
// stands with the tests that swap the downloads.
pad::Registry withDownloads(CannedPad& pad, sayo::Downloads& downloads);

pad::Registry CannedPad::drivers() { return withDownloads(*this, net); }

TEST(SayoFirmwareCheck, TellsWhetherAnUpdateIsAvailable) {
  struct Case {
    const char* name;
    std::uint16_t version;
    bool bootloader;
    std::string status;
  };
  // A pad at 521 against a manifest at 520 counts as up to date, so the rule is "not older" and
  // not "equal". In bootloader mode the version plays no part: 0 and 520 both lead to the recovery
  // line.
  const Case cases[] = {
      {"up to date", kNewVersion, false, "Up to date"},
      {"newer than the manifest", kNewVersion + 1, false, "Up to date"},
      {"update available", kOldVersion, false, "Update available - run \"tessapad firmware update --device 1\" to install"},
      {"bootloader", 0, true, "Bootloader mode - run \"tessapad firmware update --device 1\" to recover"},
      {"bootloader at the latest version", kNewVersion, true,
       "Bootloader mode - run \"tessapad firmware update --device 1\" to recover"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPad pad;
    pad.pad.application().firmwareVersion = c.version;
    // Has to happen before drivers() plugs the pad in, so that it is found under its bootloader's
    // product id, 0x0007.
    if (c.bootloader) pad.pad.startInBootloader();
    // The empty string stands for a bare "firmware", which must print the same as "firmware
    // check". The test on its first character below keeps an empty argument out of the command
    // line.
    for (const char* action : {"check", ""}) {
      std::vector<std::string> args = {"firmware"};
      if (*action) args.push_back(action);
      const ran r = runArgs(pad.drivers(), args);
      EXPECT_TRUE(r.ok) << r.err;
      const std::string want =
          card(c.version, c.bootloader ? "SayoDevice (8089:0007)" : "SayoDevice 2x3P (8089:000c)") +
          "  Status     " + c.status + "\n";
      EXPECT_EQ(std::string(kHeader) + want, r.out);
      EXPECT_EQ("", r.err);
    }
    EXPECT_EQ(0, pad.flashes);
    // A check asks for the manifest but never for the image.
    EXPECT_TRUE(pad.net.imagePaths.empty());
    // A bootloader's product id names its application family's folder.
    EXPECT_EQ(c.bootloader ? 0x0007 : 0x000C, pad.net.manifestPIDs.at(0));
  }
}

TEST(SayoFirmwareCheck, StopsBeforeAnyFetchWithoutModelInformation) {
  struct Case {
    const char* name;
    bool layout;
    std::uint16_t model;
  };
  for (const Case& c : {Case{"model code 0", true, 0}}) {
    SCOPED_TRACE(c.name);
    for (const char* action : {"check", "update"}) {
      CannedPad pad;
      // Model code 0 means that the pad gave no usable model, so the run must end before any
      // manifest request. The manifest gets an entry with code 0 below, which a careless lookup
      // would match and offer as version 0xFFFF.
      pad.pad.application().modelCode = c.model;
      // An entry without a model code must never meet a pad that reports 0.
      pad.net.manifest->Data.push_back({"Nameless", 0, 0, 0xFFFF, "any.bin"});
      const ran r = runArgs(pad.drivers(), {"firmware", action});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(kHeader, r.out);
      EXPECT_EQ("Error: device firmware information is unavailable.\n" + std::string(kHint), r.err);
      // Checks the order and not just the message: the error has to come before the download, not
      // after a lookup that failed.
      EXPECT_TRUE(pad.net.manifestPIDs.empty());
      EXPECT_EQ(0, pad.flashes);
    }
  }
}

TEST(SayoFirmwareCheck, FailuresBeforeTheCard) {
  CannedPad locked;
  // Plugged in by hand, before drivers() would do it, so that the pad is there when its node gets
  // locked on the next line.
  locked.plug();
  locked.sys.holdLock("/dev/hidraw1");
  ran r = runArgs(locked.drivers(), {"firmware", "update"});
  EXPECT_FALSE(r.ok);
  // The probe had read the report descriptor before it asked for the lock.
  EXPECT_EQ(std::string(kHeader) +
                "[1] SayoDevice 2x3P (8089:000c)\n  USB path   1-2\n  Status     refused\n"
                "  Descriptor bytes\n             29\n  Descriptor hex\n"
                "             0611ff0902a10185210901150026ff007508953f81020901953f9102c0\n",
            r.out);
  EXPECT_EQ(
      "Error: another tessapad run or another program is using this pad (lock hidraw node: resource temporarily "
      "unavailable); try again when it has finished.\n" +
          std::string(kHint),
      r.err);
  // A pad that another program holds costs no download: the refusal ends the run first.
  EXPECT_TRUE(locked.net.manifestPIDs.empty());

  CannedPad pad;
  // Removes the entry for 0x0103 and leaves "Other pad", so the manifest arrives intact and it is
  // the lookup that fails.
  pad.net.manifest->Data.erase(pad.net.manifest->Data.begin() + 1);
  r = runArgs(pad.drivers(), {"firmware", "update"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kHeader, r.out);
  EXPECT_EQ("Error: model code 0x0103 not found in vendor firmware manifest for SayoDevice 2x3P (8089:000c).\n" +
                std::string(kHint),
            r.err);

  CannedPad offline;
  // The download's error text reaches the user unchanged, between "Error: " and a closing full
  // stop.
  offline.net.manifest = base::Error("fetch firmware manifest: HTTP 404 from https://fw.example/12/config.json");
  r = runArgs(offline.drivers(), {"firmware"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kHeader, r.out);
  EXPECT_EQ("Error: fetch firmware manifest: HTTP 404 from https://fw.example/12/config.json.\n" + std::string(kHint),
            r.err);

  // The image is checked before the card: nothing but the header is shown.
  CannedPad shortImage;
  // 48 bytes arrive without a download error, so it is the length check on the image that has to
  // refuse them.
  shortImage.net.image = imageOf(48);
  r = runArgs(shortImage.drivers(), {"firmware", "update"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kHeader, r.out);
  EXPECT_EQ("Error: invalid SayoDevice firmware binary length 48.\n" + std::string(kHint), r.err);
  EXPECT_EQ(0, shortImage.flashes);

  // A release that cannot go onto this pad is not even downloaded, and a
  // dry run refuses it as the update does.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"firmware", "update"},
                                               std::vector<std::string>{"firmware", "update", "--dry-run"}}) {
    CannedPad noROMSize;
    // Entry 1 is the one for kModel. A size of 0 must be refused as missing and not taken as a
    // limit, and before the image is requested, which the empty imagePaths below shows.
    noROMSize.net.manifest->Data[1].ROMSize = 0;
    r = runArgs(noROMSize.drivers(), args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(kHeader, r.out);
    EXPECT_EQ("Error: firmware manifest entry for model code 0x0103 gives no rom_size.\n" + std::string(kHint), r.err);
    EXPECT_TRUE(noROMSize.net.imagePaths.empty());
    EXPECT_EQ(0, noROMSize.flashes);
  }
}

const std::string kChanges = "Changes:\n  firmware: 519 (0x0207) -> 520 (0x0208) (SayoDevice 2x3P)\n";
// 256 is the size of the canned image and also the total that the scripted flash reports, so the
// same text fits both rigs. A change to one of the two needs the other changed with it.
const std::string kBar = "  Flashing   [####################] 100% (256/256 B)\n";
const std::string kWaiting = "Waiting for the device to restart...\n";

// Walks through the ways an update can end once the image is downloaded and the layout saved. The
// text up to the saved line is the same for each row, so a row lists only what follows it.
TEST(SayoFirmwareUpdate, OutcomesAfterTheFlash) {
  struct Case {
    const char* name;
    std::function<void(CannedPad&)> bend;
    std::string out;  // after the card, the changes, the saved line and the bar
    std::string err;  // the error report's first lines; "" for success
  };
  const std::string check = "\"tessapad firmware check --device 1\"";
  const std::string hint = writeBackHint(kCannedFile);
  // The write-back hint stands in the rows where the pad may have lost its settings. It is absent
  // from the confirmed row, which compares and finds them intact, and from the failure before any
  // write, where nothing was touched.
  const Case cases[] = {
      {"confirmed", [](CannedPad&) {},
       kWaiting + "Firmware updated: 519 (0x0207) -> 520 (0x0208), confirmed.\n  Restart    2.3s\n" + kHeldWhole, ""},
      {"no restart",
       [](CannedPad& p) {
         // Clears Restarted along with the time set by the rig, so the fields the message needs
         // are filled in again below.
         p.restart = {};
         // 49 ms over the minute still prints as "60.0s", in the output and in the error alike.
         p.restart.Elapsed = 60049ms;
         p.restart.LastSeen = "bootloader mode (8089:0007 \"Bootloader\" devnum 8)";
       },
       kWaiting + "Firmware written and verified. The device did not restart within 60.0s.\n"
                  "  Last seen  bootloader mode (8089:0007 \"Bootloader\" devnum 8)\n"
                  "Unplug and replug the device to start the new firmware.\n"
                  "Then run " + check + ".\n" + hint,
       "firmware restart not confirmed within 60.0s"},
      {"another version",
       [](CannedPad& p) { p.version = pad::VersionReport{kModel, kOldVersion, false}; },
       kWaiting + "Firmware written and verified. The model or version differs.\n"
                  "  Expected   model 0x0103, version 520 (0x0208)\n"
                  "  Reported   model 0x0103, version 519 (0x0207)\n"
                  "Stop. No automatic retry or rollback.\n"
                  "Run " + check + " to check the device.\n" + hint,
       "restarted device reports model 0x0103, version 519 (0x0207), expected model 0x0103, version 520 (0x0208)"},
      {"another model",
       [](CannedPad& p) { p.version = pad::VersionReport{0x0104, kNewVersion, false}; },
       kWaiting + "Firmware written and verified. The model or version differs.\n"
                  "  Expected   model 0x0103, version 520 (0x0208)\n"
                  "  Reported   model 0x0104, version 520 (0x0208)\n"
                  "Stop. No automatic retry or rollback.\n"
                  "Run " + check + " to check the device.\n" + hint,
       "restarted device reports model 0x0104, version 520 (0x0208), expected model 0x0103, version 520 (0x0208)"},
      {"still a bootloader",
       [](CannedPad& p) { p.version = pad::VersionReport{0, 0, true}; },
       kWaiting + "Firmware written and verified. The device is still in bootloader mode.\n"
                  "Unplug and replug the device to start the new firmware.\n"
                  "Then run " + check + ".\n" + hint,
       "device is still in bootloader mode after restart"},
      {"version 0", [](CannedPad& p) { p.version = pad::VersionReport{kModel, 0, false}; },
       kWaiting + "Firmware written and verified. The version query after restart failed.\nRun " + check + ".\n" + hint,
       "query firmware version after restart: the 0x00 info reply reports firmware version 0"},
      {"query failed",
       [](CannedPad& p) { p.version = base::Error("read 0x00 info reply: connection timed out", ETIMEDOUT); },
       kWaiting + "Firmware written and verified. The version query after restart failed.\nRun " + check + ".\n" + hint,
       "query firmware version after restart: read 0x00 info reply: connection timed out"},
      // The pad holds its settings still: there is nothing to write back.
      {"entry failed before any write",
       [](CannedPad& p) { p.flashError = base::Error("lock /dev/hidraw3: resource temporarily unavailable", EAGAIN); },
       "Stopped before firmware update.\nStop. No automatic retry or rollback.\n",
       "lock /dev/hidraw3: resource temporarily unavailable"},
      {"failed after a write",
       [](CannedPad& p) {
         // The flag makes the difference to the row above: with the same kind of error but without
         // it, the command would report that it stopped before the update.
         p.flashOutcome.Changed = true;
         p.flashError = base::Error("bootloader WRITE_DATA failed at offset 0x80 (reply 02 01)");
       },
       "Device state uncertain. Run \"tessapad\" to check USB path 1-2.\n"
       "In bootloader mode, run \"tessapad firmware update --device 1\" to recover.\n"
       "Stop. No automatic retry or rollback.\n" + hint,
       "bootloader WRITE_DATA failed at offset 0x80 (reply 02 01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPad pad;
    // Runs before drivers() plugs the pad in, so a row may change the pad as well as the script.
    c.bend(pad);
    sim::StateFiles files;
    const ran r = runArgs(pad.drivers(), {"firmware", "update"}, &files);
    EXPECT_EQ(c.err.empty(), r.ok);
    // Not on a terminal, the bar is printed once, when it is full.
    const std::string bar = pad.flashError ? "" : kBar;
    EXPECT_EQ(std::string(kHeader) + card(kOldVersion) + kChanges + savedLine(kCannedFile) + bar + c.out, r.out);
    EXPECT_EQ(c.err.empty() ? "" : "Error: " + c.err + ".\n" + std::string(kHint), r.err);
    // Exactly one download in each row: no failure leads to a second attempt.
    EXPECT_EQ(std::vector<std::string>{"fw/2x3p.bin"}, pad.net.imagePaths);
    // The layout as export writes it, whatever came after.
    EXPECT_EQ(files.files.size(), 1u);
    EXPECT_TRUE(files.files[kCannedFile].starts_with("# tessapad layout: SayoDevice 2x3P (8089:000c), USB path 1-2"))
        << files.files[kCannedFile];
    // Only a confirmed update reads the pad again, and finds nothing to write.
    EXPECT_EQ(pad.holds, c.err.empty() ? 1 : 0);
    EXPECT_EQ(pad.applies, 0);
  }
}

// The real fetch operations need the build's firmware base URL before they
// send any request.
// The pad's drivers with other downloads, which must outlive them.
pad::Registry withDownloads(CannedPad& pad, sayo::Downloads& downloads) {
  // Plugs the pad in before the drivers are built, so callers need no plug() of their own.
  pad.plug();
  pad::Registry registry;
  for (std::unique_ptr<pad::Driver>& driver : drivers::Builtin(pad.sys, downloads)) {
    // The real driver is moved into the wrapper first, and the wrapper then takes its slot, so the
    // registry keeps its order and length. Drivers of other families pass through untouched.
    if (driver->Identity().Family == "SayoDevice") driver = std::make_unique<cannedFirmware>(std::move(driver), pad);
    registry.push_back(std::move(driver));
  }
  return registry;
}

TEST(SayoFirmwareUpdate, RealFetchOperationsNeedABaseURL) {
  auto configured = sayo::firmwareBaseURL();
  // With a base URL built in, the calls below would go out to the network, so the test makes sense
  // only in a build without one.
  if (configured) GTEST_SKIP() << "this build has a firmware base URL";
  CannedPad noManifest;
  // The vendor's own downloads, without a base URL to reach them.
  struct vendorManifest final : sayo::Downloads {
    base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t pid) override {
      return sayo::VendorDownloads().Manifest(pid);
    }
    base::Result<base::Bytes> Image(std::uint16_t pid, const std::string& path) override {
      return sayo::VendorDownloads().Image(pid, path);
    }
  };
  vendorManifest manifestOnly;
  ran r = runArgs(withDownloads(noManifest, manifestOnly), {"firmware"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kHeader, r.out);
  EXPECT_TRUE(r.err.starts_with("Error: fetch firmware manifest: this build has no firmware base URL")) << r.err;

  CannedPad noImage;
  // Takes the manifest from the script and only the image from the vendor's downloads. The run
  // thus gets past the manifest, which would otherwise fail first, and shows the error of the
  // image fetch.
  struct vendorImage final : sayo::Downloads {
    explicit vendorImage(CannedNet& net) : net_(net) {}
    base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t pid) override { return net_.Manifest(pid); }
    base::Result<base::Bytes> Image(std::uint16_t pid, const std::string& path) override {
      return sayo::VendorDownloads().Image(pid, path);
    }
    CannedNet& net_;
  };
  // Declared before the registry that uses it is built, as that registry keeps referring to it
  // during the run.
  vendorImage imageOnly{noImage.net};
  r = runArgs(withDownloads(noImage, imageOnly), {"firmware", "update"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kHeader, r.out);
  EXPECT_TRUE(r.err.starts_with("Error: fetch firmware binary: this build has no firmware base URL")) << r.err;
  EXPECT_EQ(0, noImage.flashes);
}

TEST(SayoFirmwareUpdate, AlreadyUpToDateSendsNothing) {
  CannedPad pad;
  // An update at the manifest's version ends as a success after the card, before the change list,
  // the saved layout and the download.
  pad.pad.application().firmwareVersion = kNewVersion;
  const ran r = runArgs(pad.drivers(), {"firmware", "update"});
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(std::string(kHeader) + card(kNewVersion) + "Firmware is already up to date. No firmware write sent.\n",
            r.out);
  EXPECT_EQ(0, pad.flashes);
  EXPECT_TRUE(pad.net.imagePaths.empty());
}

// A pad in its bootloader has no settings to keep, so it needs no place to
// keep them either.
TEST(SayoFirmwareUpdate, BootloaderIsFlashedWhateverItsVersion) {
  CannedPad pad;
  // Version 0 together with bootloader mode: neither may stop the recovery, though a running pad
  // that reports 0 after a restart counts as a failed query.
  pad.pad.application().firmwareVersion = 0;
  pad.pad.startInBootloader();
  sim::StateFiles nowhere;
  // The same error ends the update of a running pad in WhereTheLayoutGoes. Success here therefore
  // shows that the command never asked for a place to save to.
  nowhere.directoryError = base::Error("no state directory here");
  const ran r = runArgs(pad.drivers(), {"firmware", "update"}, &nowhere);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("  firmware: bootloader (0 / 0x0000) -> 520 (0x0208) (SayoDevice 2x3P)\n"
                       "No layout saved: a pad in bootloader mode has no settings to read.\n" + kBar));
  EXPECT_TRUE(r.out.ends_with("Firmware updated: bootloader (0 / 0x0000) -> 520 (0x0208), confirmed.\n"
                              "  Restart    2.3s\n"))
      << r.out;
  EXPECT_EQ(1, pad.flashes);
  EXPECT_EQ(0, nowhere.creates);
  // With no saved layout there is nothing to compare after the restart, so the write-back is not
  // even prepared.
  EXPECT_EQ(0, pad.holds);
}

// On a terminal the bar redraws in place; a failure mid-bar ends its line
// before the outcome lines.
TEST(SayoFirmwareUpdate, FailureEndsAnOpenProgressLine) {
  for (bool failMidway : {true, false}) {
    SCOPED_TRACE(failMidway);
    CannedPad pad;
    pad.flashOutcome.Changed = true;
    pad.flashError = base::Error("bootloader VERIFY failed (reply 02 05)");
    // Replaces the default progress to leave the bar half full or to fill it. The flash fails in
    // both passes, and what differs is whether the bar's line is still open at that moment.
    pad.progress = [&](const pad::Progress& progress) {
      progress(0, 256);
      progress(128, 256);
      if (!failMidway) progress(256, 256);
    };
    sim::StringWriter out;
    // The true makes this output a terminal, which brings the redraws with a carriage return and
    // the wrapping of long lines.
    const human h = humanFor(&out, true, [](const std::string&) { return std::string(); });
    // The command is put together by hand because the test calls runFirmware directly, to pass in
    // its own terminal output. The header printed by runPublic is therefore missing from the
    // expected text.
    publicCommand cmd;
    cmd.command = commandWord::firmware;
    cmd.firmwareAction = "update";
    // The driver that finds the pad, wherever the registry lists it.
    pad::Registry drivers = pad.drivers();
    auto finds = [](pad::Driver& d) {
      auto found = d.Discover();
      return found && found->size() == 1;
    };
    // Asks each driver whether it finds exactly one pad, so the test does not depend on a position
    // in the registry.
    auto it = std::ranges::find_if(drivers, [&](const std::unique_ptr<pad::Driver>& d) { return finds(*d); });
    ASSERT_NE(it, drivers.end());
    pad::Driver& driver = **it;
    pad::Device device = driver.Discover()->front();
    // Discovery is called directly here, so the list number is set by hand. It appears as "[1]" on
    // the card and in "--device 1" in the recovery line.
    device.Number = 1;
    sim::StateFiles files;
    auto result = runFirmware(cmd, h, driver, *driver.Firmware(), device, nullptr, &files);
    ASSERT_FALSE(result);
    // 128 of 256 bytes is 50%, which fills 10 of the 20 cells. Each redraw begins with a carriage
    // return and leaves the line open.
    const std::string bar = "\r  Flashing   [--------------------]   0% (0/256 B)"
                            "\r  Flashing   [##########----------]  50% (128/256 B)";
    // A full bar ends its own line, while one left at 50% needs a newline first. Without it the
    // "Device state uncertain" line would be glued to the bar.
    const std::string end = failMidway ? "\n" : "\r  Flashing   [####################] 100% (256/256 B)\n";
    // At the terminal's width the path takes a line of its own, and the
    // command stays whole.
    EXPECT_EQ(card(kOldVersion) + kChanges + "Layout saved to\n" + kCannedFile + ".\n" + bar + end +
                  "Device state uncertain. Run \"tessapad\" to check USB path 1-2.\n"
                  "In bootloader mode, run \"tessapad firmware update --device 1\" to recover.\n"
                  "Stop. No automatic retry or rollback.\n"
                  "To write back the layout from before the update, run\n"
                  "\"tessapad apply --device 1-2 " + kCannedFile + "\".\n",
              out.str());
  }
}

// One decimal is shown: 2345 ms gives "2.3s", and 60049 ms stays at "60.0s".
TEST(SayoFirmware, FormatsSeconds) {
  EXPECT_EQ("0.0s", formatSeconds(0ns));
  EXPECT_EQ("2.3s", formatSeconds(2345ms));
  EXPECT_EQ("60.0s", formatSeconds(60049ms));
  EXPECT_EQ("30.0s", formatSeconds(30s));
}

// Totals near the top of the 64-bit range, where a plain done * 100 would overflow and give a
// nonsense percentage.
TEST(SayoFirmware, ProgressBarHoldsForHugeTotals) {
  sim::StringWriter out;
  const human h = humanFor(&out, false, [](const std::string&) { return std::string(); });
  h.progress("Flashing", LLONG_MAX / 2, LLONG_MAX);
  h.progress("Flashing", LLONG_MAX, LLONG_MAX);
  // A late report below the total, after the bar was already printed full. Away from a terminal it
  // must add nothing, so the expected output is a single line.
  h.progress("Flashing", LLONG_MAX - 1, LLONG_MAX);
  EXPECT_EQ("  Flashing   [####################] 100% (9223372036854775807/9223372036854775807 B)\n", out.str());
  sim::StringWriter tty;
  const human t = humanFor(&tty, true, [](const std::string&) { return std::string(); });
  t.progress("Flashing", LLONG_MAX / 2, LLONG_MAX);
  t.progress("Flashing", LLONG_MAX - 1, LLONG_MAX);
  // LLONG_MAX / 2 rounds down to just under half, so the bar shows 49% and 9 cells, not 50% and
  // 10. One byte short of the total gives 99% and 19 cells: percentage and cells are cut off and
  // never rounded up, so a full bar means every byte.
  EXPECT_EQ("\r  Flashing   [#########-----------]  49% (4611686018427387903/9223372036854775807 B)"
            "\r  Flashing   [###################-]  99% (9223372036854775806/9223372036854775807 B)",
            tty.str());
}

// A pad that really goes through its bootloader: the command's own
// operations over the simulated USB system, with a virtual clock.
struct SimulatedPad {
  // The system and the pad come before the simulator that is built on both, so members are
  // destroyed in the reverse order and the simulator goes first.
  sim::FakeUsbSystem sys;
  sim::SayoFirmwarePad pad;
  std::unique_ptr<sim::FirmwareSim> firmware;
  CannedNet net;
  // Shared by all runs of this rig, so a test can export, update and then look at the file that
  // the update saved.
  sim::StateFiles files;

  explicit SimulatedPad(sim::SayoPad::Mode mode = sim::SayoPad::Mode::V2, std::uint16_t pid = 0x000C)
      : pad(mode, pid, 0x0007) {
    pad.application().modelCode = kModel;
    pad.application().firmwareVersion = kOldVersion;
    // The version the pad reports once it has been flashed. It has to match the manifest's, or the
    // update would end with "The model or version differs."
    pad.newVersion = kNewVersion;
    firmware = std::make_unique<sim::FirmwareSim>(sys, pad);
    firmware->plug();
  }
  // The drivers get the firmware simulator as their USB system, and nothing is wrapped: flash,
  // restart and version query are the real ones. The rig's names are left as the simulator sets
  // them, which is why its card headings read "SayoDevice" without a model.
  pad::Registry drivers() { return drivers::Builtin(*firmware, net); }

  ran run(std::vector<std::string> args) { return runArgs(drivers(), std::move(args), &files); }

  // Counts the reports sent to the bootloader whose byte at index 1 is the given opcode. The size
  // check keeps a report of fewer than two bytes from being read past its end.
  int reportsWith(std::uint8_t opcode) const {
    return static_cast<int>(std::count_if(pad.bootReports().begin(), pad.bootReports().end(),
                                          [&](const base::Bytes& r) { return r.size() > 1 && r[1] == opcode; }));
  }
};

constexpr std::uint8_t kOpEraseFlash = 4;
constexpr std::uint8_t kOpWriteData = 2;
constexpr std::uint8_t kOpVerify = 5;
constexpr std::uint8_t kOpExecuteApp = 3;

// The name is made of the pad's name, its ids, its USB path and a UTC time stamp. The stamp is the
// same in each test, so it comes from the rig and not from the wall clock.
const std::string kSimulatedFile = "/state/tessapad/SayoDevice-8089-000c_1-2_20250304T050607Z.txt";

TEST(SayoFirmwareUpdate, FlashesASimulatedPadAndConfirmsIt) {
  SimulatedPad sim;
  // Exported before the update, to have the text that the saved layout must equal byte for byte.
  const ran exported = sim.run({"export"});
  const ran r = sim.run({"firmware", "update"});
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ("", r.err);
  // The pad stays off the bus for 300 ms of the simulation's clock.
  EXPECT_EQ(std::string(kHeader) + card(kOldVersion, "SayoDevice (8089:000c)") + kChanges +
                savedLine(kSimulatedFile) + kBar + kWaiting +
                "Firmware updated: 519 (0x0207) -> 520 (0x0208), confirmed.\n  Restart    0.3s\n" + kHeldWhole,
            r.out);
  EXPECT_EQ(sim.files.files.at(kSimulatedFile), exported.out);
  // Compares what the pad holds after the flash with what was downloaded, so a chunk that is
  // missing or out of place fails here even if the command reported success.
  EXPECT_EQ(*sim.net.image, sim.pad.image());
  EXPECT_TRUE(sim.pad.verified());
  EXPECT_EQ(1, sim.reportsWith(kOpExecuteApp));
}

TEST(SayoFirmwareUpdate, SimulatedFailuresStopWhereTheyHappen) {
  struct Case {
    const char* name;
    std::function<void(sim::SayoFirmwarePad&)> bend;
    std::string error;
    // A -1 stands for "at least one". The number of WRITE_DATA reports before the failure depends
    // on how the image is cut into chunks, and the test does not fix that.
    std::vector<int> counts;  // ERASE_FLASH, WRITE_DATA, VERIFY, EXECUTE_APP reports sent
  };
  const std::string uncertain =
      "Device state uncertain. Run \"tessapad\" to check USB path 1-2.\n"
      "In bootloader mode, run \"tessapad firmware update --device 1\" to recover.\n"
      "Stop. No automatic retry or rollback.\n";
  // In the first row no erase, write, verify or start report goes out, yet the state is still
  // called uncertain, because the pad had already left its application for the bootloader. In the
  // second the write fails at 0x40, so neither VERIFY nor EXECUTE_APP may follow.
  const Case cases[] = {
      {"another model in the bootloader", [](sim::SayoFirmwarePad& p) { p.bootModelCode = 0x0104; },
       "bootloader model_code 0x0104 does not match expected 0x0103", {0, 0, 0, 0}},
      {"a failing WRITE_DATA",
       [](sim::SayoFirmwarePad& p) { p.fault(sim::BootStep::WriteData, sim::StepFault::Status, 0x40); },
       "bootloader WRITE_DATA failed at offset 0x40", {0, -1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPad sim;
    c.bend(sim.pad);
    const ran r = sim.run({"firmware", "update"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(std::string(kHeader) + card(kOldVersion, "SayoDevice (8089:000c)") + kChanges +
                  savedLine(kSimulatedFile) + uncertain + writeBackHint(kSimulatedFile),
              r.out);
    // Only the start of the message is compared; details after it, such as the reply's bytes, are
    // left open.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    EXPECT_EQ(c.counts[0], sim.reportsWith(kOpEraseFlash));
    if (c.counts[1] >= 0) {
      EXPECT_EQ(c.counts[1], sim.reportsWith(kOpWriteData));
    } else {
      EXPECT_GE(sim.reportsWith(kOpWriteData), 1);
    }
    EXPECT_EQ(c.counts[2], sim.reportsWith(kOpVerify));
    EXPECT_EQ(c.counts[3], sim.reportsWith(kOpExecuteApp));
    EXPECT_FALSE(sim.pad.verified());
  }
}

// The pipe closed while the bar ran and the flash failed too: the report
// names both, the flash's first, and since nobody reads the lines, where
// the layout from before the update is.
TEST(SayoFirmwareUpdate, AFailingOutputAndAFailingFlashAreBothReported) {
  CannedPad pad;
  pad.flashOutcome.Changed = true;
  pad.flashError = base::Error("bootloader VERIFY failed (reply 02 05)");
  const std::string before = std::string(kHeader) + card(kOldVersion) + kChanges + savedLine(kCannedFile);
  // Takes exactly the bytes up to the saved line and then fails with a broken pipe, so the first
  // text lost is the progress bar.
  sim::FailingWriter out(base::Error::FromErrno("write", "stdout", EPIPE), before.size());
  sim::StringWriter err;
  sim::StateFiles files;
  auto result = runPublic({"firmware", "update"}, Streams{-1, &out, &err}, pad.drivers(), {}, &files);
  ASSERT_FALSE(result);
  // One error of three lines: the flash's failure, then the output's, then where the layout is.
  // The last is needed because the hint that normally gives the path went to the closed pipe.
  EXPECT_EQ(result.error().Text(), "bootloader VERIFY failed (reply 02 05)\nwrite stdout: broken pipe\n"
                                   "the layout from before the update is in " + kCannedFile +
                                       "; \"tessapad apply --device 1-2 " + kCannedFile + "\" writes it back");
  EXPECT_EQ(out.str(), before);
  EXPECT_EQ(pad.flashes, 1);
}

// The output gone once the change list is out: the flash runs, as the pad
// was to be flashed, and the error says where the layout is, since nobody
// read the line that said so.
TEST(SayoFirmwareUpdate, AnOutputGoneAfterTheChangeListLeavesTheFlashToRun) {
  SimulatedPad sim;
  // Ends before the saved line, unlike the test above, so the message naming the file is itself
  // the first thing lost.
  const std::string before =
      std::string(kHeader) + card(kOldVersion, "SayoDevice (8089:000c)") + kChanges;
  sim::FailingWriter out(base::Error::FromErrno("write", "stdout", EPIPE), before.size());
  sim::StringWriter err;
  auto result =
      runPublic({"firmware", "update"}, Streams{-1, &out, &err}, sim.drivers(), {}, &sim.files);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "write stdout: broken pipe\nthe layout from before the update is in " +
                                       kSimulatedFile + "; \"tessapad apply --device 1-2 " + kSimulatedFile +
                                       "\" writes it back");
  EXPECT_EQ(out.str(), before);
  // The pad went through to a verified image although nothing could be printed any more: a closed
  // output does not break off a flash that was already announced.
  EXPECT_TRUE(sim.pad.verified());
  EXPECT_EQ(sim.files.files.size(), 1u);
}

struct generation {
  const char* name;
  sim::SayoPad::Mode mode;
  std::uint16_t pid;
};
// Both protocol generations run through the restore tests. Their product ids differ, and with them
// the card heading and the name of the saved file.
const generation kGenerations[] = {{"second generation", sim::SayoPad::Mode::V2, 0x000C},
                                   {"first generation", sim::SayoPad::Mode::V1, 0x0003}};

// For 0x000c this gives the same path as kSimulatedFile; the first generation's ends up under
// 0003.
std::string fileOf(const generation& g) {
  return fmt::format("/state/tessapad/SayoDevice-8089-{:04x}_1-2_20250304T050607Z.txt", g.pid);
}

// New firmware that resets every setting: the layout saved before the flash
// is written back in one write and read back, and the pad then exports
// what it exported before.
TEST(SayoFirmwareRestore, SettingsTheFlashResetsAreWrittenBackAndReadBack) {
  for (const generation& g : kGenerations) {
    SCOPED_TRACE(g.name);
    SimulatedPad sim(g.mode, g.pid);
    sim::bindSample(sim.pad.application());
    // Makes the new firmware start with its settings reset, so the comparison after the restart
    // has something to write back. Without it the run would end with "No changes needed."
    sim.pad.resetsSettings = true;
    const std::string before = sim::settingsText(sim.pad.application());
    const ran exported = sim.run({"export"});
    const ran r = sim.run({"firmware", "update"});
    EXPECT_TRUE(r.ok) << r.err;
    const std::string name = fmt::format("SayoDevice (8089:{:04x})", g.pid);
    EXPECT_EQ(std::string(kHeader) + card(kOldVersion, name) + kChanges + savedLine(fileOf(g)) + kBar + kWaiting +
                  "Firmware updated: 519 (0x0207) -> 520 (0x0208), confirmed.\n  Restart    0.3s\n"
                  "Writing back the layout from before the update...\n"
                  "Changes:\n"
                  "  key1: none -> ctrl+shift+a\n"
                  "  key2: none -> media playpause (0x00cd)\n"
                  "  key5: none -> ctrl+c\n"
                  "  key1 (layer 3): none -> b\n"
                  "  lighting: static -> breathe\n"
                  "  colour: #404040 -> #102030\n"
                  "Settings saved to SayoDevice.\n",
              r.out);
    EXPECT_EQ(sim.files.files.at(fileOf(g)), exported.out);
    // Looks at the pad's own state, independent of what the command claims to have read back.
    EXPECT_EQ(sim::settingsText(sim.pad.application()), before);
    // What the pad holds now exports as the saved file, but for the version
    // its heading names.
    std::string want = exported.out;
    const std::string oldVersion = "firmware 519 (0x0207)";
    // The heading is the one place where the two exports may differ. If the old version were not
    // found there, replace would throw and the test would fail instead of comparing the wrong
    // text.
    want.replace(want.find(oldVersion), oldVersion.size(), "firmware 520 (0x0208)");
    EXPECT_EQ(sim.run({"export"}).out, want);
  }
}

// A write-back that the new firmware refuses, or that fails, ends with the
// file and the command that writes it back; a refusal sends nothing.
TEST(SayoFirmwareRestore, AWriteBackThatCannotEndNamesTheFileAndTheApplyCommand) {
  struct Case {
    const char* name;
    std::function<void(sim::SayoFirmwarePad&)> bend;
    std::string lines;  // after the write-back's first line, before the hint
    std::string error;  // after "Error: write back the layout from before the update: "
    bool sent;          // a write reached the pad after the restart
  };
  // The rows stop at three points. The first is refused by the check against the new firmware, so
  // no write is sent; the second writes, but reads back other values; the third gets no answer to
  // a write. Its error is left empty, so there only the common prefix is compared.
  const Case cases[] = {
      {"the new firmware has no knob",
       [](sim::SayoFirmwarePad& p) { sim::bindSample(p.application(), true); },
       "The new firmware refuses part of the layout from before the update. No settings write sent.\n",
       "{file}:5: SayoDevice (8089:{pid}) has 0 knobs; knob1-left is not available\n{file}:6: ", false},
      {"the new firmware forgets what it is sent",
       [](sim::SayoFirmwarePad& p) {
         sim::bindSample(p.application());
         // Writes are taken but not kept, so only the read-back can reveal that the layout did not
         // arrive.
         p.application().forgetsWrites = true;
       },
       "Changes:\n", "the pad reads back other settings than were written; no retry or rollback", true},
      {"a key record write is never answered",
       [](sim::SayoFirmwarePad& p) {
         sim::bindSample(p.application());
         p.application().faults.push_back(sim::sayoFault(sim::SayoRequest::KeyWrite, -1, sim::SayoFaultKind::Ignore));
       },
       "Changes:\n", "", true},
  };
  for (const generation& g : kGenerations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g.name) + ", " + c.name);
      SimulatedPad sim(g.mode, g.pid);
      c.bend(sim.pad);
      sim.pad.resetsSettings = true;
      // Marks how many requests the pad had seen before the update. The check below counts the
      // settings writes after this point and no earlier ones.
      const std::size_t asked = sim.pad.application().requests().size();
      const ran r = sim.run({"firmware", "update"});
      EXPECT_FALSE(r.ok);
      const std::string from = "Writing back the layout from before the update...\n";
      const std::size_t at = r.out.find(from);
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string tail = r.out.substr(at + from.size());
      EXPECT_TRUE(tail.starts_with(c.lines)) << tail;
      EXPECT_TRUE(tail.ends_with(writeBackHint(fileOf(g)))) << tail;
      std::string error = c.error;
      // Fills in the file name and product id of the current generation, so one table serves both.
      // The inner loop repeats until the placeholder is gone, as {file} occurs twice in the first
      // row.
      for (auto [key, value] : {std::pair<std::string, std::string>{"{file}", fileOf(g)},
                                {"{pid}", fmt::format("{:04x}", g.pid)}}) {
        for (auto pos = error.find(key); pos != std::string::npos; pos = error.find(key)) {
          error.replace(pos, key.size(), value);
        }
      }
      EXPECT_TRUE(r.err.starts_with("Error: write back the layout from before the update: " + error)) << r.err;
      EXPECT_EQ(sim::writesSince(sim.pad.application(), asked) > 0, c.sent);
      // The saved file survives a failed write-back, since the command in the hint depends on it.
      EXPECT_EQ(sim.files.files.count(fileOf(g)), 1u);
    }
  }
}

// --no-restore flashes and keeps the file: the pad stays as the new
// firmware left it, and the command on the last line writes it back.
TEST(SayoFirmwareRestore, NoRestoreLeavesThePadResetAndTheFileInPlace) {
  SimulatedPad sim;
  sim::bindSample(sim.pad.application());
  sim.pad.resetsSettings = true;
  const std::string before = sim::settingsText(sim.pad.application());
  const ran r = sim.run({"firmware", "update", "--no-restore"});
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.out.ends_with("Firmware updated: 519 (0x0207) -> 520 (0x0208), confirmed.\n  Restart    0.3s\n"
                              "Layout not written back (--no-restore).\n" +
                              writeBackHint(kSimulatedFile)))
      << r.out;
  EXPECT_NE(sim::settingsText(sim.pad.application()), before);
  // A fresh pad of the same kind, never bound to anything. Equal settings show that --no-restore
  // left the pad fully reset, not just different from before.
  sim::SayoPad plain(sim::SayoPad::Mode::V2, 0x000C);
  EXPECT_EQ(sim::settingsText(sim.pad.application()), sim::settingsText(plain));

  // The command as the last line gives it, with the file where a test may
  // write one.
  const LayoutFile saved(sim.files.files.at(kSimulatedFile));
  const ran applied = sim.run({"apply", "--device", "1-2", saved.path});
  EXPECT_TRUE(applied.ok) << applied.err;
  EXPECT_TRUE(applied.out.ends_with("Settings saved to SayoDevice.\n")) << applied.out;
  // Closes the circle: the file saved by the update, applied by hand, brings back the settings the
  // pad had before the flash.
  EXPECT_EQ(sim::settingsText(sim.pad.application()), before);
}

// The layout needs a place before anything is fetched; a dry run runs that
// check, saves nothing and says where the layout would go.
TEST(SayoFirmwareRestore, WhereTheLayoutGoes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(CannedPad&, sim::StateFiles&)> bend;
    std::string out;    // after the header; "" for none
    std::string error;  // "" for success
    int flashes;
  };
  // Card and change list, the output common to the rows that get that far. The row with the odd
  // product name replaces its first line, the heading.
  const std::string shown = card(kOldVersion) + kChanges;
  // A taken name is not overwritten: the file gets "-2" before its ending. The odd product name
  // must not lead out of the directory: "../..", the escape byte and "[" are dropped from the
  // front, "31m" stays, and the space and slash become dashes, giving "31m-Pad-2". On the card the
  // escape byte is printed as the text \x1b.
  const Case cases[] = {
      {"no directory", {"firmware", "update"},
       [](CannedPad&, sim::StateFiles& f) {
         f.directoryError = base::Error("neither XDG_STATE_HOME nor HOME is an absolute path");
       },
       "", "save the pad's layout before the update: neither XDG_STATE_HOME nor HOME is an absolute path", 0},
      {"no directory, dry run", {"firmware", "update", "--dry-run"},
       [](CannedPad&, sim::StateFiles& f) { f.directoryError = base::Error("no directory"); }, "",
       "save the pad's layout before the update: no directory", 0},
      {"a file that cannot be made", {"firmware", "update"},
       [](CannedPad&, sim::StateFiles& f) {
         f.createError = base::Error::FromErrno("create", "/state/tessapad/x.txt", EACCES);
       },
       "", "save the pad's layout before the update: create /state/tessapad/x.txt: permission denied", 0},
      {"a name taken within the same second", {"firmware", "update"},
       [](CannedPad&, sim::StateFiles& f) { f.files[kCannedFile] = "an earlier update's"; },
       shown + savedLine("/state/tessapad/SayoDevice-2x3P-8089-000c_1-2_20250304T050607Z-2.txt"), "", 1},
      {"a product name that is no file name", {"firmware", "update"},
       [](CannedPad& p, sim::StateFiles&) { p.pad.application().productName = "../..\x1b[31m Pad/2"; },
       "[1] ../..\\x1b[31m Pad/2 (8089:000c)\n" + shown.substr(shown.find('\n') + 1) +
           savedLine("/state/tessapad/31m-Pad-2-8089-000c_1-2_20250304T050607Z.txt"),
       "", 1},
      {"dry run", {"firmware", "update", "--dry-run"}, [](CannedPad&, sim::StateFiles&) {},
       shown + "The layout would be saved in /state/tessapad and written back after the restart where the new "
               "firmware changed it.\nDry run: nothing written.\n",
       "", 0},
      {"dry run without the write-back", {"firmware", "update", "--dry-run", "--no-restore"},
       [](CannedPad&, sim::StateFiles&) {},
       shown + "The layout would be saved in /state/tessapad.\nDry run: nothing written.\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPad pad;
    sim::StateFiles files;
    c.bend(pad, files);
    // Counted after the row's change, because one row puts an earlier file in place and that one
    // must not count as saved by this run.
    const std::size_t had = files.files.size();
    const ran r = runArgs(pad.drivers(), c.args, &files);
    EXPECT_EQ(r.ok, c.error.empty()) << r.err;
    EXPECT_TRUE(r.out.starts_with(std::string(kHeader) + c.out)) << r.out;
    // An empty expectation would match any output in the check above, so here the header must be
    // all there is.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, kHeader);
    }
    EXPECT_EQ(r.err, c.error.empty() ? "" : "Error: " + c.error + ".\n" + std::string(kHint));
    EXPECT_EQ(pad.flashes, c.flashes);
    // One file per flash and none otherwise: dry runs and refused updates leave the directory as
    // it was.
    EXPECT_EQ(files.files.size(), had + static_cast<std::size_t>(c.flashes));
    // Where no file was saved nothing is fetched either, the dry run aside.
    if (c.error.starts_with("save the pad's layout before the update: n")) {
      // The "n" that ends the prefix picks the rows without a directory, "neither ..." and "no
      // directory". The row whose file cannot be created begins with "create" and is not checked
      // here.
      EXPECT_TRUE(pad.net.imagePaths.empty());
    }
  }
}

// With --json the firmware command writes its facts and the state the pad
// was left in as one document, and nothing of its progress.
TEST(SayoFirmwareJson, CheckAndUpdateAsOneDocument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(CannedPad&)> bend;
    std::string status;   // firmware.status; "" for none
    std::string outcome;  // "" for a check
    int rows;
  };
  const Case cases[] = {
      {"check, update available", {"firmware", "check"}, [](CannedPad&) {}, "update-available", "", 0},
      {"check, up to date", {"firmware"}, [](CannedPad& p) { p.pad.application().firmwareVersion = kNewVersion; },
       "up-to-date", "", 0},
      {"updated and confirmed", {"firmware", "update"}, [](CannedPad&) {}, "", "confirmed", 1},
      {"already up to date", {"firmware", "update"},
       [](CannedPad& p) { p.pad.application().firmwareVersion = kNewVersion; },
       "", "untouched", 0},
      {"failed before any write", {"firmware", "update"},
       [](CannedPad& p) { p.flashError = base::Error("lock /dev/hidraw3: resource temporarily unavailable"); }, "",
       "untouched", 1},
      {"failed after a write", {"firmware", "update"},
       [](CannedPad& p) {
         p.flashOutcome.Changed = true;
         p.flashError = base::Error("bootloader WRITE_DATA failed at offset 0x80 (reply 02 01)");
       },
       "", "uncertain", 1},
      {"written, no restart", {"firmware", "update"}, [](CannedPad& p) { p.restart = {}; }, "", "uncertain", 1},
  };
  // Collects the field paths of all documents written in this test, for the comparison with the
  // documentation at the end.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedPad pad;
    c.bend(pad);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ran r = runArgs(pad.drivers(), args);
    std::string name = std::string("firmware-") + c.name;
    // Turns the row's name into the golden document's: "check, update available" becomes
    // "firmware-check--update-available", with two dashes for the comma and the space. Renaming a
    // row therefore means renaming its golden document.
    std::replace_if(name.begin(), name.end(), [](char ch) { return ch == ' ' || ch == ','; }, '-');
    expectGoldenDocument(name, r.out);
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // No document may hold a field that the documentation does not list. The last line of the test
    // checks the other direction.
    EXPECT_EQ(listed(undocumented(doc)), "");
    const std::set<std::string> paths = pathsOf(doc);
    seen.insert(paths.begin(), paths.end());
    EXPECT_EQ(doc.at("firmware").at("model"), "SayoDevice 2x3P");
    EXPECT_EQ(doc.at("firmware").at("model_code"), kModel);
    EXPECT_EQ(doc.at("firmware").at("latest"), kNewVersion);
    EXPECT_EQ(doc.at("firmware").contains("status"), !c.status.empty());
    if (!c.status.empty()) {
      EXPECT_EQ(doc.at("firmware").at("status"), c.status);
    }
    EXPECT_EQ(doc.at("outcome"), c.outcome.empty() ? "untouched" : c.outcome);
    // The planned change is listed even when the flash failed before any write; the outcome, not
    // the number of rows, tells whether the pad was touched.
    EXPECT_EQ(doc.at("changes").size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(doc.at("error").is_null(), r.ok);
    // A file only where a flash was tried; a write-back only after one that
    // ended confirmed, which found the pad holding the layout whole.
    const bool update = c.args.size() > 1 && c.args[1] == "update";
    EXPECT_EQ(doc.at("firmware").contains("layout_file"), update);
    if (update) {
      // An update that finds nothing to do still writes the key, but as null, so a reader can rely
      // on it being there for any update.
      EXPECT_EQ(doc.at("firmware").at("layout_file"), c.rows ? nlohmann::json(kCannedFile) : nlohmann::json());
      // A confirmed update that found the settings intact reports an empty change list with
      // "untouched". Where no write-back was tried the value is null, which keeps the two cases
      // apart.
      const nlohmann::json restore =
          c.outcome == "confirmed" ? nlohmann::json{{"changes", nlohmann::json::array()}, {"outcome", "untouched"}}
                                   : nlohmann::json();
      EXPECT_EQ(doc.at("firmware").at("restore"), restore);
    }
  }

  // Settings the flash reset, written back: the write-back's rows and what
  // it left the pad in, beside the firmware's own.
  SimulatedPad sim;
  sim::bindSample(sim.pad.application());
  sim.pad.resetsSettings = true;
  const ran r = sim.run({"firmware", "update", "--json"});
  EXPECT_TRUE(r.ok) << r.err;
  expectGoldenDocument("firmware-written-back", r.out);
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(listed(undocumented(doc)), "");
  const std::set<std::string> paths = pathsOf(doc);
  seen.insert(paths.begin(), paths.end());
  EXPECT_EQ(doc.at("outcome"), "confirmed");
  EXPECT_EQ(doc.at("firmware").at("layout_file"), kSimulatedFile);
  const nlohmann::json& restore = doc.at("firmware").at("restore");
  EXPECT_EQ(restore.at("outcome"), "confirmed");
  // Stops the test here on a different count, since the next check reads the first row. The six
  // rows are the changes that the restore test above lists in text.
  ASSERT_EQ(restore.at("changes").size(), 6u);
  EXPECT_EQ(restore.at("changes").at(0),
            (nlohmann::json{{"setting", "key1"}, {"before", "none"}, {"after", "ctrl+shift+a"}}));

  // Each documented field must have turned up in at least one document above. Removing a case can
  // fail here, and so can documenting a new field without a case that produces it.
  for (const std::string& path : documentedPaths("firmware")) EXPECT_TRUE(seen.contains(path)) << path;
}

}  // namespace
}  // namespace cli

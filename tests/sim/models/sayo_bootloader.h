// A SayoDevice pad whose firmware can be replaced, at USB level. In
// application mode it is a sim::SayoPad of either protocol generation (the
// application() member, with all its records and fault knobs) that also
// takes the entry packets; it then drops off the bus and comes back as its
// bootloader: one vendor HID interface (report ID 0x02, 64 bytes each way)
// speaking the bootloader protocol. The bootloader keeps the image it
// receives, checks it against what VERIFY asks, and on EXECUTE_APP drops off
// the bus again to come back as the application with the new version.
//
//   sim::SayoFirmwarePad pad(sim::SayoPad::Mode::V2, 0x000C, 0x0007);
//   pad.application().firmwareVersion = 3;
//   pad.newVersion = 4;
//   pad.fault(sim::BootStep::WriteData, sim::StepFault::Status, 0x40);
//
// Every time the pad leaves the bus, takeRestart() gives true once; the
// adapter (in-process or the real-kernel rig) unplugs it then and, unless
// gone(), plugs it in again: it enumerates as whatever it now is.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/models/ch57_descriptors.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/usb_model.h"

namespace sim {

// How the bootloader frames its packets, as the product's manifest says.
struct SayoBootFraming {
  bool addr16 = false;        // addr_len 2
  bool bigEndian = false;     // addr_byte_order_be
  bool encrypt = false;       // encrypt_flag 1
  bool checksum = true;       // hid_checksum absent or not 0
  bool statusInByte2 = false; // hid_err_for_size
  bool eraseFirst = false;    // erase_flash: writes need an erase first
  std::uint8_t verifyOpcode = 0x05;
};

enum class BootStep { GetBootVersion, CheckFW, EraseFlash, WriteData, Verify };

// How a step's reply goes wrong.
enum class StepFault {
  None,
  Silent,    // no reply at all
  Status,    // a failing status (GET_BOOT_VERSION: byte 1 is not 2)
  ReportID,  // 64 bytes with report ID 0x21
  Short,     // 10 bytes
};

// Where the pad goes after the entry packets.
enum class AfterEntry {
  Bootloader,        // re-enumerates as its bootloader
  StayApplication,   // ignores them: same device, same device number
  ApplicationAgain,  // re-enumerates at once, but as the application
  Gone,              // drops off the bus and never comes back
};

// Where the pad goes after EXECUTE_APP.
enum class AfterExecute {
  Application,  // the new firmware when VERIFY passed, else the bootloader
  Bootloader,   // re-enumerates as its bootloader again
  Stay,         // ignores it and stays on the bus as it is
  Gone,
};

class SayoFirmwarePad : public Ch57Pad {
 public:
  // applicationMode: SayoPad::Mode::V2 or V1, the application's protocol.
  SayoFirmwarePad(SayoPad::Mode applicationMode, std::uint16_t applicationPID, std::uint16_t bootloaderPID);

  // The application's in application mode, the bootloader's in bootloader
  // mode.
  Bytes descriptors() const override;
  Bytes reportDescriptor(int interfaceNumber) const override;
  std::optional<std::string_view> product() const override;
  ControlReply control(const SetupPacket& setup, const Bytes& outData) override;
  bool out(std::uint8_t endpoint, const Bytes& data) override;
  std::optional<Bytes> in(std::uint8_t endpoint) override;

  // What an OUT report will do to the pad's presence, decided before the
  // pad takes it (the rig's fault rule asks): nothing, a restart, or gone.
  enum class Effect { None, Restart, Gone };
  Effect effectOf(std::uint8_t endpoint, const Bytes& data) const;
  // True once after the pad left the bus.
  bool takeRestart();
  bool gone() const { return gone_; }
  bool inBootloader() const { return bootloader_; }

  // The application: its model code and firmware version are what the
  // info query and the bootloader's CHECK_FW report.
  SayoPad& application() { return application_; }
  std::uint16_t bootloaderPID;
  std::string bootloaderName = "Bootloader";
  // A model code the bootloader's CHECK_FW reports instead.
  std::optional<std::uint16_t> bootModelCode;
  // The version the application reports once a verified image is started.
  std::uint16_t newVersion = 0;
  // A verified image, once started, leaves every key record unbound and the
  // lighting at its default, as firmware that resets the settings does.
  bool resetsSettings = false;

  // Bootloader behaviour.
  SayoBootFraming framing;
  AfterEntry afterEntry = AfterEntry::Bootloader;
  AfterExecute afterExecute = AfterExecute::Application;
  // Entry packets taken before the pad leaves (first generation: the second).
  int entryPacketsToRestart;
  void fault(BootStep step, StepFault how, std::uint32_t writeOffset = 0);
  void startInBootloader();

  // What the bootloader received: every report in order, the image as
  // written, whether VERIFY passed, and how often the pad left the bus.
  const std::vector<Bytes>& bootReports() const { return bootReports_; }
  const Bytes& image() const { return image_; }
  bool verified() const { return verified_; }
  bool erased() const { return erased_; }
  // Entry packets taken, all told.
  int entryPackets() const { return entryPackets_; }
  int restarts() const { return restarts_; }

 private:
  bool isEntryPacket(const Bytes& data) const;
  void bootloaderOut(const Bytes& data);
  // A bootloader reply; a step's fault, when one is set, bends it.
  void reply(std::optional<BootStep> step, std::uint8_t status, Bytes body = {}, std::uint32_t offset = 0);
  void leave(bool toBootloader);
  std::optional<StepFault> faultAt(BootStep step, std::uint32_t offset) const;
  std::optional<std::uint32_t> field32(const Bytes& data, std::size_t at) const;

  SayoPad application_;
  bool bootloader_ = false;
  bool gone_ = false;
  bool restartPending_ = false;
  int restarts_ = 0;
  int entryPackets_ = 0;
  int entrySinceStart_ = 0;
  std::map<BootStep, std::pair<StepFault, std::uint32_t>> faults_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> bootReports_;
  Bytes image_;
  bool erased_ = false;
  bool verified_ = false;
};

}  // namespace sim

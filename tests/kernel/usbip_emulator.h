// A USB device on the far end of a USB/IP connection. The kernel's virtual
// host controller sends every URB of the device as a USBIP_CMD_SUBMIT over a
// stream socket; this side answers each one from a sim::UsbDeviceModel, so
// the pad that the kernel enumerates is byte for byte the model that the
// in-process tests use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/models/usb_model.h"

namespace rig {

using sim::Bytes;

// One URB as the device saw it, with what it answered.
struct Transfer {
  std::uint32_t seqnum = 0;
  // Endpoint address: 0 for control, 0x80 set for IN.
  std::uint8_t endpoint = 0;
  sim::SetupPacket setup;  // control transfers only
  std::int32_t length = 0;  // transfer_buffer_length of the submit
  Bytes out;                // data the host sent
  Bytes in;                 // data the device returned
  std::int32_t status = 0;  // 0, -EPIPE (stall), -ECONNRESET (unlinked)
  bool answered = false;
};

// What a fault rule makes of one submitted URB before the model sees it.
enum class Fault {
  None,     // serve it
  Unplug,   // drop the connection without answering: the device is gone
  Mute,     // serve it, then never again answer an IN transfer
  Restart,  // serve and answer it, then drop the connection; the rig plugs
            // the model in again, which enumerates with whatever it gives
            // now (a pad rebooting, into its bootloader or back)
};

// Called on the serving thread for every submitted URB; the transfer holds
// the request (and OUT data), not yet an answer.
using FaultRule = std::function<Fault(const Transfer&)>;

// Standard requests that a device answers from its descriptors alone:
// GET_DESCRIPTOR of the device, configuration and strings, and the
// configuration and status requests. Class and vendor requests, and requests
// to an interface, go to the model.
std::optional<sim::ControlReply> standardReply(const sim::UsbDeviceModel& model,
                                               const sim::SetupPacket& setup);

// The wire format of one USB/IP header (48 bytes, big-endian).
namespace usbip {
inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::uint32_t kDirOut = 0;
inline constexpr std::uint32_t kDirIn = 1;
inline constexpr std::size_t kHeaderSize = 48;

struct Header {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;
  std::uint32_t ep = 0;
  // CMD_SUBMIT: transfer_flags, transfer_buffer_length, start_frame,
  // number_of_packets, interval. RET_SUBMIT: status, actual_length,
  // start_frame, number_of_packets, error_count. CMD_UNLINK: the seqnum to
  // unlink in the first. RET_UNLINK: status in the first.
  std::int32_t word[5] = {0, 0, 0, 0, 0};
  std::uint8_t setup[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

Bytes encode(const Header& header);
Header decode(const std::uint8_t* bytes);
}  // namespace usbip

// Serves one model on one connection, on a thread of its own.
class UsbipDevice {
 public:
  // fd is this side's end of the connection; the device takes it over.
  UsbipDevice(sim::UsbDeviceModel& model, int fd, FaultRule rule = nullptr);
  ~UsbipDevice();
  UsbipDevice(const UsbipDevice&) = delete;
  UsbipDevice& operator=(const UsbipDevice&) = delete;

  // Closes the connection (the host sees an unplug) and waits for the thread.
  void unplug();

  // How the connection ended; None while it is up or when the host closed it.
  Fault ended() const { return ended_.load(); }
  bool running() const { return !stopped_.load(); }

  // Every transfer so far, in the order of submission.
  std::vector<Transfer> log() const;

 private:
  void serve();
  bool handle(const usbip::Header& header);
  void answer(Transfer& transfer);
  bool deliverHeld();
  bool complete(const Transfer& transfer);
  bool send(const usbip::Header& header, const Bytes& payload);

  sim::UsbDeviceModel& model_;
  int fd_;
  int wake_[2] = {-1, -1};
  FaultRule rule_;
  bool muted_ = false;
  std::atomic<Fault> ended_{Fault::None};
  std::atomic<bool> stopped_{false};
  // Indexes into log_ of IN transfers waiting for a report, oldest first.
  std::vector<std::size_t> held_;
  mutable std::mutex mutex_;
  std::vector<Transfer> log_;
  std::thread thread_;
};

}  // namespace rig

// Writing a validated firmware image into a SayoDevice pad: asking a running
// pad to restart into its bootloader (or taking a pad that is already
// there), waiting for the bootloader's node and proving it is the expected
// model's, then sending the image, having it verified and starting it.
// Nothing is retried; from the first byte toward the pad on, the result
// says that its state is uncertain.
//
// Every system call goes through the usb::System it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "sayo/hidraw.h"
#include "sayo/types.h"
#include "usb/discovery.h"
#include "usb/system.h"

namespace sayo {

inline constexpr int kBootReplyMilliseconds = 2000;
inline constexpr int kBootEraseMilliseconds = 5000;
inline constexpr std::chrono::milliseconds kBootPollInterval{100};

// The flash: protocolVersion and alreadyBootloader are the probed
// layout's; request holds the pad as selected before the update, the
// manifest, its entry, the progress callback (bytes done, bytes total),
// called with (0, total) before the first WRITE_DATA and after every
// acknowledged one, and the bound of the wait for the bootloader. The value
// says, also on failure, whether the pad may have been changed and how many
// 64-byte packets went out whole.
base::Partial<flashProgress> flashFirmware(usb::System& system, const std::string& sysfsRoot,
                                                 const std::string& usbfsRoot, int protocolVersion,
                                                 bool alreadyBootloader, std::span<const std::uint8_t> image,
                                                 const FlashRequest& request);

// locateSayoHidraw, then the node opened, validated and locked.
base::Result<usb::openedNode> openValidatedHidraw(usb::System& system, const std::string& sysfsRoot,
                                                  const std::string& usbfsRoot, const DiscoveredCandidate& candidate);
// The same, for a node whose report descriptor speaks the first-generation
// framing only (a bootloader's); a second-generation application's is
// refused with the application-descriptor error.
base::Result<usb::openedNode> openBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                                   const std::string& usbfsRoot, const DiscoveredCandidate& candidate);
// Opens an already located node as a bootloader's, as above.
base::Result<usb::openedNode> openLocatedBootloader(usb::System& system, const std::string& sysfsRoot,
                                                    const std::string& usbfsRoot, const hidrawLocation& located,
                                                    const DiscoveredCandidate& candidate);

// Sends the entry packet of the generation (the first generation's twice).
// progress.changed is set once the node is open; beforeFirstRequest, when
// given, runs then.
base::Result<> enterBootloader(usb::System& system, const std::string& sysfsRoot, const std::string& usbfsRoot,
                               const DiscoveredCandidate& candidate, int protocolVersion, flashProgress& progress,
                               const std::function<void()>& beforeFirstRequest = {});

// One look at the pad's USB path while it restarts into its bootloader.
struct bootloaderAttempt {
  std::optional<usb::openedNode> node;  // open, GET_BOOT_VERSION answered
  std::string stage;                    // how far the attempt came
  std::string seen;                     // describeObservedCandidate of the refreshed pad
  std::optional<base::Error> err;
};
bootloaderAttempt tryBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                      const std::string& usbfsRoot, const FlashRequest& request,
                                      flashProgress& progress);
// Polls every 100 ms until a bootloader node answers or the request's
// BootloaderTimeout (30 s when unset) has passed.
base::Result<usb::openedNode> waitForBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                                      const std::string& usbfsRoot, const FlashRequest& request,
                                                      flashProgress& progress);

// One packet written and its reply read and checked for shape; a complete
// write counts one packet.
base::Result<Packet> exchangeBootPacket(usb::System& system, int fd, int waitMilliseconds,
                                        const std::string& name, const Packet& packet, flashProgress& progress);

base::Result<> bootStepGetVersion(usb::System& system, int fd, flashProgress& progress);
base::Result<> bootStepCheckFW(usb::System& system, int fd, const FirmwareManifest& manifest,
                               const FirmwareManifestEntry& entry, flashProgress& progress);
base::Result<> bootStepEraseFlash(usb::System& system, int fd, const FirmwareManifest& manifest,
                                  std::size_t imageLength, flashProgress& progress);
base::Result<> bootStepWriteData(usb::System& system, int fd, const FirmwareManifest& manifest,
                                 std::span<const std::uint8_t> image, const ProgressFunc& onProgress,
                                 flashProgress& progress);
base::Result<> bootStepVerify(usb::System& system, int fd, const FirmwareManifest& manifest,
                              std::size_t imageLength, flashProgress& progress);

// CHECK_FW, ERASE_FLASH when the manifest asks for it, WRITE_DATA, VERIFY
// and EXECUTE_APP on an open bootloader node. executeSent tells the caller
// how to take a close error.
base::Result<> flashBootloader(usb::System& system, int fd, std::span<const std::uint8_t> image,
                               const FlashRequest& request, flashProgress& progress, bool& executeSent);

}  // namespace sayo

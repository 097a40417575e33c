/*
 * Carries out the firmware update of one pad in two phases that share one flashProgress.
 * flashFirmware runs the checks that need no open node, then gets an open bootloader node:
 * directly when the pad is already there, otherwise through enterBootloader and the polling of
 * waitForBootloaderHidraw. flashBootloader then takes that node through the boot steps, each
 * answered and checked before the next packet goes out, up to the start packet, for which no reply
 * is read. Writes that make the pad restart have their own write and close helpers, because there
 * a vanished device counts as success.
 */
#include "sayo/flash.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/message.h"
#include "base/bytes.h"
#include "base/duration.h"
#include "base/error_chain.h"
#include "base/signals.h"
#include "sayo/boot_packets.h"
#include "sayo/device_messages.h"
#include "sayo/firmware_messages.h"
#include "sayo/manifest.h"
#include "sayo/match.h"
#include "sayo/packets.h"
#include "sayo/restart.h"
#include "sayo/transport.h"
#include "usb/discovery.h"
#include "usb/messages.h"

namespace sayo {

namespace {

// One packet written whole and counted, or the named failure.
base::Result<> writeCounted(usb::System& system, int fd, const std::string& name, const Packet& packet,
                            flashProgress& progress) {
  auto wrote = system.WriteReport(fd, kSayoReport, packet);
  if (!wrote) return base::Wrap(wrote.error(), base::Messagef(msg::kWritePacket, name));
  // A short write is an error even though the system call succeeded. The counter moves only past
  // both checks, so a packet whose reply later fails still counts as sent.
  if (*wrote != kReportSize) return base::Errorf(msg::kShortPacket, name, *wrote);
  ++progress.packets;
  return {};
}

// Packets after which the pad drops off the bus: a write failing so is the
// pad restarting, as asked, and ends the sending with success.
base::Result<> writeRestarting(usb::System& system, int fd, const std::function<std::string(int)>& name,
                               const Packet& packet, int times, flashProgress& progress) {
  for (int attempt = 1; attempt <= times; ++attempt) {
    auto wrote = writeCounted(system, fd, name(attempt), packet, progress);
    if (!wrote) {
      // With times 2, a first write that succeeds and a second that fails because the pad has gone
      // give success with one packet counted. If the first already fails so, the second is not
      // sent.
      if (isUSBRebootWriteErr(wrote.error())) return {};
      return wrote;
    }
  }
  return {};
}

// Closes a node of the flash; a reboot error is the pad leaving the bus as
// it was asked to, when it was.
std::optional<base::Error> closeRestarting(usb::System& system, int fd, bool restartAsked,
                                           std::optional<base::Error> err) {
  auto closed = system.Close(fd);
  // Without restartAsked a reboot error counts like any other. A close error that counts is joined
  // to err, so steps that all went well can still end in failure here.
  if (!closed && !(restartAsked && isUSBRebootWriteErr(closed.error()))) {
    return base::Error::Join(std::move(err), closed.error());
  }
  return err;
}

base::Error interfaceErr(const DiscoveredCandidate& candidate, const char* sentinel) {
  return base::Wrap(base::Error(sentinel),
                    base::Messagef(msg::kInterface, USBFamily().HidrawInterface(candidate)));
}

// The USB path is not compared, since the later candidate is looked up by the earlier one's path.
// The bus gives a device that comes back a new number, so a match means the pad has not restarted
// yet.
bool sameDevice(const DiscoveredCandidate& a, const DiscoveredCandidate& b) {
  return a.DeviceNumber == b.DeviceNumber && a.identity == b.identity;
}

// A step's reply with a status the step accepts; failure gives the error
// text from the reply's first bytes.
template <class Failure>
base::Result<> statusStep(usb::System& system, int fd, int waitMilliseconds, const std::string& name,
                          const Packet& packet, const FirmwareManifest& manifest, bool allowOne, Failure failure,
                          flashProgress& progress) {
  auto reply = exchangeBootPacket(system, fd, waitMilliseconds, name, packet, progress);
  if (!reply) return reply.error();
  // The failure text is built only for a refused status; write, read and shape errors from
  // exchangeBootPacket are returned unchanged above.
  if (!bootStatusOK(manifest, *reply, allowOne)) return base::Error(failure(ReplyPrefixHex(*reply)));
  return {};
}

}  // namespace

base::Partial<flashProgress> flashFirmware(usb::System& system, const std::string& sysfsRoot,
                                                 const std::string& usbfsRoot, int protocolVersion,
                                                 bool alreadyBootloader, std::span<const std::uint8_t> image,
                                                 const FlashRequest& request) {
  base::Partial<flashProgress> out;
  flashProgress& progress = out.value;
  // Returns the whole of out, so a failure after the entry packets still carries the packet count
  // and the changed flag gathered until then.
  auto fail = [&](base::Error err) {
    out.err = std::move(err);
    return out;
  };
  // These checks come before any node is opened, so a failure here reports no packets sent.
  if (!usb::absoluteRoot(usbfsRoot)) return fail(base::Error(usb::msg::kDeviceRootAbsolute));
  if (auto valid = ValidateFirmwareBinary(image, request.Manifest, request.Entry); !valid) return fail(valid.error());
  if (auto fits = CheckManifestForPad(request.Manifest, request.Entry, request.Candidate.VID, request.Candidate.PID);
      !fits) {
    return fail(fits.error());
  }
  if (auto same = usb::revalidate(system, USBFamily(), sysfsRoot, request.Candidate); !same) return fail(same.error());

  // From the first request of the flash to its end no signal may end the
  // run; before it one ends the run at once, the pad untouched.
  std::optional<base::SignalHold> hold;
  // Both ways take the signal hold once a node is open and before the first write: here after a
  // successful open, in enterBootloader through the callback. The hold is declared outside the
  // lambda so that it outlives it and covers the steps below.
  auto node = [&]() -> base::Result<usb::openedNode> {
    if (alreadyBootloader) {
      auto opened = openBootloaderHidraw(system, sysfsRoot, usbfsRoot, request.Candidate);
      if (opened) hold.emplace();
      return opened;
    }
    if (auto entered = enterBootloader(system, sysfsRoot, usbfsRoot, request.Candidate, protocolVersion, progress,
                                       [&] { hold.emplace(); });
        !entered) {
      return entered.error();
    }
    return waitForBootloaderHidraw(system, sysfsRoot, usbfsRoot, request, progress);
  }();
  if (!node) return fail(node.error());
  // Needed for a pad that was already in its bootloader; the other way has set it in
  // enterBootloader. It precedes the first write here because a failed write may still have
  // reached the pad.
  progress.changed = true;

  bool executeSent = false;
  base::Result<> outcome;
  // The waiting path has had its GET_BOOT_VERSION answered already.
  if (alreadyBootloader) outcome = bootStepGetVersion(system, node->fd, progress);
  // outcome starts as success, so this runs when the version query was skipped or answered well. A
  // failed query goes straight to the close.
  if (outcome) outcome = flashBootloader(system, node->fd, image, request, progress, executeSent);
  // Must follow flashBootloader, which sets executeSent. Before EXECUTE_APP is due, a pad that
  // vanishes is an error at close too; after that it is expected.
  out.err = closeRestarting(system, node->fd, executeSent, base::ErrorOf(outcome));
  return out;
}

base::Result<usb::openedNode> openValidatedHidraw(usb::System& system, const std::string& sysfsRoot,
                                                  const std::string& usbfsRoot, const DiscoveredCandidate& candidate) {
  auto located = locateSayoHidraw(system, candidate);
  if (located.err) return std::move(*located.err);
  return openSayoHidraw(system, sysfsRoot, usbfsRoot, located.value, candidate);
}

base::Result<usb::openedNode> openBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                                   const std::string& usbfsRoot, const DiscoveredCandidate& candidate) {
  auto located = locateSayoHidraw(system, candidate);
  if (located.err) return std::move(*located.err);
  return openLocatedBootloader(system, sysfsRoot, usbfsRoot, located.value, candidate);
}

base::Result<usb::openedNode> openLocatedBootloader(usb::System& system, const std::string& sysfsRoot,
                                                    const std::string& usbfsRoot, const hidrawLocation& located,
                                                    const DiscoveredCandidate& candidate) {
  // The test is for exactly 1, so an undetected generation, 0, is refused as well, before the node
  // is opened.
  if (located.Version != 1) return interfaceErr(candidate, msg::kApplicationDescriptor);
  return openSayoHidraw(system, sysfsRoot, usbfsRoot, located, candidate);
}

base::Result<> enterBootloader(usb::System& system, const std::string& sysfsRoot, const std::string& usbfsRoot,
                               const DiscoveredCandidate& candidate, int protocolVersion, flashProgress& progress,
                               const std::function<void()>& beforeFirstRequest) {
  auto node = openValidatedHidraw(system, sysfsRoot, usbfsRoot, candidate);
  if (!node) return node.error();
  // From here a byte may reach the pad, even if the first write fails.
  progress.changed = true;
  // Runs between the open and the first write: a failed open leaves the callback uncalled, and
  // once it has run a write always follows.
  if (beforeFirstRequest) beforeFirstRequest();
  // Only the value 2 selects the second generation's packet; any other value gets the first
  // generation's, sent up to twice.
  const base::Result<> outcome =
      protocolVersion == 2
          ? writeRestarting(
                system, node->fd, [](int) { return std::string(msg::kEntryV2); }, BootloaderEntryPacketV2(), 1, progress)
          : writeRestarting(
                system, node->fd, [](int attempt) { return base::Messagef(msg::kEntryV1, attempt); },
                BootloaderEntryPacketV1(), 2, progress);
  // The restart counts as asked for even when a write failed, so a reboot error at close adds
  // nothing to the error already held.
  if (auto err = closeRestarting(system, node->fd, true, base::ErrorOf(outcome))) return std::move(*err);
  return {};
}

bootloaderAttempt tryBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                      const std::string& usbfsRoot, const FlashRequest& request,
                                      flashProgress& progress) {
  const DiscoveredCandidate& before = request.Candidate;
  bootloaderAttempt a;
  auto fail = [&](base::Error err) {
    a.err = std::move(err);
    return std::move(a);
  };

  // stage is set before each step, so on failure it names the step that failed.
  // waitForBootloaderHidraw decides by it whether to look again, so a new step needs its own
  // stage.
  a.stage = msg::kStageInspect;
  auto seen = usb::inspect(system, USBFamily(), sysfsRoot, before.PhysicalPath);
  a.seen = describeObservedCandidate(seen.value);
  if (seen.err) return fail(std::move(*seen.err));
  const DiscoveredCandidate& now = seen.value;

  a.stage = msg::kStagePID;
  const int pid2 = request.Manifest.PID2;
  // A PID2 of 0 or less accepts any product ID; from 1 up the refreshed pad must match it exactly.
  // A mismatch is retried until the deadline.
  if (pid2 >= 1 && now.PID != pid2) return fail(base::Errorf(msg::kPIDDiffers, now.PID, pid2));

  a.stage = msg::kStageHidraw;
  auto located = locateSayoHidraw(system, now);
  if (located.err) return fail(std::move(*located.err));

  a.stage = msg::kStageDescriptor;
  // The two failures differ in effect. A pad with a new device number or identity has restarted
  // and come back without the bootloader's descriptor, which ends the wait; the same device has
  // merely not left yet, so the polling goes on.
  if (located.value.Version != 1) {
    if (!sameDevice(now, before)) return fail(base::Error(msg::kReturnedToApplication));
    return fail(base::Wrap(interfaceErr(now, msg::kApplicationDescriptor), msg::kNotLeftApplication));
  }
  // A first-generation application has the bootloader's framing and would
  // take GET_BOOT_VERSION for an info query: the pad as it was before the
  // update is never written to.
  if (sameDevice(now, before) && !now.Bootloader) {
    return fail(base::Wrap(interfaceErr(now, msg::kApplicationDescriptorV1), msg::kNotLeftApplication));
  }

  a.stage = msg::kStageHidraw;
  // Uses the location examined above instead of locating again, so the node opened is the one
  // whose descriptor passed these checks.
  auto node = openLocatedBootloader(system, sysfsRoot, usbfsRoot, located.value, now);
  if (!node) return fail(node.error());

  a.stage = msg::kStageGetBootVersion;
  if (auto answered = bootStepGetVersion(system, node->fd, progress); !answered) {
    // The node must not stay open when the attempt fails, as the next attempt opens it anew. The
    // dereference relies on closeNode returning an error whenever it is handed one.
    return fail(*usb::closeNode(system, node->fd, answered.error()));
  }
  // From here the caller owns the open descriptor; flashFirmware closes it at the end of the
  // flash.
  a.node = *node;
  return a;
}

base::Result<usb::openedNode> waitForBootloaderHidraw(usb::System& system, const std::string& sysfsRoot,
                                                      const std::string& usbfsRoot, const FlashRequest& request,
                                                      flashProgress& progress) {
  // Zero and negative timeouts select the default, so a request cannot ask for no wait at all.
  const std::chrono::nanoseconds timeout =
      request.BootloaderTimeout < std::chrono::nanoseconds(1) ? kBootloaderTimeout : request.BootloaderTimeout;
  const auto deadline = system.Now() + timeout;
  const std::string& path = request.Candidate.PhysicalPath;
  for (;;) {
    // The sleep comes first and the deadline is tested only after an attempt, so there is at least
    // one look. With a timeout of 50 ms the loop sleeps 100 ms, tries once and then gives up.
    system.Sleep(kBootPollInterval);
    bootloaderAttempt a = tryBootloaderHidraw(system, sysfsRoot, usbfsRoot, request, progress);
    if (a.node) return std::move(*a.node);
    base::Error err = std::move(*a.err);
    if (err.Text() == msg::kReturnedToApplication) {
      // The text is built in its own statement because it reads err, which the next line moves
      // from; argument evaluation order would not guarantee that within one call.
      std::string text = base::Messagef(msg::kInsteadOfBootloader, path, a.seen, err.Text());
      return base::WrapIn(std::move(err), std::move(text));
    }
    // Once the version query is reached, only a timeout is worth another look. A wrong answer or
    // another input/output error ends the wait at once, without using up the deadline.
    if (a.stage == msg::kStageGetBootVersion && !base::ErrorIs(err, ETIMEDOUT)) {
      std::string text = base::Messagef(msg::kHandshakeFailed, path, a.seen, err.Text());
      return base::WrapIn(std::move(err), std::move(text));
    }
    if (!(system.Now() < deadline)) {
      // A denied open is retried like other failures, since udev may set a new node's permissions
      // shortly after it appears. Only a denial in the last attempt adds the hint.
      const bool denied = base::ErrorIs(err, EACCES) || base::ErrorIs(err, EPERM);
      std::string text = base::Messagef(msg::kBootloaderTimedOut, path, base::FormatDuration(timeout),
                                     a.seen.empty() ? msg::kNoCompatibleDevice : a.seen, a.stage, err.Text(),
                                     denied ? msg::kUdevHint : "");
      return base::WrapIn(std::move(err), std::move(text));
    }
  }
}

base::Result<Packet> exchangeBootPacket(usb::System& system, int fd, int waitMilliseconds,
                                        const std::string& name, const Packet& packet, flashProgress& progress) {
  if (auto wrote = writeCounted(system, fd, name, packet, progress); !wrote) return wrote.error();
  Packet reply{};
  auto got = system.ReadReport(fd, kSayoReport, reply, waitMilliseconds);
  if (!got) return base::Wrap(got.error(), base::Messagef(msg::kReadReply, name));
  if (*got != kReportSize || reply[0] != kReportIDV1) {
    // The count comes from the system call and may lie outside the buffer, so it is clamped before
    // it sizes the span: 8 hands over 8 bytes, -1 none. The message still gives the raw count.
    const auto kept = static_cast<std::size_t>(std::clamp(*got, 0, kReportSize));
    return base::Errorf(msg::kInvalidBootReply, name, *got,
                                   ReplyPrefixHex(std::span<const std::uint8_t>(reply.data(), kept)));
  }
  return reply;
}

base::Result<> bootStepGetVersion(usb::System& system, int fd, flashProgress& progress) {
  auto reply = exchangeBootPacket(system, fd, kBootReplyMilliseconds, msg::kGetBootVersion, BootGetVersionPacket(),
                                  progress);
  if (!reply) return reply.error();
  if ((*reply)[1] != 2) return base::Errorf(msg::kNotBootloader, ReplyPrefixHex(*reply));
  return {};
}

base::Result<> bootStepCheckFW(usb::System& system, int fd, const FirmwareManifest& manifest,
                               const FirmwareManifestEntry& entry, flashProgress& progress) {
  auto reply = exchangeBootPacket(system, fd, kBootReplyMilliseconds, msg::kCheckFW, BootCheckFWPacket(), progress);
  if (!reply) return reply.error();
  const Packet& r = *reply;
  // The manifest's HIDErrForSize picks the variant the reply is judged by: 2 when it is nonzero,
  // otherwise 1. The model is read only from an accepted reply.
  if (!checkFWReplyAccepted(r, manifest.HIDErrForSize != 0 ? 2 : 1)) {
    return base::Errorf(msg::kInvalidCheckFW, ReplyPrefixHex(r));
  }
  // Bytes 5 and 6, high byte first: 0x12 and 0x34 give 0x1234. This comparison precedes the erase
  // and the data, so an image for another model stops here.
  const std::uint16_t model = base::BigEndian16(r, 5);
  if (model != entry.ModelCode) return base::Errorf(msg::kModelMismatch, model, entry.ModelCode, ReplyPrefixHex(r));
  return {};
}

base::Result<> bootStepEraseFlash(usb::System& system, int fd, const FirmwareManifest& manifest,
                                  std::size_t imageLength, flashProgress& progress) {
  // Erasing gets 5000 ms for its reply where the other steps get 2000.
  return statusStep(
      system, fd, kBootEraseMilliseconds, msg::kEraseFlash,
      BootEraseFlashPacket(manifest, static_cast<std::uint32_t>(imageLength)), manifest, false,
      [](const std::string& hex) { return base::Messagef(msg::kEraseFailed, hex); }, progress);
}

base::Result<> bootStepWriteData(usb::System& system, int fd, const FirmwareManifest& manifest,
                                 std::span<const std::uint8_t> image, const ProgressFunc& onProgress,
                                 flashProgress& progress) {
  const auto total = static_cast<long long>(image.size());
  if (onProgress) onProgress(0, total);
  // Pieces go out in ascending order and std::min shortens the last one. An image of two and a
  // half pieces is sent at offsets of zero, one and two pieces, the last half as long. An empty
  // image sends nothing.
  for (std::size_t offset = 0; offset < image.size(); offset += kBootDataPiece) {
    const auto piece = image.subspan(offset, std::min(kBootDataPiece, image.size() - offset));
    const auto address = static_cast<std::uint32_t>(offset);
    auto written = statusStep(
        system, fd, kBootReplyMilliseconds, base::Messagef(msg::kWriteData, offset),
        BootWriteDataPacket(manifest, address, piece), manifest, false,
        [offset](const std::string& hex) { return base::Messagef(msg::kWriteFailed, offset, hex); }, progress);
    if (!written) return written;
    // Reported only after the pad accepted the piece, and the last call gives exactly total. The
    // callback runs between two packets, so a slow one delays the flash.
    if (onProgress) onProgress(static_cast<long long>(offset + piece.size()), total);
  }
  return {};
}

base::Result<> bootStepVerify(usb::System& system, int fd, const FirmwareManifest& manifest,
                              std::size_t imageLength, flashProgress& progress) {
  // The packet takes the image length less 16: 65536 bytes give 65520. The subtraction is
  // unsigned, so the image must have at least 16 bytes. This is the one step that passes allowOne
  // as true.
  return statusStep(
      system, fd, kBootReplyMilliseconds, msg::kVerify,
      BootVerifyPacket(manifest, static_cast<std::uint32_t>(imageLength - 16)), manifest, true,
      [](const std::string& hex) { return base::Messagef(msg::kVerifyFailed, hex); }, progress);
}

base::Result<> flashBootloader(usb::System& system, int fd, std::span<const std::uint8_t> image,
                               const FlashRequest& request, flashProgress& progress, bool& executeSent) {
  const FirmwareManifest& m = request.Manifest;
  if (auto r = bootStepCheckFW(system, fd, m, request.Entry, progress); !r) return r;
  // A manifest with EraseFlash 0 goes from the model check straight to the data.
  if (m.EraseFlash != 0) {
    if (auto r = bootStepEraseFlash(system, fd, m, image.size(), progress); !r) return r;
  }
  if (auto r = bootStepWriteData(system, fd, m, image, request.Progress, progress); !r) return r;
  if (auto r = bootStepVerify(system, fd, m, image.size(), progress); !r) return r;
  // Set before the write, because the pad may vanish during it and the caller's close must then
  // expect that. Each earlier failure returns above, so an image that failed verification is never
  // started.
  executeSent = true;
  return writeRestarting(
      system, fd, [](int) { return std::string(msg::kExecuteApp); }, BootExecuteAppPacket(), 1, progress);
}

}  // namespace sayo

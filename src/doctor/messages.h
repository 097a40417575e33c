// Every text of a diagnosis: one sentence a finding, saying what was found
// and, where something is wrong, what to do about it.
#pragma once

#include <string_view>

namespace doctor::msg {

// What fixes most access problems, and how to make udev act on a change.
inline constexpr std::string_view kInstallRules =
    "install 70-tessapad.rules (README, \"Access without root\") and replug the pad";
// Reloading only makes udev read the files again; the trigger replays events for devices already
// there. Like the other pieces of advice, it has no full stop, so that it can end a longer
// sentence.
inline constexpr std::string_view kReload =
    "run: sudo udevadm control --reload-rules && sudo udevadm trigger, then replug the pad";
// Fits the last brace of the two messages below that turn a device down, which add the full stop
// themselves.
inline constexpr std::string_view kBugReport =
    "if it is a macropad, run \"tessapad --verbose\" and include its output when reporting it";

// Is it a pad?
inline constexpr std::string_view kSupported = "tessapad supports this {} pad.";
// The ids must be passed as numbers; they are padded to four hex digits, so 0x46 reads 0046.
inline constexpr std::string_view kOtherIds = "No family of tessapad supports {:04x}:{:04x}; {}.";
inline constexpr std::string_view kRefused = "On {} ids, but tessapad refuses it: {}; {}.";

// Its node and the kernel driver that makes it.
inline constexpr std::string_view kHidrawReady = "{} exists, made by {} on interface {}.";
// Names no driver or interface, because usbfs nodes stand for the whole device and do not depend
// on an interface driver.
inline constexpr std::string_view kUsbfsReady = "{} exists (usbfs).";
// Braces are filled from left to right and none can be used twice, so the driver is passed once
// for the sentence and once for modprobe.
inline constexpr std::string_view kNoDriver =
    "Interface {} has no kernel driver, so there is no hidraw node for tessapad to open; it needs {} there: "
    "replug the pad, or load the driver with: sudo modprobe {}.";
// Takes five values: interface number, bound driver, wanted driver, the interface's sysfs name
// (such as 1-2:1.0) and the bound driver again. The command uses tee because a plain redirection
// would be opened by the user's own shell, without root's rights.
inline constexpr std::string_view kOtherDriver =
    "Interface {} is driven by {}, not {}, so there is no hidraw node for tessapad to open: unbind it "
    "(echo {} | sudo tee /sys/bus/usb/drivers/{}/unbind) and replug the pad.";
// The driver comes before the interface here, the other way round from the two messages above.
inline constexpr std::string_view kNoNode =
    "{} drives interface {}, but the kernel made no node for tessapad to open: {}.";
inline constexpr std::string_view kNoNodeFound = "The kernel made no node for tessapad to open: {}.";
// Here the kernel names a node but the file is absent, unlike the two messages above, where there
// is no node at all.
inline constexpr std::string_view kNodeMissing =
    "The kernel made {}, but there is no such file: check that udev (systemd-udevd) runs and replug the pad.";
inline constexpr std::string_view kNodeUnreadable = "{} cannot be looked at: {}.";

// May this user open it?
inline constexpr std::string_view kCanOpen = "{} can open {} for reading and writing.";
// The last brace takes the reason. The reasons below therefore start in lower case or with a path
// and leave out the full stop.
inline constexpr std::string_view kCannotOpen = "{} cannot open {} for reading and writing: {}.";
inline constexpr std::string_view kNoRules =
    "no tessapad udev rules are installed where udev reads them ({}); {}";
// The masking file comes first, the hidden one second. Removing the mask changes nothing until
// udev acts on it, hence the "then".
inline constexpr std::string_view kRulesMasked = "{} masks {} (it is empty or a link to /dev/null); remove it, then {}";
// Rules run in name order, so a tag set by a file such as 99-tessapad.rules is not there yet when
// 73-seat-late.rules looks for it.
inline constexpr std::string_view kRulesLate =
    "{} sorts after 73-seat-late.rules, which acts on its uaccess tag, so the tag comes too late; rename it to "
    "70-tessapad.rules, then {}";
// The second brace takes a clause on the user's sessions, such as those under "What loginctl would
// list", which are worded to fit after "and".
inline constexpr std::string_view kNoSession =
    "{} tags it for uaccess, which gives access to the user of the active local session only, and {}; log in at "
    "the machine, or run the command with sudo, or use the group rules (README, \"Access without root\")";
// The user goes in twice, second and fifth, around the session and its seat.
inline constexpr std::string_view kNotTagged =
    "{} tags it for uaccess and {}'s session {} is active on {}, but the node has no access entry for {}: udev "
    "has not applied the rules to it yet; {}";
// The mode prints in octal with at least four digits, 0600 for instance. Pass the permission bits
// alone: with the file type left in, a character device would read 20600.
inline constexpr std::string_view kFileModes = "it belongs to {}:{} with mode {:04o}; {}";
inline constexpr std::string_view kGroupNotApplied =
    "{} gives it to group {}, so udev has not applied the rules to it yet; {}";
// The order turns round in the command: user, group, group, user. Without -a, usermod -G would
// drop the user's other groups. A running login keeps its old groups, hence the new login.
inline constexpr std::string_view kNotInGroup =
    "{} is not in group {} in this login: join it (sudo usermod -aG {} {}) and log in again";
inline constexpr std::string_view kUseSudo =
    "run the command with sudo, or install 70-tessapad.rules (README, \"Access without root\")";
// Gives the bare error in place of an explained reason and a remedy.
inline constexpr std::string_view kAccessFailed = "{} cannot open {}: {}.";

// What loginctl would list.
inline constexpr std::string_view kNoLogind =
    "systemd-logind keeps no sessions here (there is no /run/systemd/sessions), so no one gets that access";
inline constexpr std::string_view kNoSessionOf = "loginctl would list no session of {}";
inline constexpr std::string_view kSessionList = "loginctl would list {} for {}";
// Wraps a finished list of sessions, so the list has to be built first.
inline constexpr std::string_view kNoneOnASeat = "{}, none of them active on a seat";
// The parentheses hold details such as the words below, as in "session 3 (no seat, remote,
// active)".
inline constexpr std::string_view kSession = "session {} ({})";
inline constexpr std::string_view kUserSessions = "{} (uid {}): {}.";
// Root passes the permission checks of a file, so groups, tags and sessions do not matter then.
inline constexpr std::string_view kRunningAsRoot = "Running as root: every pad's node opens, whatever its mode.";
inline constexpr std::string_view kNoSeat = "no seat";
inline constexpr std::string_view kRemote = "remote";
inline constexpr std::string_view kActive = "active";
inline constexpr std::string_view kInactive = "not active";

// Does anything else use it?
inline constexpr std::string_view kFree = "No process holds a lock on {}, and none that {} may see has it open.";
inline constexpr std::string_view kLocked =
    "{} holds the lock on {}, so tessapad is refused while it runs: let it finish, or end it.";
// Milder than the lock message above: without a lock the other process does not keep tessapad out.
inline constexpr std::string_view kOpenElsewhere =
    "{} has {} open: what it sends to the pad can mix with what tessapad sends; close it if commands fail.";
inline constexpr std::string_view kProcess = "process {} ({})";
// For a process whose name is not known.
inline constexpr std::string_view kProcessUnnamed = "process {}";

// Firmware updates.
inline constexpr std::string_view kFirmwareReady =
    "Firmware updates can work here: {} loads and trusts the CA certificates in {}.";
// The brace takes an error text without a full stop, since advice follows it.
inline constexpr std::string_view kNoHTTPSClient =
    "Firmware updates cannot work here: {}; install libcurl4 (sudo apt install libcurl4).";
inline constexpr std::string_view kNoCABundle =
    "Firmware updates cannot work here: {} looks for CA certificates in {}, and there are none; install "
    "ca-certificates (sudo apt install ca-certificates).";
// The cause lies in the build, so no package is suggested.
inline constexpr std::string_view kFirmwareUnconfigured = "Firmware updates cannot work with this build: {}.";
// Joins a certificate file and a directory into the single value that the messages above take.
inline constexpr std::string_view kCAPlaces = "{} and {}";

// Two of a kind.
inline constexpr std::string_view kSameModel =
    "Pad {} (USB path {}) is the same model and neither has a serial number, so only the port tells them apart: "
    "use --device {}, since a number can name the other pad after a replug.";

// The system as a whole.
inline constexpr std::string_view kRulesUaccess = "udev rules: {} tags the pads' nodes for uaccess.";
inline constexpr std::string_view kRulesGroup = "udev rules: {} gives the pads' nodes to group {}.";
inline constexpr std::string_view kRulesOther = "udev rules: {}.";
// The file in force comes first, the hidden one second; swapped, the sentence would say the
// opposite.
inline constexpr std::string_view kRulesShadowed =
    "udev reads {} and not {}: of two files of one name, the one in the earlier directory wins.";
// This and the next two say the same as the reasons further up, but as whole sentences with their
// own full stop, because they stand alone.
inline constexpr std::string_view kNoRulesSystem =
    "No tessapad udev rules are installed, so only root can open the pads' nodes: install 70-tessapad.rules "
    "(README, \"Access without root\").";
inline constexpr std::string_view kRulesMaskedSystem = "{} masks {} (it is empty or a link to /dev/null).";
inline constexpr std::string_view kRulesLateSystem =
    "{} sorts after 73-seat-late.rules, so its uaccess tag gives no one access: rename it to 70-tessapad.rules.";
// The brace touches the word before it, so the addition below brings its own "; ". An empty text
// leaves a plain sentence.
inline constexpr std::string_view kNoPad = "No supported pad is connected{}.";
inline constexpr std::string_view kNoPadLooked = "; tessapad looks at USB devices of the vendors {}";
inline constexpr std::string_view kListFailed = "Listing the pads failed, so every command fails: {}.";
inline constexpr std::string_view kScanFailed = "Listing the USB devices failed: {}.";

}  // namespace doctor::msg

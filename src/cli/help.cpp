// The help texts, byte for byte; each is written as one plain write.
#include "cli/help.h"

namespace cli {
namespace {

// Supplies the command line's help as fixed text: one general page and one page for each command,
// held as raw string literals, with helpText choosing among them by command word. Nothing is
// formatted or filled in at run time, so ranges, defaults and word lists are typed out and must be
// edited here when the grammar changes. Each literal starts right after its opening parenthesis
// and ends with a newline, so a page has no blank first line and needs no newline added.
// Indentation inside a literal is printed as it stands, and quotes and backslashes need no
// escaping.
constexpr std::string_view kGeneralHelp = R"help(Inspect and configure supported macropads.

Usage: tessapad [command] [options]

Without a command, inspect all connected supported devices.

Commands:
  key [CONTROL] <COMBINATION>   Change the key.
  trigger <WHEN>                Change when the key fires.
  macro [CONTROL] <STROKE,...>  Change the macro key sequence.
  mouse [CONTROL] <BUTTONS>     Change the mouse action.
  media [CONTROL] <ACTION>      Change the media action.
  rgb <MODE> [RGB]              Change the RGB lighting.
  led <MODE>                    Change the LED backlight mode.
  firmware [check|update]       Check or update device firmware.
  export                        Print the pad's whole layout.
  apply <FILE>                  Write a whole layout from FILE (- for standard input).
  doctor                        Say why a pad cannot be found or opened, and what to do.

Options:
  --layer N                     Select layer 1..15 on multi-layer devices (default: 1).
  --device N|PATH               Select device N, or the one at USB path PATH (1-3.2).
  --dry-run                     Show the changes without writing them.
  --json                        Print one JSON document instead of cards and lines.
  --verbose                     Write a trace of the run to standard error for a bug report.
  -V, --version                 Show the version.
  -h, --help                    Show help without device access.

Examples:
  tessapad
  tessapad key f13
  tessapad key key2 ctrl+shift+f13
  tessapad trigger release
  tessapad macro ctrl+c,ctrl+v
  tessapad media knob-right volumeup
  tessapad rgb static 0000ff
  tessapad led reactive
  tessapad firmware check
  tessapad export > layout.txt
  tessapad apply layout.txt --dry-run
  tessapad doctor

Run "tessapad <command> --help" for values and options.
)help";

// This page holds the full list of base key names; the macro page sends its readers here for them,
// so the list cannot move without changing that page too. The controls line stands for 27 names:
// 12 keys, 3 plain knob actions and 4 numbered knobs with 3 actions each, matching what
// parseControlName describes. The same line is repeated in the macro, mouse and media pages and
// has to change in all four together. The word "none" is the text of kNoAction.
constexpr std::string_view kKeyHelp = R"help(Usage: tessapad key [CONTROL] <COMBINATION> [--layer N] [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Controls (multi-control devices, default: key1): key1-key12, knob-left, knob-press, knob-right, knob1-left..knob4-right
A combination contains exactly one base key from the names below.
Optional modifiers precede the key: ctrl+, shift+, alt+ or super+, each at most once.
Key names ignore case. Uppercase letters do not add Shift.
Unspecified modifiers are cleared. An existing keyboard trigger is preserved.
When replacing another action, the default trigger is press.
"none" leaves the control doing nothing, on pads that can store that.

Base keys:
  a-z, 0-9, f1-f24, enter, esc, backspace, tab, space
  minus, equal, leftbracket, rightbracket, backslash, nonushash
  semicolon, apostrophe, grave, comma, period, slash, capslock
  printscreen, scrolllock, pause, insert, home, pageup, delete, end, pagedown
  right, left, down, up, numlock
  keypad0-keypad9, keypaddivide, keypadmultiply, keypadminus, keypadplus
  keypadenter, keypadperiod, keypadequal, keypadcomma, keypadequalas400
  nonusbackslash, application, power, execute, help, menu, select, stop
  again, undo, cut, copy, paste, find, mute, volumeup, volumedown
  lockingcapslock, lockingnumlock, lockingscrolllock
  international1-international9, lang1, lang2

Aliases:
  escape=esc, pgup=pageup, pgdn=pagedown
  arrowright=right, arrowleft=left, arrowdown=down, arrowup=up

Names select HID keyboard usages, not text or consumer media commands.
Raw usage numbers, punctuation symbols and right modifiers are unsupported.
Added keys fit the captured descriptor but remain hardware-unverified.

Options:
  --layer N          Layer 1..15 on multi-layer devices (default: 1).
  --device N|PATH    Select device N, or the one at USB path PATH (1-3.2).
  --dry-run          Show the change without writing it.
  --json             Print one JSON document instead of cards and lines.
  --verbose          Write a trace of the run to standard error for a bug report.
  -h, --help         Show help without device access.

Examples:
  tessapad key f13
  tessapad key key2 ctrl+shift+f13
  tessapad key key3 none --layer 2
)help";

// The usage has neither CONTROL nor --layer, unlike the key page. Order matters to the user: a
// keyboard key must already be configured before a trigger can be set. The key page gives the
// other half of the rule, that a later key change keeps an existing trigger and that replacing
// another kind of action starts from press.
constexpr std::string_view kTriggerHelp = R"help(Usage: tessapad trigger <press|release|both> [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Set when the configured key fires on devices that support key triggers.
Requires the device to have a keyboard key configured.

Values:
  press      Fire when the key is pressed
  release    Fire when the key is released
  both       Fire on both press and release

Options:
  --device N|PATH   Select device N, or the one at USB path PATH (1-3.2).
  --dry-run         Show the change without writing it.
  --json            Print one JSON document instead of cards and lines.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad trigger press
  tessapad trigger release
)help";

// A comma separates strokes and a plus joins modifiers to a stroke, so "ctrl+c,ctrl+v" counts as
// two strokes of the 115 allowed, not four. The ranges and defaults of --interval and --repeat are
// given in the prose above the options list. They are literal text and do not follow the min and
// max of an optionRule, so a changed limit needs an edit here as well.
constexpr std::string_view kMacroHelp = R"help(Usage: tessapad macro [CONTROL] <STROKE[,STROKE...]> [--interval MS] [--repeat COUNT] [--layer N] [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Controls (multi-control devices, default: key1): key1-key12, knob-left, knob-press, knob-right, knob1-left..knob4-right
Use 1..115 comma-separated key strokes using base key names from "tessapad key --help".
On devices that support per-stroke modifiers, prefix strokes with ctrl+, shift+, alt+ or super+.
--interval accepts 1..65535 milliseconds (default: 50).
--repeat accepts 1..255 repetitions (default: 1).

Options:
  --layer N          Layer 1..15 on multi-layer devices (default: 1).
  --device N|PATH    Select device N, or the one at USB path PATH (1-3.2).
  --dry-run          Show the change without writing it.
  --json             Print one JSON document instead of cards and lines.
  --verbose          Write a trace of the run to standard error for a bug report.
  -h, --help         Show help without device access.

Examples:
  tessapad macro a,b,c
  tessapad macro key3 ctrl+c,ctrl+v
)help";

// The words none, wheelup and wheeldown are those MouseWords documents beside the button names,
// and each stands alone, while real buttons can be joined with a plus. Since wheelup and wheeldown
// already set the wheel, they exclude --wheel. Omitted values count as zero: "left --x 5" means
// the left button with x 5, y 0 and wheel 0. The range is symmetric, so -128 is outside it.
constexpr std::string_view kMouseHelp = R"help(Usage: tessapad mouse [CONTROL] <BUTTONS> [--x N] [--y N] [--wheel N] [--layer N] [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Controls (multi-control devices, default: key1): key1-key12, knob-left, knob-press, knob-right, knob1-left..knob4-right
Buttons: left, right, middle, none. Join buttons with +, for example left+right.
Use none alone for movement without a button, or a zero action.
Use wheelup or wheeldown alone for one wheel tick. Do not combine with --wheel.
X, Y and wheel accept -127..127. Omitted values are zero.

Options:
  --layer N          Layer 1..15 on multi-layer devices (default: 1).
  --device N|PATH    Select device N, or the one at USB path PATH (1-3.2).
  --dry-run          Show the change without writing it.
  --json             Print one JSON document instead of cards and lines.
  --verbose          Write a trace of the run to standard error for a bug report.
  -h, --help         Show help without device access.

Examples:
  tessapad mouse left
  tessapad mouse knob1-press middle
)help";

// Some words here, such as stop, mute and volumeup, are also base keys on the key page. The
// command decides the meaning: there they select keyboard usages, here media actions. A raw usage
// has to be padded to four digits, so 0x00e9 has the right form and 0xe9 does not. The upper limit
// 0x023c is 572 in decimal, and zero is excluded.
constexpr std::string_view kMediaHelp = R"help(Usage: tessapad media [CONTROL] <ACTION|0xHHHH> [--layer N] [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Controls (multi-control devices, default: key1): key1-key12, knob-left, knob-press, knob-right, knob1-left..knob4-right
Names ignore case:
  play, pause, record, fastforward, rewind, next, prev, previous, stop, eject
  playpause, mute, volumeup, volumedown, calculator, mycomputer, browser, email
  search, home, back, forward, refresh, bookmarks
Raw usages need exactly four hexadecimal digits and must be 0x0001..0x023c.

Options:
  --layer N          Layer 1..15 on multi-layer devices (default: 1).
  --device N|PATH    Select device N, or the one at USB path PATH (1-3.2).
  --dry-run          Show the change without writing it.
  --json             Print one JSON document instead of cards and lines.
  --verbose          Write a trace of the run to standard error for a bug report.
  -h, --help         Show help without device access.

Examples:
  tessapad media volumeup
  tessapad media knob-right volumeup
)help";

// The brackets in the mode list carry a rule: five modes take an optional colour, while
// cycle-slow, cycle-fast and off are shown without one. Leaving the colour out keeps the current
// one instead of resetting it. The digits are red, green and blue pairs, so 0000ff is blue only.
// The examples leave out the #, because a shell treats an unquoted word starting with # as a
// comment and would drop the colour.
constexpr std::string_view kRgbHelp = R"help(Usage: tessapad rgb <MODE> [RGB] [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
RGB is six hexadecimal digits, with or without a leading #, for example 0000ff for blue.
Omit RGB to preserve the current colour. Key settings stay unchanged.

Modes:
  static [RGB]   Single static colour
  breathe [RGB]  Single breathing colour
  cycle-slow     Full-colour slow cycle
  cycle-fast     Full-colour fast cycle
  flash [RGB]    Flash on click
  held [RGB]     On while pressed, off on release
  toggle [RGB]   Toggle on click
  off            Lights off

Options:
  --device N|PATH    Select device N, or the one at USB path PATH (1-3.2).
  --dry-run          Show the change without writing it.
  --json             Print one JSON document instead of cards and lines.
  --verbose          Write a trace of the run to standard error for a bug report.
  -h, --help         Show help without device access.

Examples:
  tessapad rgb static 0000ff
  tessapad rgb static
  tessapad rgb off
)help";

// These modes are separate from those of the rgb page, although off appears in both and cycle
// resembles cycle-slow and cycle-fast there. No colour is taken here.
constexpr std::string_view kLedHelp = R"help(Usage: tessapad led <MODE> [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Configure the LED backlight mode on devices that support LED modes.

Modes:
  off        Backlight off
  reactive   Pulse the last pressed key
  cycle      Cycle all key LEDs

Options:
  --device N|PATH   Select device N, or the one at USB path PATH (1-3.2).
  --dry-run         Show the change without writing it.
  --json            Print one JSON document instead of cards and lines.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad led reactive
  tessapad led cycle
  tessapad led off
)help";

// The action may be left out, in which case check applies; FirmwareActions documents the same
// default by listing it first. The $XDG_STATE_HOME in the text is printed literally, not expanded.
// With --no-restore the layout is still saved and only the writing back is skipped, so the saved
// file can be given to "tessapad apply" afterwards.
constexpr std::string_view kFirmwareHelp = R"help(Usage: tessapad firmware [check|update] [--device N|PATH] [--dry-run] [--no-restore] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Check or update official vendor firmware on supported SayoDevice macropads.
Without an action, "tessapad firmware" checks for updates without modifying the device.
Before it flashes, an update saves the pad's layout in $XDG_STATE_HOME/tessapad/
or, without it, in ~/.local/state/tessapad/; after the restart it writes back
what the new firmware changed, as "tessapad apply" would with that file.

Actions:
  check      Query current firmware and check the vendor CDN (default)
  update     Download and install the latest official vendor firmware

Options:
  --device N|PATH   Select device N, or the one at USB path PATH (1-3.2).
  --dry-run         Show the change without flashing it.
  --no-restore      Save the layout but do not write it back after an update.
  --json            Print one JSON document instead of cards and lines.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad firmware
  tessapad firmware check
  tessapad firmware update
  tessapad firmware update --no-restore
)help";

// The layout described here is the input of the apply command, so the two pages describe one
// format and must stay in agreement. Controls that do nothing get an explicit line because a
// control left out of the file would not be cleared on the other pad. There is no --dry-run, as
// the command only reads. With --json the fields are printed in place of the layout.
constexpr std::string_view kExportHelp = R"help(Usage: tessapad export [--device N|PATH] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Prints everything the pad reads back as a layout that "tessapad apply" takes:
a comment line naming the pad, one line for every control of every readable
layer, and one for the lighting. A control that does nothing is written as
"key CONTROL none", so that applying the layout to another pad clears it there.
Pads whose settings cannot be read back are refused.

Options:
  --device N|PATH   Select device N, or the one at USB path PATH (1-3.2).
  --json            Print the pad's fields as one JSON document instead.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad export > layout.txt
  tessapad export --device 2
)help";

// The later-line rule works per control and layer: "key key2 f13" followed by "key key2 f14"
// leaves f14, while the same control with --layer 2 is a separate setting. The device is chosen
// once on the command line and not in the lines, since the whole layout goes to one pad in one
// sequence. The size limit is 1048576 bytes, and a file of exactly that size is still within it.
constexpr std::string_view kApplyHelp = R"help(Usage: tessapad apply <FILE> [--device N|PATH] [--dry-run] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
FILE holds one command per line, as typed after "tessapad", with quotes and
backslashes as in a shell; "-" reads standard input. Blank lines and lines
starting with # are skipped. Lines may use key, trigger, macro, media, mouse,
rgb and led, without --device. A later line for the same control and layer wins.
"key CONTROL none" leaves a control doing nothing, on pads that can store that.
Every line is checked before the pad is touched; the whole layout is then
written in one sequence, and only the settings that differ are listed.
A file without settings lines, or larger than 1 MiB, is refused.

Options:
  --device N|PATH   Select device N, or the one at USB path PATH (1-3.2).
  --dry-run         Show the changes without writing them.
  --json            Print one JSON document instead of cards and lines.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad apply layout.txt
  tessapad export | tessapad apply - --device 2
)help";

// The exit status is part of what this page promises, so scripts may test it: 0 when every
// supported pad can be used, 1 otherwise. The --device wording differs from the other pages
// because here it narrows which devices are examined. The usage has no --dry-run, as nothing is
// sent to a pad.
constexpr std::string_view kDoctorHelp = R"help(Usage: tessapad doctor [--device N|PATH] [--json] [--verbose]

Run "tessapad" without arguments to inspect connected devices.
Looks at every USB device of the vendors whose pads tessapad supports, and at
the system, and gives one finding a line, with what to do where something is
wrong: whether the device is a supported pad, whether its device node is there
with the kernel driver that makes it, whether your user may open the node and
why not (udev rules, login session, file modes), whether another process holds
it, and whether firmware updates can work. Nothing is sent to any pad.
Exits 0 when every supported pad can be used, and 1 otherwise.

Options:
  --device N|PATH   Look at device N, or at the device at USB path PATH (1-3.2), only.
  --json            Print one JSON document instead of lines.
  --verbose         Write a trace of the run to standard error for a bug report.
  -h, --help        Show help without device access.

Examples:
  tessapad doctor
  tessapad doctor --device 1-3.2
)help";

}  // namespace

// Returns a view of one of the constants above. They are string literals with static storage, so
// the caller may keep the view for the whole run and has nothing to free. The switch has no
// default label, which lets compilers that check enum switches warn when a new command word has no
// page.
std::string_view helpText(commandWord command) {
  switch (command) {
    // This value means that no command word was given, so a bare request for help gets the page
    // that lists the commands.
    case commandWord::none:
      return kGeneralHelp;
    case commandWord::key:
      return kKeyHelp;
    case commandWord::trigger:
      return kTriggerHelp;
    case commandWord::macro:
      return kMacroHelp;
    case commandWord::mouse:
      return kMouseHelp;
    case commandWord::media:
      return kMediaHelp;
    case commandWord::rgb:
      return kRgbHelp;
    case commandWord::led:
      return kLedHelp;
    // Only the command word is passed in, so check and update share this page with the bare
    // command.
    case commandWord::firmware:
      return kFirmwareHelp;
    // The user types "export", but that is a C++ keyword and cannot name an enumerator, hence the
    // longer name.
    case commandWord::exportLayout:
      return kExportHelp;
    case commandWord::apply:
      return kApplyHelp;
    case commandWord::doctor:
      return kDoctorHelp;
  }
  // Reached only when the value matches no case, which an enum allows through a cast. Without this
  // return, control would run off the end of a function that returns a value, which is undefined
  // behaviour; the general page is a usable answer for an unknown word.
  return kGeneralHelp;
}

}  // namespace cli

// The family-neutral model of a pad: what a driver reads from one (its card),
// what it can carry (its limits), the change a command asks for, the plan a
// driver makes of it and what writing the plan did. Drivers fill these
// values; the command layer checks, renders and reports them once for every
// family. Nothing here formats for the terminal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/actions.h"
#include "base/error.h"

namespace pad {

// The commands a pad may carry, in the order its card lists them.
enum class Command { key, trigger, mouse, media, macro, rgb, led, firmware };
// The word as typed: "key", "firmware", ...
std::string_view CommandName(Command command);

// How far a probe came, in the order a probe can reach the states.
enum class ProbeStatus { refused, reportDescriptorFailed, getReportFailed, invalidReport, rawReportOnly, closeFailed };
// "refused", "report-descriptor-failed", ... as the card shows them.
std::string_view StatusWord(ProbeStatus status);

// One colour of a pad's lighting.
struct Colour {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  bool operator==(const Colour&) const = default;
};
// "#RRGGBB", upper case.
std::string ColourText(Colour colour);

enum class ActionType { none, keystroke, media, mouse, sequence };

struct MouseEvent {
  int Buttons = 0;
  int DX = 0;
  int DY = 0;
  int Wheel = 0;
  bool operator==(const MouseEvent&) const = default;
};

// What one control does on one layer, as a pad stores it.
struct Binding {
  ActionType Type = ActionType::none;
  std::vector<base::Stroke> Strokes;
  std::uint16_t MediaUsage = 0;
  MouseEvent Mouse;
  bool operator==(const Binding&) const = default;
};

// A binding that sends nothing when its control is used: no action, or an
// action without strokes, usage, buttons or movement. A layout writes it as
// "key CONTROL none".
bool DoesNothing(const Binding& binding);
// Whether a pad holding a does what b asks: the same action (a keystroke and
// a one-stroke sequence alike), or nothing for both.
bool SameEffect(const Binding& a, const Binding& b);

// The neutral binding of a family's decoded slot, whose action type the
// family's own code has named.
template <class Slot>
Binding BindingOf(ActionType type, const Slot& slot) {
  Binding out;
  out.Type = type;
  if (type == ActionType::none) return out;
  out.Strokes = slot.Strokes;
  out.MediaUsage = slot.MediaUsage;
  out.Mouse = {slot.Mouse.Buttons, slot.Mouse.DX, slot.Mouse.DY, slot.Mouse.Wheel};
  return out;
}

struct Lighting {
  std::string Mode;
  pad::Colour Colour;
};

// A pad in its bootloader, as its probe read it.
struct BootloaderInfo {
  std::uint16_t ModelCode = 0;
  std::uint16_t Version = 0;
  std::vector<std::uint8_t> Reply;  // the start of its CHECK_FW reply
};

// What the firmware command needs of a pad.
struct FirmwareState {
  int Protocol = 0;
  std::uint16_t ModelCode = 0;
  std::uint16_t Version = 0;
  bool Bootloader = false;
};

// Settings a single-key pad stores that no command can change safely yet.
struct Undecoded {
  std::uint8_t Type = 0;             // byte 0
  std::vector<std::uint8_t> Start;   // bytes 0-15
};

// What a probe read of one pad, filled as far as the probe came.
struct Card {
  std::string Product;       // the name in the card's heading
  std::string PhysicalPath;
  std::set<Command> Commands;  // what the pad carries, as far as the probe tells
  // The pad's commands are known without a probe, so the card lists them
  // right under its path whatever the probe read.
  bool CommandsBeforeProbe = false;
  std::optional<ProbeStatus> Status;  // none: the pad answers without a probe status
  // The probe status of a card with a layout comes before its bindings
  // rather than after them.
  bool StatusFirst = false;

  // Keys and knobs, when the probe told them.
  bool HasLayout = false;
  int Keys = 0;
  int Knobs = 0;
  // Layer-1 bindings by control ("key1", "knob1-left"); BindingsRead false:
  // the pad's settings cannot be read back.
  bool BindingsRead = false;
  std::map<std::string, Binding> Bindings;
  // The bindings of every layer the pad reads back, by layer from 1 and
  // then by control; layer 1 is the same as Bindings.
  std::map<int, std::map<std::string, Binding>> Layers;
  std::optional<pad::Lighting> Lighting;

  // A single-key pad's one stored action; nullopt inside: not decodable.
  bool SingleAction = false;
  std::optional<base::Action> Action;
  // A single-key pad's card shows only the part the command is about.
  bool Focused = false;
  std::optional<pad::Undecoded> Undecoded;

  std::optional<BootloaderInfo> Bootloader;
  std::optional<FirmwareState> Firmware;

  // The raw bytes read when nothing else could be.
  std::vector<std::uint8_t> Descriptor;
  int DescriptorLength = 0;
  std::vector<std::uint8_t> Input;
  int InputLength = 0;
  // A lone idle byte that says nothing and is not shown.
  bool InputIdle = false;

  // A pad in its bootloader did not answer: it may be restarting; the text
  // is the error that said so.
  std::optional<std::string> Restarting;
};

// What a pad can carry, known before any device access.
struct Limits {
  std::string Product;   // the name in every refusal, escaped
  std::set<Command> Commands;
  bool SingleKey = false;   // one key and no layers: --layer and other controls are refused
  int Layers = 1;
  // Keys and knobs when known before the probe, else 0 and 0; a pad whose
  // layout only its probe tells checks its controls after the probe.
  int Keys = 0;
  int Knobs = 0;
  bool BasicKeysOnly = false;
  int MacroStrokes = 0;          // 0: no limit
  bool MacroOptions = true;      // --interval and --repeat
  bool MacroModifiers = true;    // modifiers in a macro's strokes
  // Modifiers only on the first stroke of a three-stroke macro.
  bool PlainLaterStrokes = false;
  bool (*MediaUsage)(std::uint16_t usage) = nullptr;  // null: every usage
  bool OneMouseKind = false;     // a mouse binding is one wheel, drag, click or move
  std::vector<std::string> RefusedRGBModes;
  // A control can be left doing nothing ("key CONTROL none"), as the pad
  // stores a control that was never bound.
  bool StoresNone = false;
};

// The change a command asks of one pad.
struct Change {
  Command command = Command::key;
  std::string Control = "key1";
  int Layer = 1;
  bool LayerGiven = false;
  base::Changes Settings;
  // The control does nothing on that layer (key only; Settings is empty).
  bool Clear = false;
  std::optional<base::Action> Action;
  std::vector<base::Stroke> Strokes;
  int LedMode = 0;
  // What a mouse action does ("wheel", "drag", "click", "move"), as the
  // command layer's check classified it.
  std::string MouseKind;
};

// One side of a row of the change list.
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
using Shown = std::variant<Unknown, std::string, base::Stroke, std::vector<base::Stroke>, std::optional<base::Action>,
                           Binding, Colour>;
struct Row {
  std::string Setting;
  Shown Before;
  Shown After;
  std::size_t Change = 0;  // the change of the prepared list it shows
};

// A device node a driver keeps open and locked for a plan, from the probe
// that read the pad to the end of the write, so that no other run can
// change the pad in between. Close gives the close's error, once; a node
// dropped without Close is closed then, its error lost.
class OpenNode {
 public:
  virtual ~OpenNode() = default;
  virtual base::Result<> Close() = 0;
};

// A change a driver prepared for one pad: the rows it shows and what its
// apply needs, which only that driver reads.
struct Plan {
  std::vector<Row> Rows;
  std::string SavedLine;  // the line that ends a successful write
  std::shared_ptr<const void> Payload;
  // The node the probe opened, where the family keeps it: Apply closes it,
  // and so does whoever drops the plan without applying it.
  std::shared_ptr<OpenNode> Node;
};

// A setting that the pad read back after a write as other than written.
struct Mismatch {
  std::string Setting;
  Shown Held;
  Shown Written;
};

// What a write did, also when it failed.
struct WriteOutcome {
  bool Attempted = false;  // a write may have reached the pad
  // The pad holds the plan: read back where the pad reports its settings.
  bool Saved = false;
  bool Detached = false;   // the pad's keys may stay silent until it is plugged in again
  // The written reports the pad took before the write stopped, where the
  // family counts them.
  std::optional<int> Written;
  // Saved as far as the pad took it, but the pad cannot report the settings
  // written, so nothing read them back.
  bool Unverified = false;
  // Every setting the read-back after the write found other than written;
  // the write is then not saved.
  std::vector<Mismatch> Mismatches{};
};

}  // namespace pad

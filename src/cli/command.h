// The parsed command line: one record that carries everything the device
// families need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"

namespace cli {

// The command word. Code that decides by command switches over it without a
// default, so that the compiler names every switch a new command misses.
enum class commandWord { none, key, trigger, macro, mouse, media, rgb, led, firmware, exportLayout, apply, doctor };

// The word as typed: "key", "firmware", ...; "" for none.
std::string_view commandName(commandWord word);
// The command a typed word names; none for an unknown word.
std::optional<commandWord> commandFromName(std::string_view name);
// key, macro, mouse and media: the commands whose binding lives on one
// control of one layer.
bool isControlCommand(commandWord word);

struct publicCommand {
  commandWord command = commandWord::none;  // none inspects every device
  std::string control = "key1";
  bool controlGiven = false;
  int layer = 1;
  bool layerGiven = false;
  base::Changes settingChanges;
  // key CONTROL none: the control is to do nothing (settingChanges empty).
  bool clear = false;
  std::optional<base::Action> action;
  int device = 0;
  std::string devicePath;  // a USB path from --device ("1-3.2"); "" = not given
  int ledMode = 0;
  bool ledModeGiven = false;
  std::string firmwareAction;
  bool macroOptionsGiven = false;
  bool macroHasModifiers = false;
  bool macroBeyondBasicKeys = false;
  int macroStrokeCount = 0;
  std::vector<base::Stroke> strokes;
  // apply: the layout file, "-" for standard input.
  std::string layoutFile;
  // Show the change rows and stop before anything is written.
  bool dryRun = false;
  // firmware update: keep the saved layout without writing it back.
  bool noRestore = false;
  bool help = false;
  bool version = false;  // -V or --version, alone
  bool json = false;     // --json: one JSON document on standard output

  bool isReadOnly() const;
  // --device was given, as a number or as a USB path.
  bool deviceGiven() const { return device > 0 || !devicePath.empty(); }
};

base::Result<publicCommand> parsePublic(const std::vector<std::string>& args);
// Whether the arguments ask for JSON, also when they are refused, so that a
// refusal gives its document too.
bool jsonRequested(const std::vector<std::string>& args);

}  // namespace cli

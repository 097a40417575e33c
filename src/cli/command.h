// The parsed command line: one record that carries everything the device
// families need.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/actions.h"
#include "base/error.h"

namespace cli {

struct publicCommand {
  std::string command;  // "" inspects every device
  std::string control = "key1";
  bool controlGiven = false;
  int layer = 1;
  bool layerGiven = false;
  base::Changes settingChanges;
  std::optional<base::Action> action;
  int device = 0;
  int ledMode = 0;
  bool ledModeGiven = false;
  std::string firmwareAction;
  bool macroOptionsGiven = false;
  bool macroHasModifiers = false;
  bool macroBeyondBasicKeys = false;
  int macroStrokeCount = 0;
  std::vector<base::Stroke> strokes;
  bool help = false;

  bool isReadOnly() const;
};

base::Result<publicCommand> parsePublic(const std::vector<std::string>& args);

}  // namespace cli

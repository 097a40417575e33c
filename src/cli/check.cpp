#include "cli/check.h"

#include <algorithm>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "cli/descriptions.h"
#include "cli/grammar.h"
#include "cli/outcome.h"
#include "pad/controls.h"
#include "pad/messages.h"

namespace cli {

namespace {

constexpr std::string_view kBasicKeys = "{} supports keys a-z, 0-9, and f1-f24 (usages 0x04..0x73) only";
constexpr std::string_view kNoLed = "{} does not support led; use \"tessapad rgb\" instead";
constexpr std::string_view kNoMacroOptions = "{} does not support --interval or --repeat";
constexpr std::string_view kMediaAction = "{} does not support that media action";
constexpr std::string_view kNoTrigger = "{} does not support trigger (key release triggers)";
constexpr std::string_view kNoLayer = "{} does not support --layer";
constexpr std::string_view kSingleKey = "{} has a single key and does not support {}";
constexpr std::string_view kLayers = "{} supports layers 1..{} only";
constexpr std::string_view kNoRGB = "{} does not support rgb; use \"tessapad led\" instead";
constexpr std::string_view kNoCommand = "{} does not support {}";
constexpr std::string_view kNoFirmwareUpdates = "{} does not support firmware updates";
constexpr std::string_view kRGBMode = "{} does not support RGB mode {}";
constexpr std::string_view kMacroStrokes = "{} supports up to {} strokes per macro";
constexpr std::string_view kMacroModifiers = "{} does not support modifiers on strokes 2..3 of a 3-stroke macro";
constexpr std::string_view kNoMacroModifiers =
    "{} does not support modifiers in macro sequences; use base key names only";

constexpr std::string_view kNoNone = "{} cannot store a control without an action";

constexpr std::string_view kSingleControl = "key1";

std::optional<int> setting(const publicCommand& cmd, std::string_view name) {
  auto it = cmd.settingChanges.find(std::string(name));
  if (it == cmd.settingChanges.end()) return std::nullopt;
  return it->second;
}

template <class T>
const T* actionAs(const publicCommand& cmd) {
  return cmd.action ? std::get_if<T>(&*cmd.action) : nullptr;
}

base::Error unsupported(pad::Command command, const std::string& product) {
  switch (command) {
    case pad::Command::led:
      return base::Errorf(kNoLed, product);
    case pad::Command::rgb:
      return base::Errorf(kNoRGB, product);
    case pad::Command::trigger:
      return base::Errorf(kNoTrigger, product);
    case pad::Command::firmware:
      return base::Errorf(kNoFirmwareUpdates, product);
    case pad::Command::key:
    case pad::Command::mouse:
    case pad::Command::media:
    case pad::Command::macro:
      break;
  }
  return base::Errorf(kNoCommand, product, pad::CommandName(command));
}

base::Result<> checkMacro(const publicCommand& cmd, const pad::Limits& limits) {
  const std::string& product = limits.Product;
  if (!limits.MacroOptions && cmd.macroOptionsGiven) return base::Errorf(kNoMacroOptions, product);
  const int strokes = std::max(cmd.macroStrokeCount, static_cast<int>(cmd.strokes.size()));
  if (limits.MacroStrokes > 0 && strokes > limits.MacroStrokes) {
    return base::Errorf(kMacroStrokes, product, limits.MacroStrokes);
  }
  if (limits.PlainLaterStrokes && cmd.strokes.size() == 3 &&
      (cmd.strokes[1].Modifiers != 0 || cmd.strokes[2].Modifiers != 0)) {
    return base::Errorf(kMacroModifiers, product);
  }
  if (!limits.MacroModifiers && cmd.macroHasModifiers) return base::Errorf(kNoMacroModifiers, product);
  if (limits.BasicKeysOnly && cmd.macroBeyondBasicKeys) return base::Errorf(kBasicKeys, product);
  return {};
}

}  // namespace

std::optional<pad::Command> padCommand(commandWord word) {
  switch (word) {
    case commandWord::none:
    case commandWord::exportLayout:
    case commandWord::apply:
    case commandWord::doctor:
      return std::nullopt;
    case commandWord::key:
      return pad::Command::key;
    case commandWord::trigger:
      return pad::Command::trigger;
    case commandWord::macro:
      return pad::Command::macro;
    case commandWord::mouse:
      return pad::Command::mouse;
    case commandWord::media:
      return pad::Command::media;
    case commandWord::rgb:
      return pad::Command::rgb;
    case commandWord::led:
      return pad::Command::led;
    case commandWord::firmware:
      return pad::Command::firmware;
  }
  return std::nullopt;
}

base::Result<> checkCapabilities(const publicCommand& cmd, const pad::Limits& limits) {
  const std::string& product = limits.Product;
  if (limits.SingleKey) {
    if (cmd.layerGiven) return base::Errorf(kNoLayer, product);
    if (cmd.controlGiven && cmd.control != kSingleControl) return base::Errorf(kSingleKey, product, cmd.control);
  } else if (isControlCommand(cmd.command)) {
    if (!parseControlName(cmd.control)) return base::Errorf(pad::kNoSuchControl, product, base::Quote(cmd.control));
    if (limits.Keys > 0) {
      if (auto fits = pad::CheckControl(product, limits.Keys, limits.Knobs, cmd.control); !fits) return fits;
    }
    if (cmd.layer < 1 || cmd.layer > limits.Layers) return base::Errorf(kLayers, product, limits.Layers);
  }

  const std::optional<pad::Command> command = padCommand(cmd.command);
  if (!command) return {};
  if (!limits.Commands.contains(*command)) return unsupported(*command, product);
  switch (*command) {
    case pad::Command::key: {
      if (cmd.clear) {
        if (!limits.StoresNone) return base::Errorf(kNoNone, product);
        break;
      }
      auto key = setting(cmd, base::kSettingKey);
      if (limits.BasicKeysOnly && (!key || !base::isBasicKey(*key))) return base::Errorf(kBasicKeys, product);
      break;
    }
    case pad::Command::rgb: {
      auto mode = setting(cmd, base::kSettingRgbMode);
      std::string_view name = mode ? base::rgbModeName(*mode) : "";
      if (std::ranges::find(limits.RefusedRGBModes, name) != limits.RefusedRGBModes.end()) {
        return base::Errorf(kRGBMode, product, base::Quote(name));
      }
      break;
    }
    case pad::Command::macro:
      return checkMacro(cmd, limits);
    case pad::Command::media: {
      const auto* media = actionAs<base::MediaAction>(cmd);
      if (media && limits.MediaUsage && !limits.MediaUsage(static_cast<std::uint16_t>(media->Usage))) {
        return base::Errorf(kMediaAction, product);
      }
      break;
    }
    case pad::Command::mouse:
      if (const auto* mouse = actionAs<base::MouseAction>(cmd); mouse && limits.OneMouseKind) {
        auto kind = mouseEventKind(product, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel);
        if (!kind) return kind.error();
      }
      break;
    case pad::Command::trigger:
    case pad::Command::led:
    case pad::Command::firmware:
      break;
  }
  return {};
}

pad::Change changeOf(const publicCommand& cmd, const pad::Limits& limits) {
  pad::Change change;
  change.command = padCommand(cmd.command).value_or(pad::Command::key);
  change.Control = cmd.control;
  change.Layer = cmd.layer;
  change.LayerGiven = cmd.layerGiven;
  change.Settings = cmd.settingChanges;
  change.Clear = cmd.clear;
  change.Action = cmd.action;
  change.Strokes = cmd.strokes;
  change.LedMode = cmd.ledMode;
  if (const auto* mouse = actionAs<base::MouseAction>(cmd); mouse && limits.OneMouseKind) {
    auto kind = mouseEventKind(limits.Product, mouse->Buttons, mouse->X, mouse->Y, mouse->Wheel);
    if (kind) change.MouseKind = std::string(*kind);
  }
  return change;
}

}  // namespace cli

/*
 * Turns the model's commands, probe states and colours into text, and compares bindings by what
 * they do rather than by how they are stored.
 */
#include "pad/model.h"

#include <fmt/format.h>

namespace pad {

std::string_view CommandName(Command command) {
  switch (command) {
    case Command::key:
      return "key";
    case Command::trigger:
      return "trigger";
    case Command::mouse:
      return "mouse";
    case Command::media:
      return "media";
    case Command::macro:
      return "macro";
    case Command::rgb:
      return "rgb";
    case Command::led:
      return "led";
    case Command::firmware:
      return "firmware";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new command has no word here.
  return "";
}

std::string_view StatusWord(ProbeStatus status) {
  switch (status) {
    case ProbeStatus::refused:
      return "refused";
    case ProbeStatus::reportDescriptorFailed:
      return "report-descriptor-failed";
    case ProbeStatus::getReportFailed:
      return "get-report-failed";
    case ProbeStatus::invalidReport:
      return "invalid-report";
    case ProbeStatus::rawReportOnly:
      return "raw-report-only";
    case ProbeStatus::closeFailed:
      return "close-failed";
  }
  return "";
}

bool DoesNothing(const Binding& binding) {
  // Only the field that belongs to the type counts: a media binding with usage 0 does nothing,
  // even if it holds strokes.
  switch (binding.Type) {
    case ActionType::keystroke:
    case ActionType::sequence:
      return binding.Strokes.empty();
    case ActionType::media:
      return binding.MediaUsage == 0;
    case ActionType::mouse:
      return binding.Mouse == MouseEvent{};
    case ActionType::none:
      break;
  }
  return true;
}

bool SameEffect(const Binding& a, const Binding& b) {
  // Settled first, since idle bindings may differ in type: none and a mouse action without
  // movement are alike, yet the comparison below would tell them apart.
  if (DoesNothing(a) || DoesNothing(b)) return DoesNothing(a) && DoesNothing(b);
  auto keys = [](ActionType t) { return t == ActionType::sequence ? ActionType::keystroke : t; };
  return keys(a.Type) == keys(b.Type) && a.Strokes == b.Strokes && a.MediaUsage == b.MediaUsage && a.Mouse == b.Mouse;
}

std::string ColourText(Colour colour) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "#";
  for (std::uint8_t c : {colour.Red, colour.Green, colour.Blue}) {
    // High four bits first, so each channel always fills two digits: 10 gives "0A".
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

}  // namespace pad

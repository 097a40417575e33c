/*
 * Lays out what a driver has read of a pad as terminal text. renderCard prints the heading and
 * path, then picks one body by precedence: undecoded settings, bootloader, layout with bindings,
 * write-only pad, and last a bare probe status. Single action, lighting and restart lines follow
 * the body, except that an undecoded card ends early. formatBinding and shownText turn values into
 * words, and changeLines builds the rows of a change list from them. Output errors are not checked
 * here; the caller asks the human object for them.
 */
#include "cli/card.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/hex.h"
#include "cli/descriptions.h"
#include "cli/grammar.h"
#include "cli/outcome.h"
#include "pad/controls.h"

namespace cli {

namespace {

constexpr std::string_view kWriteOnly = "write-only";
constexpr std::string_view kNone = "none";
// The card's colour field, whose value carries its own swatch.
constexpr std::string_view kColourLine = "  {:<10} {}\n";
constexpr std::string_view kHeading = "[{}] {}";
constexpr std::string_view kWriteOnlySettings = "Write-only (not readable over USB)";
constexpr std::string_view kKnobBindings = "left: {}, press: {}, right: {}";
constexpr std::string_view kBootloaderLayout = "Bootloader recovery mode";
constexpr std::string_view kBootloaderModel = "0x{:04x}, version {} (0x{:04x}), CHECK_FW reply {}";
constexpr std::string_view kUnknownLayout = "Unknown (unsupported configuration)";
constexpr std::string_view kRawType = "0x{:02x} (byte 0)";
constexpr std::string_view kBlocked = "Fields are not decoded. Changes are blocked.";
constexpr std::string_view kRestarting = "Device is restarting. Wait a few seconds and run tessapad again.";
constexpr std::string_view kStaysInBootloader =
    "If it stays in bootloader mode, run tessapad firmware update --device {} to recover.";

// A control that is absent from the map reads "none", the same word formatBinding gives for an
// empty binding, so the card does not tell the two apart.
std::string bindingOf(const pad::Card& card, const std::string& control) {
  auto it = card.Bindings.find(control);
  return it == card.Bindings.end() ? std::string(kNone) : formatBinding(it->second);
}

void rawBytes(const human& out, const pad::Card& card) {
  // The length is kept apart from the bytes, so a probe that recorded a length but no data still
  // gets its lines. The number printed is the recorded length, not the size of the hex text's
  // source.
  if (!card.Descriptor.empty() || card.DescriptorLength != 0) {
    out.field("Descriptor bytes", std::to_string(card.DescriptorLength));
    out.field("Descriptor hex", base::HexEncode(card.Descriptor));
  }
  // After a failed GET_REPORT the input lines appear even when nothing arrived, because a count of
  // 0 is itself the finding.
  if (!card.Input.empty() || card.InputLength != 0 || card.Status == pad::ProbeStatus::getReportFailed) {
    out.field("Input bytes", std::to_string(card.InputLength));
    out.field("Input hex", base::HexEncode(card.Input));
  }
}

// The status of a pad that was read but whose probe still ended badly (its
// node did not close): said rather than showing a card that looks whole.
void unfinished(const human& out, const pad::Card& card) {
  if (card.Status && *card.Status != pad::ProbeStatus::rawReportOnly) out.field("Status", pad::StatusWord(*card.Status));
}

void lighting(const human& out, const pad::Lighting& light) {
  out.field("Mode", light.Mode);
  // Written whole so that the swatch and the value stay on one line at
  // every width.
  out.write(base::Messagef(kColourLine, "Colour", out.rgb(light.Colour)));
}

void layoutAndBindings(const human& out, const pad::Card& card) {
  out.field("Layout", formatLayoutSummary(card.Keys, card.Knobs));
  out.field("Supports", supportsText(card.Commands));
  // StatusFirst only moves the status line: here it precedes the settings, at the end of the
  // function it follows the lighting. The two tests are opposites, so the line is never printed
  // twice.
  if (card.StatusFirst) unfinished(out, card);
  if (!card.BindingsRead) {
    out.field("Settings", kWriteOnlySettings);
  } else {
    // Controls count from 1, and the name printed is also the key looked up in Bindings, so label
    // and lookup cannot drift apart.
    for (int key = 1; key <= card.Keys; ++key) {
      const std::string name = pad::KeyControl(key);
      out.field(name, bindingOf(card, name));
    }
    for (int knob = 1; knob <= card.Knobs; ++knob) {
      auto part = [&](const char* side) { return bindingOf(card, pad::KnobControl(knob, side)); };
      out.field(fmt::format("knob{}", knob), base::Messagef(kKnobBindings, part("left"), part("press"), part("right")));
    }
  }
  if (card.Lighting) lighting(out, *card.Lighting);
  if (!card.StatusFirst) unfinished(out, card);
}

void bootloader(const human& out, int n, const pad::Card& card, const pad::BootloaderInfo& boot) {
  out.field("Layout", kBootloaderLayout);
  // The version is passed twice because the format shows it in decimal and in hex: 18 reads
  // "version 18 (0x0012)".
  out.field("Model", base::Messagef(kBootloaderModel, boot.ModelCode, boot.Version, boot.Version,
                                    base::SpacedHex(boot.Reply)));
  out.field("Supports", supportsText(card.Commands));
  out.field("Settings", base::Messagef(kBootloaderStatus, n));
  unfinished(out, card);
}

void singleAction(const human& out, const std::optional<base::Action>& action) {
  // An absent action gives a null pointer here and so takes the else branch, where
  // actionDescription receives the empty optional.
  if (const auto* key = action ? std::get_if<base::KeyboardAction>(&*action) : nullptr) {
    out.field("Key", base::keyCombination(key->Modifiers, key->Key));
    out.field("On", base::triggerName(key->Trigger));
  } else {
    out.field("Action", actionDescription(action));
  }
}

}  // namespace

std::string supportsText(const std::set<pad::Command>& commands) {
  std::string out;
  // The set iterates in the order of the Command values, so the text is the same however the
  // driver filled it. An empty set gives an empty string.
  for (pad::Command command : commands) {
    if (!out.empty()) out += ", ";
    out += pad::CommandName(command);
  }
  return out;
}

// Cases without content break out of the switch to the shared "none" at the end: no strokes, or
// media usage 0. A mouse binding has no such test and is described even when all its numbers are
// zero.
std::string formatBinding(const pad::Binding& binding) {
  switch (binding.Type) {
    case pad::ActionType::keystroke:
    case pad::ActionType::sequence:
      if (binding.Strokes.empty()) break;
      return base::keySequence(binding.Strokes);
    case pad::ActionType::media:
      if (binding.MediaUsage == 0) break;
      return actionDescription(base::Action(base::MediaAction{binding.MediaUsage}));
    case pad::ActionType::mouse: {
      const pad::MouseEvent& m = binding.Mouse;
      return actionDescription(base::Action(base::MouseAction{m.Buttons, m.DX, m.DY, m.Wheel}));
    }
    case pad::ActionType::none:
      break;
  }
  return std::string(kNone);
}

std::string shownText(const pad::Shown& shown) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, pad::Unknown>) {
          return std::string(kWriteOnly);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, base::Stroke>) {
          return base::keyCombination(value.Modifiers, value.Usage);
        } else if constexpr (std::is_same_v<T, std::vector<base::Stroke>>) {
          return base::keySequence(value);
        } else if constexpr (std::is_same_v<T, std::optional<base::Action>>) {
          return actionDescription(value);
        } else if constexpr (std::is_same_v<T, pad::Binding>) {
          return formatBinding(value);
        } else {
          // The last branch takes whatever the tests above did not name, which is the colour. A
          // new alternative in pad::Shown needs its own branch before this one.
          return pad::ColourText(value);
        }
      },
      shown);
}

std::vector<base::changeView> changeRows(const std::vector<pad::Row>& rows) {
  std::vector<base::changeView> out;
  // Moving the text is fine because the lines belong to a temporary that lives until the loop
  // ends.
  for (changeLine& line : changeLines(rows)) out.push_back(std::move(line.Text));
  return out;
}

std::vector<changeLine> changeLines(const std::vector<pad::Row>& rows) {
  auto colourOf = [](const pad::Shown& shown) -> std::optional<pad::Colour> {
    if (const auto* colour = std::get_if<pad::Colour>(&shown)) return *colour;
    return std::nullopt;
  };
  std::vector<changeLine> out;
  for (const pad::Row& row : rows) {
    // A side that holds no colour gets an empty optional, so a row from an unknown value to a
    // colour has the text "write-only" on the left and a colour on the right only.
    out.push_back({{row.Setting, shownText(row.Before), shownText(row.After)}, colourOf(row.Before), colourOf(row.After)});
  }
  return out;
}

void renderCard(const human& out, int n, const pad::Card& card) {
  out.heading(base::Messagef(kHeading, n, card.Product));
  out.field("USB path", card.PhysicalPath);
  const bool layoutShown = card.HasLayout || card.Bootloader;
  // The layout and bootloader bodies print their own "Supports" line, so this one is held back for
  // them to avoid showing it twice.
  if (card.CommandsBeforeProbe && !layoutShown) out.field("Supports", supportsText(card.Commands));
  if (card.Undecoded) {
    out.field("Layout", kUnknownLayout);
    out.field("Raw type", base::Messagef(kRawType, card.Undecoded->Type));
    out.field("Raw 0-15", base::HexEncode(card.Undecoded->Start));
    out.line(kStyleYellow, kBlocked);
    // Leaving here skips the action, lighting and restart lines as well, even if the card carries
    // them.
    return;
  }
  if (card.Bootloader) {
    bootloader(out, n, card, *card.Bootloader);
  } else if (card.HasLayout) {
    layoutAndBindings(out, card);
  } else if (card.Status == pad::ProbeStatus::rawReportOnly) {
    out.field("Settings", kWriteOnlySettings);
    if (!card.InputIdle) out.field("Input hex", base::HexEncode(card.Input));
  } else if (card.Status) {
    out.field("Status", pad::StatusWord(*card.Status));
    rawBytes(out, card);
  }
  if (card.SingleAction) singleAction(out, card.Action);
  // layoutAndBindings already shows the lighting of a card with a layout; without this test the
  // mode and colour would appear twice.
  if (card.Lighting && !card.HasLayout) lighting(out, *card.Lighting);
  if (card.Restarting) {
    out.field("Detail", composedText{*card.Restarting});
    out.line(kStyleYellow, kRestarting);
    out.line(kStyleYellow, base::Messagef(kStaysInBootloader, n));
  }
}

}  // namespace cli

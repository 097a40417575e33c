#include "cli/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "base/message.h"
#include "base/names.h"
#include "base/text.h"
#include "cli/check.h"
#include "cli/grammar.h"
#include "cli/human.h"

namespace cli {

namespace {

constexpr std::string_view kUnterminatedQuote = "unterminated {} quote";
constexpr std::string_view kTrailingBackslash = "line ends with a backslash";
constexpr std::string_view kRefusedLine = "{}:{}: {}";
constexpr std::string_view kMoreRefused = "{}: {} more lines refused";
constexpr std::string_view kNoSettings = "{}: no settings lines to apply";
constexpr std::string_view kTooLarge = "{}: larger than 1 MiB, which no layout is";
// Refusals beyond these are counted rather than listed: a file that is no
// layout at all would otherwise fill the terminal.
constexpr int kListedRefusals = 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLayoutCommands =
    "{} is not accepted in a layout; use key, trigger, macro, media, mouse, rgb or led";
constexpr std::string_view kLayoutOption = "{} is not accepted in a layout";
constexpr std::string_view kHeadingLine = "# tessapad layout: {}, USB path {}";
constexpr std::string_view kFirmwarePart = ", firmware {} (0x{:04x})";
constexpr std::string_view kUnreadLayer = "# layer {} is not read back by this pad and is left out";
constexpr std::string_view kUnreadLayers = "# layers {}..{} are not read back by this pad and are left out";

constexpr std::string_view kBlanks = " \t\r";
// Inside double quotes a backslash escapes only these.
constexpr std::string_view kDoubleQuoteEscapes = "$`\"\\\n";

bool layoutCommand(commandWord word) {
  switch (word) {
    case commandWord::key:
    case commandWord::trigger:
    case commandWord::macro:
    case commandWord::media:
    case commandWord::mouse:
    case commandWord::rgb:
    case commandWord::led:
      return true;
    case commandWord::none:
    case commandWord::firmware:
    case commandWord::exportLayout:
    case commandWord::apply:
    case commandWord::doctor:
      return false;
  }
  return false;
}

// What a layout line may not say although the command line may.
base::Result<> layoutOnly(const std::vector<std::string>& words, const publicCommand& cmd) {
  if (!layoutCommand(cmd.command)) {
    // Options may come before the command word.
    const std::string_view word = cmd.command == commandWord::none ? words.front() : commandName(cmd.command);
    return base::Errorf(kLayoutCommands, base::QuoteExcerpt(word));
  }
  for (const std::string& word : words) {
    for (std::string_view option : {"--device", "--dry-run", "--help", "-h"}) {
      if (word == option || word.starts_with(std::string(option) + "=")) return base::Errorf(kLayoutOption, option);
    }
  }
  return {};
}

std::string mouseWords(int buttons, int x, int y, int wheel) {
  std::string out;
  if (buttons == 0 && x == 0 && y == 0 && (wheel == 1 || wheel == -1)) return wheel == 1 ? "wheelup" : "wheeldown";
  for (const base::NamedValue& row : base::MouseButtonTable()) {
    if (buttons & row.Value) out += (out.empty() ? "" : "+") + std::string(row.Name);
  }
  if (out.empty()) out = "none";
  if (x != 0) out += fmt::format(" --x {}", x);
  if (y != 0) out += fmt::format(" --y {}", y);
  if (wheel != 0) out += fmt::format(" --wheel {}", wheel);
  return out;
}

std::string mediaWord(int usage) {
  std::string_view name = base::mediaName(usage);
  return name.empty() ? fmt::format("0x{:04x}", usage) : std::string(name);
}

// The command, control and value of a binding; a binding that does
// nothing is written as "key CONTROL none", which every family that stores
// it takes back.
std::string bindingLine(const std::string& control, const pad::Binding& binding) {
  if (!pad::DoesNothing(binding)) {
    switch (binding.Type) {
      case pad::ActionType::keystroke:
      case pad::ActionType::sequence:
        // One stroke is a key line whichever form the pad stored it in: a
        // one-stroke macro is written back as a keystroke, so a copy exports
        // as its source does. A stroke of modifiers alone has no key for
        // "key" to name.
        if (binding.Strokes.size() == 1 && binding.Strokes[0].Usage != 0) {
          return fmt::format("key {} {}", control, base::keySequence(binding.Strokes));
        }
        return fmt::format("macro {} {}", control, base::keySequence(binding.Strokes));
      case pad::ActionType::media:
        return fmt::format("media {} {}", control, mediaWord(binding.MediaUsage));
      case pad::ActionType::mouse: {
        const pad::MouseEvent& m = binding.Mouse;
        return fmt::format("mouse {} {}", control, mouseWords(m.Buttons, m.DX, m.DY, m.Wheel));
      }
      case pad::ActionType::none:
        break;
    }
  }
  return fmt::format("key {} {}", control, kNoAction);
}

// A single-key pad's action: its key has no name and its pad no layers.
std::vector<std::string> actionLines(const base::Action& action) {
  if (const auto* key = std::get_if<base::KeyboardAction>(&action)) {
    return {fmt::format("key {}", base::keyCombination(key->Modifiers, key->Key)),
            fmt::format("trigger {}", base::triggerName(key->Trigger))};
  }
  if (const auto* multi = std::get_if<base::MultiAction>(&action)) {
    std::vector<base::Stroke> strokes;
    for (std::uint8_t usage : multi->Keys) strokes.push_back({0, usage});
    return {fmt::format("macro {} --interval {} --repeat {}", base::keySequence(strokes), multi->Interval,
                        multi->Repeat)};
  }
  if (const auto* media = std::get_if<base::MediaAction>(&action)) return {"media " + mediaWord(media->Usage)};
  const auto& mouse = std::get<base::MouseAction>(action);
  return {"mouse " + mouseWords(mouse.Buttons, mouse.X, mouse.Y, mouse.Wheel)};
}

// The refusals of a layout's lines, one per line as "NAME:LINE: message",
// the first kListedRefusals of them listed and the rest counted.
class refusalList {
 public:
  explicit refusalList(std::string_view name) : name_(name) {}
  void add(int number, std::string_view message) {
    if (++count_ > kListedRefusals) return;
    if (!text_.empty()) text_ += '\n';
    text_ += base::Messagef(kRefusedLine, name_, number, message);
  }
  bool empty() const { return count_ == 0; }
  base::Error error() const {
    if (count_ <= kListedRefusals) return base::Error(text_);
    return base::Error(text_ + "\n" + base::Messagef(kMoreRefused, name_, count_ - kListedRefusals));
  }

 private:
  std::string_view name_;
  std::string text_;
  int count_ = 0;
};

std::vector<std::string> controlsOf(const pad::Card& card) {
  std::vector<std::string> controls;
  for (int key = 1; key <= card.Keys; ++key) controls.push_back(fmt::format("key{}", key));
  for (int knob = 1; knob <= card.Knobs; ++knob) {
    for (const char* side : {"left", "press", "right"}) controls.push_back(fmt::format("knob{}-{}", knob, side));
  }
  return controls;
}

}  // namespace

base::Result<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (kBlanks.find(c) != std::string_view::npos) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\\') {
      if (i + 1 == line.size()) return base::Errorf(kTrailingBackslash);
      word += line[++i];
      inWord = true;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return base::Errorf(kUnterminatedQuote, "single");
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
      inWord = true;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 1 < line.size() && kDoubleQuoteEscapes.find(line[j + 1]) != std::string_view::npos) {
          ++j;
        }
        word += line[j];
      }
      if (j == line.size()) return base::Errorf(kUnterminatedQuote, "double");
      i = j;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

base::Result<std::vector<layoutLine>> parseLayout(std::string_view text, std::string_view name) {
  if (text.size() > kMaxLayoutBytes) return base::Errorf(kTooLarge, name);
  // An editor's byte order mark is no part of the first line's command.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<layoutLine> lines;
  refusalList refusals(name);
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    auto refuse = [&](const base::Error& err) {
      // A refusal with a suggestion keeps it, on the line it is about.
      std::string message = err.Text();
      for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos;) message.replace(at, 1, ". ");
      refusals.add(number, message);
    };
    base::Result<std::vector<std::string>> words = splitWords(line);
    if (!words) {
      refuse(words.error());
      continue;
    }
    if (words->empty()) continue;
    base::Result<publicCommand> cmd = parsePublic(*words);
    if (!cmd) {
      refuse(cmd.error());
      continue;
    }
    if (auto allowed = layoutOnly(*words, *cmd); !allowed) {
      refuse(allowed.error());
      continue;
    }
    lines.push_back({number, std::move(*cmd)});
  }
  if (!refusals.empty()) return refusals.error();
  // An empty file is what a failed export before a pipe leaves: applying
  // it must not look like a pad that holds the layout already.
  if (lines.empty()) return base::Errorf(kNoSettings, name);
  return lines;
}

base::Error refusedLines(std::string_view name, const std::vector<lineRefusal>& refusals) {
  refusalList list(name);
  for (const lineRefusal& r : refusals) list.add(r.Number, r.Message);
  return list.error();
}

base::Result<> checkLayout(std::string_view name, const std::vector<layoutLine>& lines, const pad::Limits& limits) {
  refusalList refusals(name);
  for (const layoutLine& line : lines) {
    if (auto ok = checkCapabilities(line.Command, limits); !ok) refusals.add(line.Number, ok.error().Text());
  }
  if (!refusals.empty()) return refusals.error();
  return {};
}

bool readsBack(const pad::Card& card) {
  if (card.Bootloader || card.Undecoded) return false;
  if (card.SingleAction) return card.Action.has_value();
  return card.HasLayout && card.BindingsRead && !card.Layers.empty();
}

std::string layoutText(const pad::Card& card, const pad::Limits& limits) {
  // No text from a pad may start a line of its own, which apply would take
  // for a setting.
  std::string out = base::Messagef(kHeadingLine, escapeHuman(card.Product), escapeHuman(card.PhysicalPath));
  if (card.Firmware && card.Firmware->Version != 0) {
    out += base::Messagef(kFirmwarePart, card.Firmware->Version, card.Firmware->Version);
  }
  out += '\n';
  if (card.SingleAction && card.Action) {
    for (const std::string& line : actionLines(*card.Action)) out += line + '\n';
  }
  const std::vector<std::string> controls = controlsOf(card);
  // A pad without layers refuses --layer, so its lines name none.
  for (const auto& [layer, bindings] : card.Layers) {
    for (const std::string& control : controls) {
      auto it = bindings.find(control);
      if (it == bindings.end()) continue;
      out += bindingLine(control, it->second);
      out += limits.SingleKey ? "\n" : fmt::format(" --layer {}\n", layer);
    }
  }
  const int layers = limits.Layers;
  const int read = card.Layers.empty() ? layers : card.Layers.rbegin()->first;
  if (read + 1 == layers) out += base::Messagef(kUnreadLayer, layers) + "\n";
  if (read + 1 < layers) out += base::Messagef(kUnreadLayers, read + 1, layers) + "\n";
  if (card.Lighting) {
    const std::optional<int> code = base::rgbModeCode(card.Lighting->Mode);
    if (code && base::rgbModeTakesColour(*code)) {
      const pad::Colour c = card.Lighting->Colour;
      out += fmt::format("rgb {} {:02x}{:02x}{:02x}\n", card.Lighting->Mode, c.Red, c.Green, c.Blue);
    } else {
      out += fmt::format("rgb {}\n", card.Lighting->Mode);
    }
  }
  return out;
}

}  // namespace cli

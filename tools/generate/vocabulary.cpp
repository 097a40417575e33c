#include "vocabulary.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/names.h"
#include "base/text.h"
#include "cli/help.h"

namespace gen {

namespace {

std::vector<std::string> namesOf(std::span<const base::NamedValue> table) {
  std::vector<std::string> names;
  for (const base::NamedValue& row : table) names.emplace_back(row.Name);
  return names;
}

std::vector<std::string> words(std::span<const std::string_view> table) {
  return {table.begin(), table.end()};
}

std::string withoutFullStop(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// The words of a help text's two-column block ("  press      Fire when ...")
// with their texts, in the order the help lists them; a word followed by an
// argument ("static [RGB]") counts as the word alone.
std::vector<std::pair<std::string, std::string>> listedValues(std::string_view help, std::string_view title) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HelpBlock& block : SplitHelp(help)) {
    if (block.Title != title) continue;
    for (const std::string& line : block.Lines) {
      auto [name, text] = SplitColumns(line);
      out.emplace_back(name.substr(0, name.find(' ')), text);
    }
  }
  return out;
}

// Each word's text from the help's block; fails when the help lists another
// set of words than the table, so that neither can drift from the other.
base::Result<std::vector<std::string>> notesFromHelp(const Command& c, std::string_view title,
                                                     const std::vector<std::string>& words) {
  std::vector<std::pair<std::string, std::string>> listed = listedValues(c.Help, title);
  std::vector<std::string> notes;
  for (const std::string& word : words) {
    auto it = std::ranges::find_if(listed, [&](const auto& row) { return row.first == word; });
    if (it == listed.end()) {
      return base::Error(fmt::format("the help text of {} does not describe {}", base::Quote(c.Word), base::Quote(word)));
    }
    notes.push_back(withoutFullStop(it->second));
  }
  if (listed.size() != words.size()) {
    return base::Error(fmt::format("the help text of {} lists other values than its table", base::Quote(c.Word)));
  }
  return notes;
}

// Which table a command's value comes from, and what each value means. A new
// command word stops the build here until its value is described.
base::Result<> describeValue(Command& c, const Vocabulary& v) {
  std::vector<std::string> keys = v.Keys, keyNotes;
  for (const base::NamedValue& row : base::KeyTable()) keyNotes.push_back(fmt::format("keyboard usage {:#04x}", row.Value));
  for (const base::NamedValue& alias : base::KeyAliasTable()) {
    keys.emplace_back(alias.Name);
    keyNotes.push_back(fmt::format("the same as {}", base::keyName(alias.Value)));
  }
  base::Result<std::vector<std::string>> notes;
  switch (c.Id) {
    case cli::commandWord::key:
    case cli::commandWord::macro:
      c.Kind = c.Id == cli::commandWord::key ? ValueKind::Combination : ValueKind::Sequence;
      c.Values = keys;
      c.ValueNotes = keyNotes;
      return {};
    case cli::commandWord::mouse:
      c.Kind = ValueKind::Buttons;
      c.Values = v.MouseButtons;
      c.ValueNotes.assign(c.Values.size(), "mouse button");
      return {};
    case cli::commandWord::media:
      c.Values = v.Media;
      for (const base::NamedValue& row : base::MediaTable()) {
        c.ValueNotes.push_back(fmt::format("consumer usage {:#06x}", row.Value));
      }
      return {};
    case cli::commandWord::trigger:
      c.Values = v.Triggers;
      notes = notesFromHelp(c, "Values", c.Values);
      break;
    case cli::commandWord::rgb:
      c.Values = v.RgbModes;
      notes = notesFromHelp(c, "Modes", c.Values);
      break;
    case cli::commandWord::led:
      c.Values = v.LedModes;
      notes = notesFromHelp(c, "Modes", c.Values);
      break;
    case cli::commandWord::firmware:
      c.Values = v.FirmwareActions;
      notes = notesFromHelp(c, "Actions", c.Values);
      break;
    case cli::commandWord::exportLayout:
    case cli::commandWord::doctor:
      return {};  // export and doctor take no value
    case cli::commandWord::apply:
      c.Kind = ValueKind::File;
      c.Values = {"-"};
      c.ValueNotes = {"the layout from standard input"};
      return {};
    case cli::commandWord::none:
      return base::Error(fmt::format("no value table for the command {}", base::Quote(c.Word)));
  }
  if (!notes) return notes.error();
  c.ValueNotes = std::move(*notes);
  return {};
}

// The lighting modes in the order the rgb help lists them, which is the
// order a user reads everywhere; the table's order is the devices' codes.
base::Result<std::vector<std::string>> rgbModesInHelpOrder() {
  std::vector<std::string> modes;
  for (const auto& [name, text] : listedValues(cli::helpText(cli::commandWord::rgb), "Modes")) {
    if (!base::rgbModeCode(name)) return base::Error(fmt::format("the rgb help lists the unknown mode {}", base::Quote(name)));
    modes.push_back(name);
  }
  if (modes.size() != base::RgbModeTable().size()) return base::Error("the rgb help does not list every lighting mode");
  return modes;
}

const HelpBlock* findBlock(const std::vector<HelpBlock>& blocks, std::string_view title) {
  for (const HelpBlock& b : blocks) {
    if (b.Title == title) return &b;
  }
  return nullptr;
}

Option parseOption(std::string_view line) {
  auto [synopsis, description] = SplitColumns(line);
  Option o;
  o.Description = description;
  std::string_view rest = synopsis;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(", ");
    std::string_view word = rest.substr(0, end);
    if (word.starts_with("-")) {
      o.Names.emplace_back(word);
    } else {
      o.Argument = word;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    while (rest.starts_with(",") || rest.starts_with(" ")) rest.remove_prefix(1);
  }
  return o;
}

std::vector<Option> optionsIn(const HelpBlock* block) {
  std::vector<Option> out;
  if (block) {
    for (const std::string& line : block->Lines) out.push_back(parseOption(line));
  }
  return out;
}

}  // namespace

std::string OptionNote(const Option& o) { return withoutFullStop(o.Description); }

std::string OptionNote(const cli::optionRule& rule) {
  return fmt::format("an integer from {} to {}", rule.min, rule.max);
}

std::string CommandNote(const Command& c) { return withoutFullStop(c.Summary); }

std::string Join(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (const std::string& w : list) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

std::vector<HelpBlock> SplitHelp(std::string_view text) {
  std::vector<HelpBlock> blocks;
  bool open = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) {
      blocks.emplace_back();
      open = true;
      if (line.back() == ':' && !line.starts_with(" ")) {
        blocks.back().Title = line.substr(0, line.size() - 1);
        continue;
      }
    }
    blocks.back().Lines.emplace_back(line);
  }
  return blocks;
}

std::pair<std::string, std::string> SplitColumns(std::string_view line) {
  std::string text = base::TrimSpace(line);
  std::size_t gap = text.find("  ");
  if (gap == std::string::npos) return {text, ""};
  return {text.substr(0, gap), base::TrimSpace(std::string_view(text).substr(gap))};
}

base::Result<Vocabulary> CollectVocabulary() {
  Vocabulary v;
  v.Controls = cli::ControlNames();
  v.Keys = namesOf(base::KeyTable());
  for (const base::NamedValue& alias : base::KeyAliasTable()) {
    v.Aliases.push_back(fmt::format("{}={}", alias.Name, base::keyName(alias.Value)));
  }
  v.Modifiers = namesOf(base::ModifierTable());
  v.Media = namesOf(base::MediaTable());
  v.Triggers = namesOf(base::TriggerTable());
  base::Result<std::vector<std::string>> rgbModes = rgbModesInHelpOrder();
  if (!rgbModes) return rgbModes.error();
  v.RgbModes = std::move(*rgbModes);
  v.LedModes = namesOf(base::LedModeTable());
  v.MouseButtons = namesOf(base::MouseButtonTable());
  v.MouseWords = words(cli::MouseWords());
  // What the mouse help says of each word, as a listing shows it.
  v.MouseWordNotes = {"no button", "one wheel tick up", "one wheel tick down"};
  if (v.MouseWords != std::vector<std::string>{"none", "wheelup", "wheeldown"}) {
    return base::Error("the mouse words changed; describe them here");
  }
  v.KeyWords = words(cli::KeyWords());
  v.KeyWordNotes = {"the control does nothing"};
  if (v.KeyWords != std::vector<std::string>{"none"}) return base::Error("the key words changed; describe them here");
  v.FirmwareActions = words(cli::FirmwareActions());
  std::vector<std::string> layered;
  for (cli::commandWord word : cli::CommandWords()) {
    if (cli::isControlCommand(word)) layered.emplace_back(cli::commandName(word));
  }
  std::string last = layered.back();
  layered.pop_back();
  v.LayerOptionCommands = Join(layered, ", ") + " and " + last;

  std::vector<HelpBlock> general = SplitHelp(cli::helpText(cli::commandWord::none));
  const HelpBlock* commands = findBlock(general, "Commands");
  const HelpBlock* options = findBlock(general, "Options");
  const HelpBlock* examples = findBlock(general, "Examples");
  if (!commands || !options || !examples) {
    return base::Error("the general help text lost its Commands, Options or Examples block");
  }
  for (cli::commandWord word : cli::CommandWords()) {
    Command c;
    c.Id = word;
    c.Word = cli::commandName(word);
    for (const std::string& line : commands->Lines) {
      auto [synopsis, summary] = SplitColumns(line);
      if (synopsis == c.Word || synopsis.starts_with(c.Word + " ")) {
        c.Arguments = base::TrimSpace(std::string_view(synopsis).substr(c.Word.size()));
        c.Summary = summary;
      }
    }
    if (c.Summary.empty()) {
      return base::Error(fmt::format("the general help text does not list the command {}", base::Quote(c.Word)));
    }
    c.Help = cli::helpText(word);
    if (c.Help == cli::helpText(cli::commandWord::none)) {
      return base::Error(fmt::format("the command {} has no help text of its own", base::Quote(c.Word)));
    }
    c.TakesControl = cli::isControlCommand(word);
    c.HelpOptions = optionsIn(findBlock(SplitHelp(c.Help), "Options"));
    if (c.HelpOptions.empty()) {
      return base::Error(fmt::format("the help text of {} lists no options", base::Quote(c.Word)));
    }
    for (const cli::optionRule& rule : cli::ActionOptions()) {
      if (rule.command == word) c.Options.push_back(rule);
    }
    if (base::Result<> ok = describeValue(c, v); !ok) return ok.error();
    v.Commands.push_back(std::move(c));
  }
  v.GeneralOptions = optionsIn(options);
  for (const std::string& line : examples->Lines) v.Examples.push_back(base::TrimSpace(line));
  return v;
}

}  // namespace gen

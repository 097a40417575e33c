// tessapad(1): the help texts turned into roff, with the value tables, the
// supported devices and the device states taken from the program itself.
#include <fmt/format.h>

#include <algorithm>

#include "base/names.h"
#include "base/trace.h"
#include "base/text.h"
#include "cli/json.h"
#include "cli/outcome.h"
#include "drivers/registry.h"
#include "usb/real_system.h"
#include "outputs.h"

namespace gen {

namespace {

// Text as roff shows it literally: backslashes and minus signs escaped (so
// that options copy as ASCII), and no line that roff takes for a request.
std::string roff(std::string_view text) {
  // Works on plain text for one output line: only the first character is checked for a request, so
  // a line break inside the text would leave the next line unguarded. Markup such as \fB must be
  // added after this call, because its backslash would be escaped too and the page would show it
  // as text.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // \e prints the escape character itself. For example, C:\x becomes C:\ex.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& prints nothing but moves the dot or quote away from the start of the line, where roff would
  // read a request. ".5" becomes "\&.5". The test looks at the escaped text, which is enough
  // because neither escape begins with one of these two characters.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Takes plain text and escapes it here, so a caller must not pass text that already went through
// roff(). The closing \fR goes back to the roman font, not to the font in use before, so bold text
// cannot sit inside an italic stretch.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }

// The name goes in unescaped, and the line break at the end lets the next text or request start on
// its own line.
std::string section(std::string_view name) { return fmt::format(".SH {}\n", name); }

// Both arguments are placed as they are, so callers escape plain text first and may pass markup.
// .TP takes exactly the next input line as its tag, so a tag must not hold a line break. The final
// line break is what lets callers append another request directly after it.
std::string tagged(std::string_view tag, std::string_view text) {
  return fmt::format(".TP\n{}\n{}\n", tag, text);
}

// Escapes each line itself, so callers pass plain text. .nf stops roff from filling, which keeps
// one output line per input line, and .RS and .RE indent the block. The .RE also ends the caller's
// own paragraph indent, which commandBody() restores with .IP.
std::string literal(const std::vector<std::string>& lines) {
  std::string out = ".RS\n.nf\n";
  for (const std::string& l : lines) out += roff(l) + "\n";
  return out + ".fi\n.RE\n";
}

// A help line that ends inside a sentence: the help text wraps its prose
// at its width, so the sentence goes on in a line that starts in lower case.
bool continuesOnto(const std::vector<std::string>& lines, std::size_t i) {
  // The last line of a block has no successor, so it always ends its sentence.
  if (i + 1 >= lines.size()) return false;
  const std::string& next = lines[i + 1];
  // Only ASCII a to z counts as a continuation. An empty line, an indented list line or one that
  // starts with a capital, digit or quote ends the sentence: "and the knobs" is joined to the line
  // before it, "The knobs" is not.
  return !next.empty() && next[0] >= 'a' && next[0] <= 'z';
}

// One command's help text below its synopsis: its sentences as a paragraph,
// one to a line as the help text has them, its two-column lists as tagged
// paragraphs, its name lists and examples as they stand. The options are
// listed once, under OPTIONS.
std::string commandBody(const Command& c) {
  // The caller has just written the command's .TP paragraph, and everything here continues under
  // that tag. Blocks are handled in the order of the help text: the untitled ones as prose with
  // embedded lists, the titled ones as a heading line followed by tagged or literal lines.
  std::string out;
  for (const HelpBlock& block : SplitHelp(c.Help)) {
    if (block.Title.empty()) {
      // One sentence or statement per line, as the help text has them;
      // indented lines are a list that stands as it is.
      std::vector<std::string> indented;
      // .RE drops the indent of the tagged paragraph; a paragraph without
      // space takes it up again for the sentences after the list.
      bool afterList = false;
      // Writes the collected list, if there is one, and records whether it did. afterList has to
      // be set before the clear, which would otherwise make it false every time. Between two prose
      // lines nothing is collected, so the call writes nothing and leaves afterList false.
      auto flush = [&] {
        if (!indented.empty()) out += literal(indented);
        afterList = !indented.empty();
        indented.clear();
      };
      for (std::size_t i = 0; i < block.Lines.size(); ++i) {
        const std::string& line = block.Lines[i];
        // These lines are left out because the synopsis already shows the usage line through
        // usageOf(), and commands() opens with a description of the run without a command.
        if (line.starts_with("Usage: ") || line.starts_with("Run \"tessapad\" without")) continue;
        // Two leading spaces mark a list line. It is only collected here, so that neighbouring
        // lines end up in one literal block. Its indent is trimmed because literal() sets its own.
        if (line.starts_with("  ")) {
          indented.push_back(base::TrimSpace(line));
          continue;
        }
        // A list that came before this sentence must be written first, or it would appear after
        // it.
        flush();
        // .PD 0 removes the gap above this one .IP, and the bare .PD restores the default distance
        // for the paragraphs that follow.
        if (afterList) out += ".PD 0\n.IP\n.PD\n";
        afterList = false;
        // A sentence that goes on in the next line is filled as one.
        out += roff(line) + (continuesOnto(block.Lines, i) ? "\n" : "\n.br\n");
      }
      // A block can end with list lines, and no prose line then follows to trigger the flush in
      // the loop.
      flush();
      // Takes up the indent of the tagged paragraph again for the next block, since a list may
      // just have ended it with .RE.
      out += ".IP\n";
      continue;
    }
    // options() writes these from the parsed options in the vocabulary, so a second copy here
    // would repeat them for every command.
    if (block.Title == "Options") continue;
    out += fmt::format("{}:\n", roff(block.Title));
    bool twoColumns = true;
    // One line without a second column is enough to make the whole block literal, so that a list
    // is never half tagged and half plain. SplitColumns() giving an empty second part is what
    // marks such a line.
    for (const std::string& line : block.Lines) twoColumns = twoColumns && !SplitColumns(line).second.empty();
    // Examples stay literal even when every line splits into two columns, since they are command
    // lines to be copied as they stand.
    if (twoColumns && block.Title != "Examples") {
      // .RS nests the tagged entries below the command's own paragraph, and .PD 0 sets them
      // without blank lines between. Both are undone after the loop.
      out += ".RS\n.PD 0\n";
      for (const std::string& line : block.Lines) {
        auto [name, text] = SplitColumns(line);
        out += tagged(bold(name), roff(text));
      }
      out += ".PD\n.RE\n";
    } else {
      std::vector<std::string> lines;
      // Only the outer white space goes; the spacing inside a line survives because literal()
      // turns filling off.
      for (const std::string& line : block.Lines) lines.push_back(base::TrimSpace(line));
      out += literal(lines);
    }
    out += ".IP\n";
  }
  return out;
}

// "tessapad key [CONTROL] <COMBINATION> [--layer N] [--device N]"
std::string usageOf(const Command& c) {
  // Gives the first line of the help text without its label: "Usage: tessapad key X" followed by
  // more lines gives "tessapad key X". The 7 is the length of "Usage: ". Without a line break
  // find() returns npos, and substr() then takes the whole text. The result is plain text, which
  // the caller escapes.
  std::string_view help = c.Help;
  help.remove_prefix(help.starts_with("Usage: ") ? 7 : 0);
  return std::string(help.substr(0, help.find('\n')));
}

// "key, ... and led change one setting, export prints the whole layout, ...",
// from the commands the vocabulary holds.
std::string commandKinds(const Vocabulary& v) {
  // "setting" collects the bold names that share one verb phrase, "parts" the finished phrases.
  // Both follow the order of the vocabulary, so reordering the commands there reorders this
  // sentence.
  std::vector<std::string> setting, parts;
  for (const Command& c : v.Commands) {
    // There is no default label: a command word that is not listed here adds nothing to the
    // sentence, so a new command needs a case of its own to be mentioned.
    switch (c.Id) {
      case cli::commandWord::key:
      case cli::commandWord::trigger:
      case cli::commandWord::macro:
      case cli::commandWord::mouse:
      case cli::commandWord::media:
      case cli::commandWord::rgb:
      case cli::commandWord::led:
        setting.push_back(bold(c.Word));
        break;
      case cli::commandWord::firmware:
        parts.push_back(bold(c.Word) + " checks or updates its firmware");
        break;
      case cli::commandWord::exportLayout:
        parts.push_back(bold(c.Word) + " prints its whole layout");
        break;
      case cli::commandWord::apply:
        parts.push_back(bold(c.Word) + " writes a whole layout in one sequence");
        break;
      // commands() describes this one in a separate paragraph, because it does not work on one
      // chosen pad.
      case cli::commandWord::doctor:
        break;
      case cli::commandWord::none:
        break;
    }
  }
  // Joins the names into one phrase and puts it first, whatever the order of the commands. With
  // key, rgb and led it reads "key, rgb and led change one setting"; with a single name there is
  // no comma and no "and".
  if (!setting.empty()) {
    std::string last = setting.back();
    setting.pop_back();
    parts.insert(parts.begin(), (setting.empty() ? last : Join(setting, ", ") + " and " + last) + " change one setting");
  }
  // With no phrase or only one there is nothing to put "and" between, and the code below needs a
  // last element to take off.
  if (parts.size() < 2) return Join(parts, "");
  std::string last = parts.back();
  parts.pop_back();
  return Join(parts, ", ") + " and " + last;
}

std::string commands(const Vocabulary& v) {
  // Decides both the exception in the opening sentence and the paragraph below it, so the page
  // mentions the command only when the vocabulary has it.
  const bool doctor = std::ranges::any_of(v.Commands, [](const Command& c) { return c.Id == cli::commandWord::doctor; });
  std::string out = section("COMMANDS");
  out += "Without a command, " + roff("tessapad") +
         " inspects every connected supported pad and prints one card per pad: its number, name, USB path, "
         "what it supports and the bindings and lighting it can report.\n"
         "Every other command" + std::string(doctor ? " but \\fBdoctor\\fR" : "") +
         " works on one pad, the only one or the one chosen with "
         "\\fB\\-\\-device\\fR \\fIN\\fR or \\fB\\-\\-device\\fR \\fIPATH\\fR (see OPTIONS): " +
         commandKinds(v) + ".\n";
  if (doctor) {
    out += "\\fBdoctor\\fR looks at every USB device of the vendors whose pads tessapad supports and at the "
           "system, sends nothing to any pad, and says in one line a finding what it found and what to do.\n";
  }
  // The body directly follows the tagged summary, so roff sets it under the same tag until the
  // next .TP.
  for (const Command& c : v.Commands) {
    out += tagged(bold(c.Word) + " " + roff(c.Arguments), roff(c.Summary));
    // Must come straight after the tagged() call: the body opens no tagged paragraph of its own
    // and relies on the indent of this one.
    out += commandBody(c);
  }
  return out;
}

std::string options(const Vocabulary& v) {
  // Written in three layers: the general options with their notes, then the numeric options of
  // each command with their ranges, then the options that only one command's help text lists.
  std::string out = section("OPTIONS");
  for (const Option& o : v.GeneralOptions) {
    std::vector<std::string> names;
    for (const std::string& name : o.Names) names.push_back(bold(name));
    std::string tag = Join(names, ", ");
    // The argument is set in italics outside the bold names, since each name already closed its
    // own font change.
    if (!o.Argument.empty()) tag += " \\fI" + roff(o.Argument) + "\\fR";
    out += tagged(tag, roff(o.Description));
  }
  out += fmt::format(".PP\n\\fB\\-\\-layer\\fR applies to {} only.\n", roff(v.LayerOptionCommands));
  out += ".PP\nA number given to \\fB\\-\\-device\\fR counts the compatible pads sorted by USB path, as the cards "
         "number them: after a pad is unplugged, the same number can name another pad. A USB path, as the card "
         "shows it in its \\(lqUSB path\\(rq row (" + roff("1-3") + " or " + roff("1-3.2") +
         "), names the port instead: it selects the pad there, and when no compatible pad is there the command "
         "fails and touches nothing. A command kept in the shell history is safer with the path.\n";
  for (const Command& c : v.Commands) {
    // The bounds come from the rule itself, so the page follows a change of the table. A rule from
    // 1 to 3 on key reads "For key: an integer from 1 to 3." The numbers go through roff() so that
    // a negative bound gets a proper minus sign.
    for (const cli::optionRule& rule : c.Options) {
      out += tagged(bold(rule.name) + " \\fIN\\fR",
                    fmt::format("For {}: an integer from {} to {}.", bold(c.Word), roff(std::to_string(rule.min)),
                                roff(std::to_string(rule.max))));
    }
    // An option that only this command's help lists and that takes no
    // value of a range.
    for (const Option& o : c.HelpOptions) {
      // True when the name has already been listed above, either as a general option or as one of
      // this command's ranged options.
      auto general = [&](const std::string& name) {
        return std::ranges::any_of(v.GeneralOptions, [&](const Option& g) { return std::ranges::count(g.Names, name) > 0; }) ||
               std::ranges::any_of(c.Options, [&](const cli::optionRule& rule) { return rule.name == name; });
      };
      // One known name is enough to skip the whole option, so a short and a long spelling of the
      // same option are not listed again when only one of them matches.
      if (std::ranges::any_of(o.Names, general)) continue;
      std::vector<std::string> names;
      for (const std::string& name : o.Names) names.push_back(bold(name));
      std::string what = o.Description;
      // The description now follows "For NAME: " inside a sentence, so its first letter is
      // lowered. Only ASCII A to Z changes; "Print the plan" becomes "print the plan", and a
      // leading digit or quote stays.
      if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z') what[0] = static_cast<char>(what[0] - 'A' + 'a');
      out += tagged(Join(names, ", "), fmt::format("For {}: {}", bold(c.Word), roff(what)));
    }
  }
  // These sentences carry their own markup and hand-escaped minus signs, so they must not pass
  // through roff().
  out += ".PP\nAn option's value follows it as the next argument or after \"=\" (\\fB\\-\\-device=2\\fR); "
         "each option is accepted once, before the command as well as after it (\\fBtessapad \\-\\-device 2 "
         "export\\fR).\n";
  return out;
}

std::string values(const Vocabulary& v) {
  std::vector<std::string> media;
  // The width of 6 counts the 0x prefix, so every code has at least four digits: 0xe9 is printed
  // as 0x00e9.
  for (const base::NamedValue& row : base::MediaTable()) media.push_back(fmt::format("{} ({:#06x})", row.Name, row.Value));
  std::vector<std::string> rgb;
  for (const std::string& mode : v.RgbModes) {
    // A mode name without a code is still listed, just without the [RGB] mark. The test of the
    // optional has to come first, because reading an empty one is undefined.
    std::optional<int> code = base::rgbModeCode(mode);
    rgb.push_back(mode + (code && base::rgbModeTakesColour(*code) ? " [RGB]" : ""));
  }
  std::string out = section("VALUES");
  out += "Every name is matched exactly after lower-casing; there is no prefix matching.\n";
  out += tagged("Controls", roff(Join(v.Controls, ", ")));
  // The list and the two bounds come from different places, the vocabulary and base, and the
  // sentence is right only while the key names are in usage order and span the same range.
  out += tagged("Key names", fmt::format("In the order of their HID keyboard usages {:#04x} to {:#04x}: {}.",
                                         base::kFirstKeyUsage, base::kLastKeyUsage, roff(Join(v.Keys, ", "))));
  out += tagged("Key aliases", roff(Join(v.Aliases, ", ")));
  out += tagged("No action", bold(Join(v.KeyWords, ", ")) +
                                 " alone, in place of a key combination: the control does nothing on that layer. "
                                 "Pads that cannot store a control without an action refuse it.");
  out += tagged("Modifiers", roff(Join(v.Modifiers, ", ")) + ", each at most once, joined to the key with +.");
  out += tagged("Media actions", roff(Join(media, ", ")) + ".");
  out += tagged("Triggers", roff(Join(v.Triggers, ", ")));
  out += tagged("RGB modes", roff(Join(rgb, ", ")));
  out += tagged("LED modes", roff(Join(v.LedModes, ", ")));
  out += tagged("Mouse buttons",
                roff(Join(v.MouseButtons, ", ")) + " joined with +, or one of " + roff(Join(v.MouseWords, ", ")) +
                    " alone.");
  // The order of the vocabulary carries meaning here: whatever stands first is presented as the
  // default.
  out += tagged("Firmware actions", roff(Join(v.FirmwareActions, ", ")) + "; the first is the default.");
  return out;
}

std::string devices() {
  std::string out = section("SUPPORTED DEVICES");
  for (const auto& driver : drivers::Builtin(usb::Real())) {
    // Title and Detail go in unescaped, so a driver's entries must already be roff text, with
    // their own escapes for minus signs and backslashes, and each title must fit on one line.
    for (const pad::ManualEntry& entry : driver->Identity().Devices) out += tagged(entry.Title, entry.Detail);
  }
  return out;
}

std::string states() {
  std::string out = section("DEVICE STATE");
  out += "Every changing command ends by saying which of three states the pad is in.\n";
  // The quoted messages come from the constants in cli, so a change of wording there reaches the
  // page by itself. They are plain text and are escaped before the \(lq and \(rq quotes are put
  // around them.
  out += tagged("Untouched: \\(lq" + roff(cli::kStoppedBeforeUpload) + "\\(rq",
                "Nothing was sent to the pad; the error below the line says why. Mend the cause and run the "
                "command again.");
  out += tagged("Uncertain: \\(lq" + roff(cli::kUncertain) + "\\(rq",
                "A write was handed to the kernel but could not be confirmed, so the pad may hold the old "
                "settings, the new ones or a mix. The line \\(lq" + roff(cli::kStop) +
                    "\\(rq follows: the tool never retries and never rolls back. Unplug and replug the pad, run "
                    "\\fBtessapad\\fR to see what it holds, then repeat the command if it is still needed.");
  // The quoted opening words are typed out here and do not come from a constant, so a change to
  // that message has to be repeated in this tag.
  out += tagged("Changed and confirmed: a green line that begins \\(lqSettings saved\\(rq",
                "The change was written and the pad's settings read back equal to it. Nothing more to do. A "
                "pad that acknowledged the write but reads back other settings ends uncertain instead, and the "
                "error names every setting that differs. Where the pad cannot report the settings written (an "
                "8890 pad; a K884x pad's layers other than 1 and its LED mode) the saved line is followed by "
                "\\(lq" + roff(cli::kSavedUnverified) + "\\(rq: the change was sent whole, but nothing read it back.");
  out += ".PP\nThe exit status is 0 only in the last state.\n";
  return out;
}

std::string jsonOutput() {
  std::string out = section("JSON OUTPUT");
  out += "With \\fB\\-\\-json\\fR, standard output carries one JSON document and nothing else: no header, "
         "colour or wrapping. Errors still go to standard error with the usual exit status. An inspection gives "
         "\\fBdevices\\fR, \\fBunsupported\\fR and \\fBerror\\fR; a changing command gives "
         "\\fBdevice\\fR, \\fBcommand\\fR, \\fBchanges\\fR, \\fBoutcome\\fR and \\fBerror\\fR, and the "
         "firmware command also \\fBfirmware\\fR, without its progress bar; a run that fails before it reaches "
         "a pad, the command line refused included, gives only \\fBerror\\fR, and beside it \\fBunsupported\\fR "
         "when no supported pad was found (an inspection then gives \\fBdevices\\fR too, empty). \\fBexport\\fR gives the fields "
         "of one member of \\fBdevices\\fR, every layer the pad reads back included, at the top of its "
         "document; \\fBapply\\fR gives a changing command's, whose \\fBchanges\\fR are the rows that differ. "
         "\\fBdoctor\\fR gives \\fBexamined\\fR, \\fBsystem\\fR, \\fBusable\\fR and \\fBerror\\fR. "
         "Fields are only ever added. A "
         "field of an array's members is written after the array's name and \\(lq[]\\(rq:\n";
  // The list follows the table in cli, which is asked with the registered drivers; the prose above
  // it is fixed text and has to be kept in step by hand.
  for (const cli::jsonField& field : cli::jsonFields(drivers::Builtin(usb::Real()))) {
    // The table's phrases as the page's sentences.
    std::string meaning(field.Meaning);
    // Raises a leading ASCII lower-case letter, so "the pad's name" becomes "The pad's name." once
    // the full stop is added below. The table's phrases therefore carry no full stop of their own.
    if (!meaning.empty() && meaning[0] >= 'a' && meaning[0] <= 'z') meaning[0] = static_cast<char>(meaning[0] - 'a' + 'A');
    out += tagged(bold(field.Path), roff(meaning + "."));
  }
  return out;
}

std::string exitStatus() {
  return section("EXIT STATUS") + tagged("0", "The command or the help text completed.") +
         tagged("1", "Any failure after the command line was accepted: no compatible device, device selection, "
                     "a refused capability, a device or network error, a failed verification, an error while "
                     "writing output; for doctor, a supported pad that cannot be used, or none at all.") +
         tagged("2", "The command line was refused; the message says which part and why.");
}

std::string environment() {
  // All of this is ready-made roff and skips roff(), so a new entry must escape its own minus
  // signs and backslashes. The .PP request works because tagged() ends with a line break, which
  // puts the dot at the start of a line; the sentence after it needs its own line break before the
  // next .TP.
  return section("ENVIRONMENT") +
         tagged("XDG_STATE_HOME", "Where \\fBfirmware update\\fR saves the pad's layout (see FILES), when it is an "
                                  "absolute path; any other value is ignored.") +
         tagged("HOME", "Without an absolute XDG_STATE_HOME, the layout goes below \\fI$HOME/.local/state\\fR. With "
                        "neither, an update of a pad that runs its firmware refuses before it fetches anything.") +
         tagged("NO_COLOR", "When set to a non-empty value, no colour is used.") +
         tagged("TERM", "When unset, empty or \\(lqdumb\\(rq, no colour is used. Colour is only ever used on a "
                        "terminal.") +
         tagged("COLORTERM", "\\(lqtruecolor\\(rq or \\(lq24bit\\(rq (any case) lets the colour of an RGB setting "
                             "show as a swatch.") +
         ".PP\nThe firmware commands download through libcurl, which reads these; no other command makes a "
         "connection.\n" +
         tagged("https_proxy, HTTPS_PROXY",
                "The proxy that downloads go through. The connection to the vendor's server is still TLS, its "
                "certificate checked against the system's store.") +
         tagged("ALL_PROXY, all_proxy", "The proxy when none is named for HTTPS.") +
         tagged("NO_PROXY, no_proxy", "Host names, separated by commas, that downloads reach without the proxy.") +
         tagged("SSLKEYLOGFILE",
                "When set, the TLS session keys of every download are appended to that file, so that a capture "
                "of the traffic can be decrypted. Leave it unset unless that is what you want.") +
         tagged("OPENSSL_CONF",
                "OpenSSL's configuration file, which can change the ciphers and certificates that downloads "
                "accept; never a protocol older than TLS 1.2.");
}

std::string permissions(const ManualFacts& facts) {
  // Only the path is a value from outside and needs escaping. The TAG+="uaccess" text quoted in
  // the last sentence must match what the rule writers in udev_rules.cpp emit, or a reader who
  // follows the instructions finds nothing to replace.
  return section("PERMISSIONS") +
         "The pads' device nodes (/dev/hidraw* and /dev/bus/usb/*/*) belong to root. The udev rules file " +
         roff(facts.RulesPath) +
         " tags exactly the nodes of the supported pads with \\(lquaccess\\(rq, so that the user of the active "
         "local login session may open them. After installing it, run as root:\n"
         ".PP\n.RS\n.nf\nudevadm control \\-\\-reload\\-rules && udevadm trigger\n.fi\n.RE\n.PP\n"
         "and unplug and replug the pad. Over SSH or on a machine without a local login there is no such "
         "session: run the command as root, or copy the rules file to /etc/udev/rules.d/ with each "
         "TAG+=\"uaccess\" replaced by GROUP=\"plugdev\", MODE=\"0660\" and add the user to that group.\n";
}

std::string troubleshooting() {
  // The entries point to other sections by title, such as PERMISSIONS and DEVICE STATE, so
  // renaming a section() heading means changing these references as well.
  return section("TROUBLESHOOTING") +
         tagged("A pad that is not found or cannot be opened",
                "\\fBtessapad doctor\\fR says why: which devices are pads of a supported family, whether each "
                "pad's node and kernel driver are there, whether the user may open the node (udev rules, login "
                "session, file modes), whether another process holds it, and whether firmware updates can work.") +
         tagged("open /dev/hidraw3: permission denied",
                "The user may not open the pad's node: see PERMISSIONS. The error report then ends with a line "
                "that says so.") +
         tagged("no compatible device found",
                "No supported pad is connected, or one is connected but fails an identity check. Compare "
                "\\fBlsusb\\fR with SUPPORTED DEVICES; a pad that lsusb lists with another identity is not "
                "supported. A device of a served vendor that no family takes is named above the error in an "
                "\\(lqAlso found\\(rq line.") +
         tagged("A pad in bootloader mode",
                "A SayoDevice pad that shows a bootloader identity is waiting for firmware, for example after an "
                "interrupted update. \\fBtessapad firmware update\\fR installs the latest official firmware and "
                "waits for the pad to restart.") +
         tagged("Device state uncertain", "See DEVICE STATE.") +
         tagged("Also found 1189:1234 at USB path 1-4, which tessapad does not support",
                "After the cards, or before the error when no supported pad was found, a USB device of a vendor whose pads tessapad serves but of a product or "
                "configuration it does not know. A report of it helps most with the output of "
                "\\fBtessapad \\-\\-verbose\\fR.");
}

// The format a bug report carries, from the tracer's own table of kinds.
std::string verboseTrace() {
  // Unlike the other sections, the long texts here pass through roff() whole, because they show
  // backslash sequences that must appear literally. They can therefore hold no font markup. The
  // requests between them are added outside roff(), each after a line break. Values are filled in
  // by fmt::format() first and escaped with the text; the word VERSION is printed as it stands.
  std::string out =
      section("VERBOSE TRACE") +
      roff("--verbose, given anywhere on the command line of any command (or of none), writes a trace of the run "
           "to standard error; standard output stays as it is without it. The trace holds what a bug report "
           "needs: each sysfs file read and directory listed, each identity check, each node opened and every "
           "report sent and received, and each download. A serial number is replaced by ") +
      roff(fmt::format("\"{}\"", base::kTracePlaceholder)) +
      roff(" before it is written. To report a pad, run a read-only inspection:") +
      "\n.PP\n.RS\n.nf\n" + roff("tessapad --verbose 2>trace.txt") + "\n.fi\n.RE\n.PP\n" +
      roff(fmt::format("The first line is the header \"tessapad-trace {} tessapad VERSION\"; the number is "
                       "the version of the format. Every other line is one event of five fields separated by "
                       "spaces: the time since start in seconds, the kind, the subject (a path, or the path a "
                       "descriptor was opened on; a space, a percent sign, a double quote or a byte outside "
                       "printable ASCII in it is written %XX), what was sent, and the outcome: \"=\" followed by "
                       "what was received, or \"!\", the errno, \":\" and the error text. \"-\" stands for "
                       "none. Texts (the command line, what the run printed, paths, attribute files, verdicts and "
                       "error texts) are written in double quotes, with \\\", \\\\, \\n, \\t, \\r and \\0 for "
                       "those characters and \\xHH for any other byte that is no printable character; bytes on "
                       "the wire, binary files and numbers are lower-case hexadecimal, numbers little-endian. A "
                       "command-line argument that names a file is written as its base name, and of a USB device "
                       "whose vendor no family serves only the ids of its device descriptor are kept. Traces of "
                       "format {}, all in hexadecimal, are read as well. Lines that do not begin with a time are "
                       "the run's own messages. The kinds:",
                       base::kTraceFormat, base::kOldestTraceFormat)) +
      "\n";
  // A kind added to the tracer's table appears on the page without a change here.
  for (const base::TraceKindInfo& kind : base::kTraceKinds) out += tagged(bold(kind.Name), roff(kind.Meaning));
  return out;
}

// The examples are plain command lines; literal() does the escaping.
std::string examples(const Vocabulary& v) { return section("EXAMPLES") + literal(v.Examples); }

}  // namespace

// Builds the whole page as one string and writes no file itself. The section helpers share no
// state, so the order of the page is simply the order in which their results are joined. Each
// piece ends with a line break, which the .SH of the next section needs to be read as a request.
// The date field of .TH is left empty, so the text depends on the vocabulary, the facts and the
// program's tables, not on the day of the build.
std::string ManualPage(const Vocabulary& v, const ManualFacts& facts) {
  std::string synopsis;
  // The .br after each usage line keeps the commands on separate lines; without it roff would fill
  // them into one paragraph.
  for (const Command& c : v.Commands) synopsis += roff(usageOf(c)) + "\n.br\n";
  // No hyphenation and a ragged right edge: names and options stay whole.
  return fmt::format(".TH TESSAPAD 1 \"\" \"tessapad {}\" \"User Commands\"\n.nh\n.ad l\n", roff(facts.Version)) +
         section("NAME") + "tessapad \\- inspect and configure small USB macropads\n" + section("SYNOPSIS") +
         bold("tessapad") + " [\\fIcommand\\fR] [\\fIoptions\\fR]\n.br\n" + synopsis + section("DESCRIPTION") +
         roff("tessapad") +
         " inspects and configures USB macropads with one to twelve keys and up to four knobs, where each key, "
         "knob turn or knob press sends a key combination, a key sequence, a mouse action or a media key. One "
         "command per run; no daemon and no configuration file; the one file it writes is the layout a firmware "
         "update saves (see FILES). It reads sysfs and talks to the "
         "pads through their hidraw and usbfs nodes. Every exchange is guarded: it writes only report shapes it "
         "knows, checks each pad's identity again before writing, never retries and never rolls back.\n" +
         commands(v) + options(v) + values(v) + devices() + states() + jsonOutput() + exitStatus() + environment() +
         permissions(facts) + troubleshooting() + verboseTrace() + examples(v) + section("FILES") +
         tagged(roff(facts.RulesPath), "The udev rules that give the local user access to the pads.") +
         tagged("\\fI$XDG_STATE_HOME/tessapad/\\fR (by default \\fI~/.local/state/tessapad/\\fR)",
                "The layout of each pad that \\fBfirmware update\\fR flashed, saved before the flash as "
                "\\fBexport\\fR prints it, one file per update, named by the product, the USB path and the time "
                "(UTC): " + roff("SayoDevice-8089-000c_1-2_20250304T050607Z.txt") +
                    ". The directory is made private to the user, each file is readable by its owner only, and no "
                    "file is ever replaced; \\fBtessapad apply\\fR \\fIFILE\\fR writes one back. Old files are "
                    "left for the user to remove.") +
         section("SEE ALSO") + "\\fBudev\\fR(7), \\fBudevadm\\fR(8)\n";
}

}  // namespace gen

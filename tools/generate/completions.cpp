// Shell completions for bash, zsh and fish. The word lists come from the
// vocabulary; each shell's logic is fixed and small: the command word, the
// command's options, a control first where the command takes one, then the
// command's value (modifiers and keys joined with "+", strokes with ",",
// mouse buttons with "+").
#include <fmt/format.h>

#include <algorithm>

#include "outputs.h"

namespace gen {

namespace {

// Turns one vocabulary into three self-contained completion scripts, each returned as a string.
// The helpers above the three public functions flatten commands and options into word lists, pair
// words with notes and quote them for the target shell. Each public function then alternates fixed
// script text with generated lists and one switch arm per command. The scripts share one plan:
// skip options and their values, find the command, count the values already typed, then offer what
// fits the command's kind. A change to that plan has to be made in all three, as no script text is
// shared.
constexpr std::string_view kGenerated = "# Generated from tessapad's tables when tessapad is built.\n";

// A word and what it means, as zsh and fish show them side by side.
struct Noted {
  std::string word;
  // May be empty; the quoting helpers still write an empty pair of quotes for it, so that words
  // and notes stay in step.
  std::string note;
};

// Pairs by index and gives exactly one entry per word. With three words and two notes the third
// word gets an empty note; surplus notes are dropped.
std::vector<Noted> noted(const std::vector<std::string>& words, const std::vector<std::string>& notes) {
  std::vector<Noted> out;
  for (std::size_t i = 0; i < words.size(); ++i) out.push_back({words[i], i < notes.size() ? notes[i] : ""});
  return out;
}

std::vector<Noted> noted(const std::vector<std::string>& words, std::string_view note) {
  // Repeats the note once per word, so that the overload above can do the pairing.
  return noted(words, std::vector<std::string>(words.size(), std::string(note)));
}

// What may stand where the command word goes: a command, or any option,
// since options may come before the command as after it.
std::vector<Noted> firstWords(const Vocabulary& v) {
  std::vector<Noted> out;
  for (const Command& c : v.Commands) out.push_back({c.Word, CommandNote(c)});
  for (const Option& o : v.GeneralOptions) {
    // Each spelling of an option becomes its own entry with the same note, so an option with a
    // short and a long name yields two candidates.
    for (const std::string& name : o.Names) out.push_back({name, OptionNote(o)});
  }
  return out;
}

// Keeps the same order as optionsOf: help options first, then the command's own rules. The fish
// script takes both words and notes from this list, which keeps its two parallel arrays aligned.
std::vector<Noted> notedOptions(const Command& c) {
  std::vector<Noted> out;
  for (const Option& o : c.HelpOptions) {
    for (const std::string& name : o.Names) out.push_back({name, OptionNote(o)});
  }
  for (const cli::optionRule& rule : c.Options) out.push_back({std::string(rule.name), OptionNote(rule)});
  return out;
}

std::vector<std::string> wordsOf(const std::vector<Noted>& list) {
  std::vector<std::string> out;
  for (const Noted& n : list) out.push_back(n.word);
  return out;
}

// Single-quoted for bash and zsh.
std::string shQuote(std::string_view text) {
  std::string out = "'";
  // Nothing can be escaped inside these quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which still
  // counts as one word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Single-quoted for fish, whose quotes know the escapes \\ and \'.
std::string fishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // The backslash needs escaping as well as the quote, or one at the end of the text would
    // escape the closing quote. For example, a\b becomes 'a\\b' and it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// "word 'note' word 'note'", for a zsh associative array.
std::string zshPairs(const std::vector<Noted>& list) {
  std::vector<std::string> out;
  for (const Noted& n : list) out.push_back(shQuote(n.word) + " " + shQuote(n.note));
  return Join(out, " ");
}

// "word 'note' ...", the arguments of one printf '%s\t%s\n' in fish.
std::string fishPairs(const std::vector<Noted>& list) {
  std::vector<std::string> out;
  for (const Noted& n : list) out.push_back(fishQuote(n.word) + " " + fishQuote(n.note));
  return Join(out, " ");
}

// Gives the notes alone, one quoted element per entry, for a fish array read with the same index
// as the array of words.
std::vector<std::string> quotedNotes(const std::vector<Noted>& list) {
  std::vector<std::string> out;
  for (const Noted& n : list) out.push_back(fishQuote(n.note));
  return out;
}

// Every option a command takes: those its help text lists, then its own.
std::vector<std::string> optionsOf(const Command& c) {
  std::vector<std::string> out;
  for (const Option& o : c.HelpOptions) out.insert(out.end(), o.Names.begin(), o.Names.end());
  for (const cli::optionRule& rule : c.Options) out.emplace_back(rule.name);
  return out;
}

// The options that consume the next argument as their value.
std::vector<std::string> valuedOptions(const Vocabulary& v) {
  std::vector<std::string> out;
  for (const Option& o : v.GeneralOptions) {
    // A general option counts only if it names an argument; one without is a plain switch, and the
    // word after it is still a command or a value.
    if (!o.Argument.empty()) out.insert(out.end(), o.Names.begin(), o.Names.end());
  }
  for (const Command& c : v.Commands) {
    // Every rule in a command's own table is taken to need a value, with no test here. A name
    // shared by two commands appears twice, which does no harm because the scripts only ask
    // whether a word is in the list.
    for (const cli::optionRule& rule : c.Options) out.emplace_back(rule.name);
  }
  return out;
}

// These strings are compared literally in all three scripts, so a renamed or added kind needs
// matching branches there.
std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Combination:
      return "combination";
    case ValueKind::Sequence:
      return "sequence";
    case ValueKind::Buttons:
      return "buttons";
    case ValueKind::File:
      return "file";
    case ValueKind::Word:
      // Leaves the switch for the shared return below, which also covers a value outside the
      // enumeration. With no default label, a compiler can warn when a new kind is not handled.
      break;
  }
  return "word";
}

// Builds one case arm per command, with the command word as the pattern and the text from arm as
// the body. The parameter is a plain function pointer, so a lambda passed here must not capture
// anything.
std::string shellCase(const Vocabulary& v, std::string_view indent,
                      std::string (*arm)(const Command&)) {
  std::string out;
  for (const Command& c : v.Commands) out += fmt::format("{}{}) {} ;;\n", indent, c.Word, arm(c));
  return out;
}

}  // namespace

std::string BashCompletion(const Vocabulary& v) {
  std::string out(kGenerated);
  out += "# bash completion for tessapad; needs nothing but bash itself.\n\n";
  // The lists are put between single quotes unescaped, and the script later splits them on blanks.
  // A vocabulary word must therefore contain neither a single quote nor a space.
  out += fmt::format("_tessapad_controls='{}'\n", Join(v.Controls, " "));
  out += fmt::format("_tessapad_modifiers='{}'\n", Join(v.Modifiers, " "));
  out += fmt::format("_tessapad_mouse_words='{}'\n", Join(v.MouseWords, " "));
  out += fmt::format("_tessapad_key_words='{}'\n", Join(v.KeyWords, " "));
  out += fmt::format("_tessapad_valued='{}'\n", Join(valuedOptions(v), " "));
  // Text without generated parts is appended directly, since fmt would read the shell's own braces
  // as replacement fields. A closing parenthesis right before a double quote would end the raw
  // literal. In the script, with modifiers ctrl and shift, typing "a,ctrl+s" gives head "a,", used
  // "ctrl+" and last "s", so "a,ctrl+shift+" is offered. The plus put before $used lets the first
  // word of a stroke match the same *+word+* test as later ones.
  out += R"(
# Words joined with "+" (modifiers before a key, or mouse buttons), within
# strokes joined with ",": what precedes the word being typed stays, a word
# already in the stroke is not offered again, and a modifier comes with its
# "+" so that the key can follow.
_tessapad_joined() {
  local cur=$1 words=$2 joiners=$3 repeatable=$4
  local head='' stroke=$cur
  if [[ $cur == *,* ]]; then head=${cur%,*},; stroke=${cur##*,}; fi
  local used='' last=$stroke
  if [[ $stroke == *+* ]]; then used=${stroke%+*}+; last=${stroke##*+}; fi
  local w
  for w in $joiners; do
    [[ $w+ == "$last"* && +$used != *+$w+* ]] && COMPREPLY+=("$head$used$w+")
  done
  for w in $words; do
    [[ $w == "$last"* ]] && { [[ $repeatable -eq 1 || +$used != *+$w+* ]]; } && COMPREPLY+=("$head$used$w")
  done
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *+ ]]; then compopt -o nospace 2>/dev/null; fi
  return 0
}

_tessapad() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  local w
  # An option's value is the user's to type.
  if [[ $COMP_CWORD -gt 1 ]]; then
    for w in $_tessapad_valued; do [[ $prev == "$w" ]] && return 0; done
  fi
  # Of the words that are neither options nor an option's value ("-",
  # standard input, is one), the first is the command and the others are
  # its values; options may come before the command as after it.
  local i at=0 skip=0 n=0 first=''
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ $skip -eq 1 ]]; then skip=0; continue; fi
    case ${COMP_WORDS[i]} in
      -*=*) ;;
      -?*) for w in $_tessapad_valued; do [[ ${COMP_WORDS[i]} == "$w" ]] && skip=1; done ;;
      *)
        if [[ $at -eq 0 ]]; then at=$i; continue; fi
        n=$((n + 1)); [[ $n -eq 1 ]] && first=${COMP_WORDS[i],,} ;;
    esac
  done
  if [[ $at -eq 0 ]]; then
)";
  // Reached when no command word has been typed yet. compgen filters the list by the current
  // prefix.
  out += fmt::format("    COMPREPLY=($(compgen -W '{}' -- \"$cur\"))\n", Join(wordsOf(firstWords(v)), " "));
  out += R"(    return 0
  fi
  local command=${COMP_WORDS[at]}
  local options values kind control
  case $command in
)";
  // Each arm sets the same four variables, so the code after the switch needs no knowledge of
  // single commands. The control flag is written as 1 or 0 because the script compares it as a
  // number.
  out += shellCase(v, "    ", [](const Command& c) {
    return fmt::format("options='{}'; values='{}'; kind={}; control={}", Join(optionsOf(c), " "),
                       Join(c.Values, " "), kindName(c.Kind), c.TakesControl ? 1 : 0);
  });
  // For a command that takes a control, one earlier value that is a control makes n 1, then 0, so
  // the value is still offered; a second earlier value leaves n at 1 and ends completion. The
  // first value was lowercased, so the control list must be lowercase to match. File values are
  // also offered after a dash, since "-" itself can be one.
  out += R"(    *) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    if [[ $kind == file && $n -eq 0 ]]; then
      for w in $values; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
    fi
    return 0
  fi
  # A control may come first; the value follows it.
  local controlled=0
  if [[ $control -eq 1 && $n -ge 1 ]]; then
    for w in $_tessapad_controls; do [[ $w == "$first" ]] && controlled=1; done
    n=$((n - controlled))
  fi
  if [[ $n -gt 0 ]]; then return 0; fi
  if [[ $control -eq 1 && $controlled -eq 0 && $cur != *[+,]* ]]; then
    for w in $_tessapad_controls; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
  fi
  case $kind in
    combination)
      [[ $cur != *,* ]] && _tessapad_joined "$cur" "$values" "$_tessapad_modifiers" 1
      if [[ $cur != *[+,]* ]]; then
        for w in $_tessapad_key_words; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
      fi ;;
    sequence) _tessapad_joined "$cur" "$values" "$_tessapad_modifiers" 1 ;;
    buttons)
      [[ $cur != *,* ]] && _tessapad_joined "$cur" "$values" '' 0
      if [[ $cur != *+* ]]; then
        for w in $_tessapad_mouse_words; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
      fi ;;
    file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      for w in $values; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done ;;
    *) for w in $values; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done ;;
  esac
  return 0
}

complete -F _tessapad tessapad
)";
  return out;
}

std::string ZshCompletion(const Vocabulary& v) {
  // This tag must be the first line, because zsh reads it there to learn which command the file
  // completes; the generated notice has to follow it. The rest runs as a function body, which is
  // why local works outside any function.
  std::string out = "#compdef tessapad\n";
  out += kGenerated;
  // Words go into these arrays unquoted, so each must be a plain shell word that zsh does not
  // split or expand.
  out += fmt::format("local -a controls=({}) modifiers=({}) mousewords=({}) keywords=({}) valued=({})\n",
                     Join(v.Controls, " "), Join(v.Modifiers, " "), Join(v.MouseWords, " "), Join(v.KeyWords, " "),
                     Join(valuedOptions(v), " "));
  // What each word means; a command's own options and values join below.
  std::vector<Noted> notes = firstWords(v);
  for (const Noted& n : noted(v.Controls, "control")) notes.push_back(n);
  for (const Noted& n : noted(v.Modifiers, "modifier")) notes.push_back(n);
  for (const Noted& n : noted(v.MouseWords, v.MouseWordNotes)) notes.push_back(n);
  for (const Noted& n : noted(v.KeyWords, v.KeyWordNotes)) notes.push_back(n);
  out += fmt::format("local -A note\nnote=({})\n", zshPairs(notes));
  // The helper reads note from its caller, as zsh functions see the locals of the function that
  // called them. Returning early on an empty list lets callers pass lists that may have nothing
  // left.
  out += R"(
# Offers the words, each listed with what it means: _tessapad_offer
# [compadd options] -- words.
_tessapad_offer() {
  local -a opts shown
  local w
  while [[ $1 != -- ]]; do opts+=("$1"); shift; done
  shift
  (( $# )) || return 0
  for w in "$@"; do shown+=("$w -- ${note[$w]}"); done
  compadd -l -d shown "${opts[@]}" -- "$@"
}

local cur=${words[CURRENT]}
)";
  // The --device test comes before the general one, which would return without showing the message
  // if that option is in the valued list. The loop starts at 2 because zsh counts from 1 and the
  // first word is the program. An option with "=" already carries its value, so nothing after it
  // is skipped.
  out += R"(local prev=${words[CURRENT-1]}
if [[ $prev == --device ]]; then
  _message -r 'a device number, or a USB path as the card shows it (1-3.2)'
  return 1
fi
(( ${valued[(Ie)$prev]} )) && return 1
# Of the words that are neither options nor an option's value ("-",
# standard input, is one), the first is the command and the others are its
# values; options may come before the command as after it.
local i at=0 skip=0 n=0 first=
for (( i = 2; i < CURRENT; i++ )); do
  if (( skip )); then skip=0; continue; fi
  case ${words[i]} in
    -*=*) ;;
    -?*) (( ${valued[(Ie)${words[i]}]} )) && skip=1 ;;
    *)
      if (( at == 0 )); then at=$i; continue; fi
      (( n++ )); (( n == 1 )) && first=${(L)words[i]} ;;
  esac
done
)";
  // This part goes through fmt, so its only braces are the field for the word list.
  out += fmt::format(R"(if (( at == 0 )); then
  _tessapad_offer -- {}
  return
fi
)", Join(wordsOf(firstWords(v)), " "));
  out += R"(local command=${words[at]}
local -a options values
local kind control
case $command in
)";
  for (const Command& c : v.Commands) {
    // Options and values share one list because both are looked up in the same note table. The arm
    // adds them with +=, so a command's own note replaces a general one for the same word during
    // that completion.
    std::vector<Noted> own = notedOptions(c);
    for (const Noted& n : noted(c.Values, c.ValueNotes)) own.push_back(n);
    out += fmt::format("  {})\n    options=({}); values=({}); kind={}; control={}\n    note+=({}) ;;\n", c.Word,
                       Join(optionsOf(c), " "), Join(c.Values, " "), kindName(c.Kind), c.TakesControl ? 1 : 0,
                       zshPairs(own));
  }
  // compset moves what is already typed into IPREFIX, so only the last word is matched. In a
  // sequence, "a,ctrl+s" leaves "s" to complete, IPREFIX is "a,ctrl+" and used becomes "+ctrl+",
  // which drops ctrl from the modifiers offered. When used is still a bare "+", nothing has been
  // joined yet, and only then are key words or mouse words offered. The -q suffix lets zsh remove
  // the added "+" again if a space follows.
  out += R"(  *) return 1 ;;
esac
if [[ $cur == -* ]]; then
  _tessapad_offer -- $options
  [[ $kind == file ]] && (( n == 0 )) && _tessapad_offer -- $values
  return
fi
# A control may come first; the value follows it.
local controlled=0
if (( control && n >= 1 && ${controls[(Ie)$first]} )); then controlled=1; (( n-- )); fi
(( n > 0 )) && return 1
if (( control && !controlled )) && [[ $cur != *[+,]* ]]; then _tessapad_offer -- $controls; fi
# Words joined with "+" within strokes joined with ",": a word already in
# the stroke is not offered again.
local m used=+
local -a free joined
[[ $kind == sequence ]] && compset -P '*,'
if [[ $kind == (combination|sequence|buttons) ]]; then
  compset -P '*+'
  used=+${IPREFIX##*,}
  if [[ $kind == buttons ]]; then joined=($values); else joined=($modifiers); fi
  for m in $joined; do [[ $used == *+$m+* ]] || free+=($m); done
fi
case $kind in
  combination|sequence)
    _tessapad_offer -S '+' -q -- $free; _tessapad_offer -- $values
    [[ $kind == combination && $used == + ]] && _tessapad_offer -- $keywords ;;
  buttons) _tessapad_offer -- $free; [[ $used == + ]] && _tessapad_offer -- $mousewords ;;
  file) _files; _tessapad_offer -- $values ;;
  *) _tessapad_offer -- $values ;;
esac
)";
  return out;
}

std::string FishCompletion(const Vocabulary& v) {
  std::string out(kGenerated);
  out += R"(
# Every candidate is printed as "word<TAB>what it means", which fish lists
# side by side.
function __tessapad_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
)";
  // Words and notes are separate arrays read by the same index, since fish has no associative
  // arrays. Passing the notes through noted first makes both the same length.
  out += fmt::format("    set -l controls {}\n    set -l modifiers {}\n    set -l mousewords {}\n"
                     "    set -l mousenotes {}\n    set -l keywords {}\n    set -l keynotes {}\n"
                     "    set -l valued {}\n",
                     Join(v.Controls, " "), Join(v.Modifiers, " "), Join(v.MouseWords, " "),
                     Join(quotedNotes(noted(v.MouseWords, v.MouseWordNotes)), " "), Join(v.KeyWords, " "),
                     Join(quotedNotes(noted(v.KeyWords, v.KeyWordNotes)), " "), Join(valuedOptions(v), " "));
  // The last complete token is tested first, so nothing is offered where an option's value
  // belongs. Counting starts at 2, past the program name.
  out += fmt::format(R"(    # An option's value is the user's to type.
    contains -- $tokens[-1] $valued; and return
    # Of the words that are neither options nor an option's value ("-",
    # standard input, is one), the first is the command and the others are
    # its values; options may come before the command as after it.
    set -l at 0
    set -l n 0
    set -l first ''
    set -l skip 0
    for i in (seq 2 (count $tokens))
        set -l t $tokens[$i]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $t
            case '-*=*'
            case '-?*'
                contains -- $t $valued; and set skip 1
            case '*'
                if test $at -eq 0
                    set at $i
                    continue
                end
                set n (math $n + 1)
                test $n -eq 1; and set first (string lower -- $t)
        end
    end
    if test $at -eq 0
        printf '%s\t%s\n' {}
        return
    end
)", fishPairs(firstWords(v)));
  // The variables are declared before the switch because set -l inside a case would end with that
  // block. The arms use plain set, which changes these outer ones.
  out += R"(    set -l options
    set -l optionnotes
    set -l values
    set -l notes
    set -l kind word
    set -l control 0
    switch $tokens[$at]
)";
  for (const Command& c : v.Commands) {
    // Words and notes below both come from this one list, so that $options[$i] and
    // $optionnotes[$i] describe the same option.
    std::vector<Noted> options = notedOptions(c);
    out += fmt::format("        case {}\n            set options {}\n            set optionnotes {}\n"
                       "            set values {}\n            set notes {}\n            set kind {}\n"
                       "            set control {}\n",
                       c.Word, Join(wordsOf(options), " "), Join(quotedNotes(options), " "), Join(c.Values, " "),
                       Join(quotedNotes(noted(c.Values, c.ValueNotes)), " "), kindName(c.Kind),
                       c.TakesControl ? 1 : 0);
  }
  // Each candidate must be the whole token, so head and used are printed before the word: for
  // "a,ctrl+s" in a sequence they are "a," and "ctrl+", giving "a,ctrl+shift+". Fish drops
  // candidates that do not match what is typed, so no prefix test is needed here. A comma in a
  // kind other than sequence ends completion. The final complete call turns off file names with
  // -f, which is why the file kind asks for paths itself.
  out += R"(        case '*'
            return
    end
    if string match -q -- '-*' "$cur"
        for i in (seq (count $options))
            printf '%s\t%s\n' $options[$i] $optionnotes[$i]
        end
        if test $kind = file -a $n -eq 0
            for i in (seq (count $values))
                printf '%s\t%s\n' $values[$i] $notes[$i]
            end
        end
        return
    end
    # A control may come first; the value follows it.
    set -l controlled 0
    if test $control -eq 1 -a $n -ge 1; and contains -- "$first" $controls
        set controlled 1
        set n (math $n - 1)
    end
    test $n -gt 0; and return
    if test $control -eq 1 -a $controlled -eq 0; and not string match -q -- '*[+,]*' "$cur"
        printf '%s\tcontrol\n' $controls
    end
    test $kind = file; and __fish_complete_path "$cur"
    if test $kind = word -o $kind = file
        for i in (seq (count $values))
            printf '%s\t%s\n' $values[$i] $notes[$i]
        end
        return
    end
    # Words joined with "+" within strokes joined with ",": a word already
    # in the stroke is not offered again.
    set -l head ''
    test $kind = sequence; and set head (string replace -r -- '[^,]*$' '' "$cur")
    set -l stroke (string replace -r -- '^.*,' '' "$cur")
    test $kind = sequence; or test "$stroke" = "$cur"; or return
    set -l used (string replace -r -- '[^+]*$' '' "$stroke")
    if test $kind = buttons
        for i in (seq (count $values))
            string match -q -- "*+$values[$i]+*" "+$used"; and continue
            printf '%s%s\t%s\n' "$used" $values[$i] $notes[$i]
        end
        if test "$used" = ''
            for i in (seq (count $mousewords))
                printf '%s\t%s\n' $mousewords[$i] $mousenotes[$i]
            end
        end
        return
    end
    if test $kind = combination -a "$used" = ''
        for i in (seq (count $keywords))
            printf '%s\t%s\n' $keywords[$i] $keynotes[$i]
        end
    end
    for m in $modifiers
        string match -q -- "*+$m+*" "+$used"; and continue
        printf '%s%s%s+\tmodifier\n' "$head" "$used" $m
    end
    for i in (seq (count $values))
        printf '%s%s%s\t%s\n' "$head" "$used" $values[$i] $notes[$i]
    end
end

complete -c tessapad -f -a '(__tessapad_complete)'
)";
  return out;
}
}  // namespace gen

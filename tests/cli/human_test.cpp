/*
 * Pins down how text for people is escaped, wrapped, laid out and coloured, and what becomes of a
 * write that fails. The layout tests build a Screen, which points a human at a recording stream
 * and sets the terminal facts by hand, then call a printing method and compare the whole output
 * byte for byte. The HumanFor test replaces the environment with a lookup function, while the
 * NewHuman tests open a real pty or pipe and set the process environment through ScopedEnv. The
 * last tests show that the first write error is kept in the shared writer.
 */
#include "cli/human.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/system_text.h"
#include "base/text.h"
#include "sim/writers.h"

namespace cli {
namespace {

// A formatter on a recording stream with the given terminal facts.
struct Screen {
  // The writer in h is given the address of this member, so a Screen has to stay where it was
  // built: a copy would go on writing into the first one's stream.
  sim::StringWriter stream;
  human h;

  // The defaults describe a pipe. A test about wrapping must pass tty as true, because a width
  // alone breaks no line off a terminal.
  explicit Screen(bool tty = false, bool colour = false, bool trueColour = false, int width = 80) {
    h.out = std::make_shared<humanWriter>(&stream);
    h.tty = tty;
    h.colour = colour;
    h.trueColour = trueColour;
    h.width = width;
  }
  const std::string& text() const { return stream.str(); }
};

TEST(EscapeHuman, ControlsFormatCharactersAndInvalidBytes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // "\xAEevil" would swallow the e. The NUL case passes its length, 3 + 1 + 3 = 7, since a view
  // made from the pointer alone would end at the NUL.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // é stays as it is
      // A backslash doubles, so that a name holding a backslash and an "n"
      // reads apart from one holding a newline.
      {"back\\slash", "back\\\\slash"},
      {"a\\n", "a\\\\n"},
      {"a\n", "a\\n"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\a\b\f\v", "\\a\\b\\f\\v"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"\x7f", "\\x7f"},
      {"\xC2\x85", "\\u0085"},                         // C1 control NEL
      {"zero\xE2\x80\x8Bwidth", "zero\\u200bwidth"},   // U+200B, category Cf
      {"\xE2\x80\xAE" "evil", "\\u202eevil"},          // right-to-left override
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},  // line and paragraph separators
      {"\xF3\xA0\x80\x81", "\\U000e0001"},             // language tag, Cf above U+FFFF
      {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},        // an emoji is printable
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // invalid byte becomes U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // truncated sequence: one per byte
  };
  for (const Case& c : cases) {
    // Quoted, so that a failing case does not send its raw controls to the terminal that shows the
    // report.
    SCOPED_TRACE(base::Quote(c.in));
    EXPECT_EQ(escapeHuman(c.in), c.want);
  }
}

// Composed text carries quoted parts already escaped: only a raw control
// left in it is escaped, and its backslashes stay as they are.
TEST(EscapeHuman, ComposedTextKeepsItsEscapes) {
  // Quote has already written the escape byte as \x1b and the backslash as two, so the text now
  // holds three backslashes. Passing it through escapeHuman would double them all.
  const std::string quoted = base::Quote("bogus\x1b\\");
  EXPECT_EQ(quoted, "\"bogus\\x1b\\\\\"");
  EXPECT_EQ(escapeComposed({"unknown command " + quoted}), "unknown command " + quoted);
  EXPECT_EQ(escapeComposed({"raw \x1b[2J\tend"}), "raw \\x1b[2J\\tend");

  // The raw escape byte added after the quoted part must still come out as \x1b, or it could be
  // taken for the start of a colour code. The field's value starts in column 13 and carries no
  // colour even when colour is on.
  Screen s(true, true, false, 80);
  s.h.line("31", composedText{"Error: " + quoted + "\x1b."});
  s.h.field("Detail", composedText{quoted});
  EXPECT_EQ(s.text(), "\x1b[31mError: \"bogus\\x1b\\\\\"\\x1b.\x1b[0m\n  Detail     \"bogus\\x1b\\\\\"\n");
}

// A space may be the break if its position is at most the width, because the space itself is
// dropped and takes no room. With width 7, "aaa bbb ccc ddd" breaks at the space in position 7 and
// leaves two lines of seven characters.
TEST(HumanLine, WrapsAtTheLastSpaceWithinTheWidth) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string want;
  };
  const std::string x80(80, 'x');
  const std::string x79(79, 'x');
  // Quoted spaces are passed over when the break is looked for. In the case with two quoted texts
  // and width 16, the spaces stand at 3, 6, 9, 12 and 15; 15 lies inside "c d", so the break falls
  // at 12. A space at position 0 is no break either, as it would only give an empty first line.
  const Case cases[] = {
      {"no space is printed whole", std::string(100, 'x'), 80, std::string(100, 'x') + "\n"},
      {"exactly the width is not wrapped", x80, 80, x80 + "\n"},
      {"space at position 80 is used", x80 + " tail", 80, x80 + "\ntail\n"},
      {"space at position 79", x79 + " " + std::string(30, 'y'), 80, x79 + "\n" + std::string(30, 'y') + "\n"},
      {"several breaks", "aaa bbb ccc ddd", 7, "aaa bbb\nccc ddd\n"},
      {"last of several spaces", "one two three four", 10, "one two\nthree four\n"},
      {"space only at position 0 stops", " " + std::string(20, 'z'), 10, " " + std::string(20, 'z') + "\n"},
      {"long word after a break stays whole", "ab " + std::string(15, 'c'), 10, "ab\n" + std::string(15, 'c') + "\n"},
      {"zero width never wraps", "a b c", 0, "a b c\n"},
      {"empty text is an empty line", "", 80, "\n"},
      // A quoted command is copied whole: its spaces are no break points.
      {"break before a quoted command", "then run \"tessapad firmware update --device 1\" now", 40,
       "then run\n\"tessapad firmware update --device 1\"\nnow\n"},
      {"break after a quoted command", "run \"tessapad key f13\" to set it", 20,
       "run\n\"tessapad key f13\"\nto set it\n"},
      {"quoted command wider than the line", "\"tessapad firmware update\" now", 10,
       "\"tessapad firmware update\" now\n"},
      {"two quoted texts", "use \"a b\" or \"c d\" here", 16, "use \"a b\" or\n\"c d\" here\n"},
      {"an unpartnered quote shelters nothing", "say \"a b c d", 7, "say \"a\nb c d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Colour stays off here, so the expected texts hold nothing but characters and line ends.
    Screen s(true, false, false, c.width);
    s.h.line("", c.text);
    EXPECT_EQ(s.text(), c.want);
  }
}

TEST(HumanLine, CountsCharactersNotBytes) {
  // The second space is character 79 but byte 155; a byte count would
  // break at the first space instead.
  std::string accents;
  // The whole text is 3 + 76 + 1 + 3 = 83 characters, just over the default width of 80, so
  // exactly one break is needed.
  for (int i = 0; i < 76; ++i) accents += "\xC3\xA9";
  Screen s(true);
  s.h.line("", "ab " + accents + " end");
  EXPECT_EQ(s.text(), "ab " + accents + "\nend\n");
}

// A log or a pipe has no width to keep to, and a line broken in it is no
// longer found by a search or pasted whole.
TEST(HumanLine, OffATerminalNothingWraps) {
  const std::string report =
      "Error: the pad restarted; run \"tessapad firmware update --device 1\" to finish the update, then check it "
      "with \"tessapad firmware\".";
  // The report is longer than both widths, so either would break it if the width counted off a
  // terminal.
  for (int width : {80, 20}) {
    SCOPED_TRACE(width);
    Screen pipe(false, false, false, width);
    pipe.h.line("31", report);
    EXPECT_EQ(pipe.text(), report + "\n");
  }
  Screen term(true, false, false, 80);
  // The quoted command is kept in one piece. The first line ends after 77 characters; with the
  // next word it would have 81.
  term.h.line("31", report);
  EXPECT_EQ(term.text(),
            "Error: the pad restarted; run \"tessapad firmware update --device 1\" to finish\n"
            "the update, then check it with \"tessapad firmware\".\n");
}

TEST(HumanLine, EscapesBeforeWrappingAndStylesEachLine) {
  Screen s(true, true, false, 8);
  // Unescaped, this text has 6 characters and would fit into 8. Escaped it has 10, so it breaks at
  // the space in position 4, and each of the two lines opens and resets its own colour.
  s.h.line("31", "a\tb c\x1b");
  // "a\tb" grows to four characters before the width is applied.
  EXPECT_EQ(s.text(), "\x1b[31ma\\tb\x1b[0m\n\x1b[31mc\\x1b\x1b[0m\n");

  // A heading wraps by the same rule: the space at position 7 is within 8, so two words share the
  // first line.
  Screen plain(true, false, false, 8);
  plain.h.heading("one two three");
  EXPECT_EQ(plain.text(), "one two\nthree\n");
}

// An empty style code adds nothing even with colour on, and with colour off any code is dropped,
// so callers can pass their codes without asking first. The header ends with an empty line of its
// own in both cases.
TEST(Human, HeaderAndStyle) {
  Screen colour(true, true);
  colour.h.header();
  EXPECT_EQ(colour.text(), "\x1b[34m1\xEF\xB8\x8F\xE2\x83\xA3 Tessapad\x1b[0m\n\n");
  EXPECT_EQ(colour.h.style("", "as is"), "as is");

  Screen plain;
  plain.h.header();
  EXPECT_EQ(plain.text(), "1\xEF\xB8\x8F\xE2\x83\xA3 Tessapad\n\n");
  EXPECT_EQ(plain.h.style("32", "saved"), "saved");
}

// A terminal of 1 to 59 columns puts the value on its own line, indented by four. Width 0 means
// unknown and counts as wide, and off a terminal the width plays no part.
TEST(HumanField, LayoutFollowsTheWidth) {
  struct Case {
    const char* name;
    bool tty;
    int width;
    std::string_view label;
    std::string want;
  };
  // A label is padded to 10 characters between an indent of two and one separating space, so
  // values start in column 13. "Descriptor" has exactly 10 and still fits. "Réglage" has 7
  // characters in 8 bytes and gets 3 + 1 spaces; counting bytes would shift its value left by one.
  const Case cases[] = {
      {"narrow terminal", true, 50, "Path", "  Path\n    1-2\n"},
      {"one column", true, 1, "Path", "  Path\n    1-2\n"},
      {"59 columns", true, 59, "Path", "  Path\n    1-2\n"},
      {"60 columns", true, 60, "Path", "  Path       1-2\n"},
      {"not a terminal", false, 80, "Path", "  Path       1-2\n"},
      {"unknown width", true, 0, "Path", "  Path       1-2\n"},
      // A label wider than the column keeps its value in the column.
      {"long label on its own line", false, 80, "Firmware version", "  Firmware version\n             1-2\n"},
      {"label of the column's width", false, 80, "Descriptor", "  Descriptor 1-2\n"},
      {"long label on a narrow terminal", true, 50, "Descriptor bytes", "  Descriptor bytes\n    1-2\n"},
      {"padding counts characters", false, 80, "R\xC3\xA9glage", "  R\xC3\xA9glage    1-2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.tty, c.tty, false, c.width);
    s.h.field(c.label, "1-2");
    EXPECT_EQ(s.text(), c.want);
  }

  Screen colour(true, true, true, 80);
  // The label is escaped before it is padded: Name\x1b is 8 characters long, which leaves two of
  // padding and the separator. The escaped newline keeps the value on one line.
  colour.h.field("Name\x1b", "pad\n2");
  EXPECT_EQ(colour.text(), "  Name\\x1b   pad\\n2\n");
}

// The swatch is two blanks on a 24-bit background, reset before the text so that the colour does
// not run on. The code takes decimal numbers and the text upper-case hex: 255, 165, 16 is FFA510.
TEST(HumanRgb, SwatchOnlyInTrueColour) {
  struct Case {
    bool trueColour;
    pad::Colour colour;
    std::string want;
  };
  const Case cases[] = {
      {true, {0, 0, 255}, "\x1b[48;2;0;0;255m  \x1b[0m #0000FF"},
      {true, {255, 165, 16}, "\x1b[48;2;255;165;16m  \x1b[0m #FFA510"},
      {false, {0, 0, 255}, "#0000FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Colour is on in every case, so only trueColour decides about the swatch.
    Screen s(true, true, c.trueColour);
    EXPECT_EQ(s.h.rgb(c.colour), c.want);
  }
}

TEST(HumanChanges, ListsRowsAndSwatchesTheColours) {
  Screen none(true, true, true);
  // An empty list gives one sentence and no heading, so a reader is not left with a title over
  // nothing.
  none.h.changes({});
  EXPECT_EQ(none.text(), "No changes needed.\n");

  Screen s(true, true, true);
  // A swatch comes from the colour values a row carries, never from its text. Settings and values
  // are escaped like other outside text, as the last row shows.
  s.h.changes({{{"key", "a", "f13"}},
               {{"colour", "#000000", "#0000FF"}, pad::Colour{0, 0, 0}, pad::Colour{0, 0, 255}},
               // A text that only looks like a colour is shown as text.
               {{"Colour", "#000000", "#ff0000"}},
               {{"name\t", "x\x1b", "y"}}});
  EXPECT_EQ(s.text(),
            "\x1b[36mChanges:\x1b[0m\n"
            "  key: a -> f13\n"
            "  colour: \x1b[48;2;0;0;0m  \x1b[0m #000000 -> \x1b[48;2;0;0;255m  \x1b[0m #0000FF\n"
            "  Colour: #000000 -> #ff0000\n"
            "  name\\t: x\\x1b -> y\n");

  // The same row without true colour falls back to its texts alone.
  Screen pipe;
  pipe.h.changes({{{"colour", "#000000", "#0000FF"}, pad::Colour{0, 0, 0}, pad::Colour{0, 0, 255}}});
  EXPECT_EQ(pipe.text(), "Changes:\n  colour: #000000 -> #0000FF\n");
}

// On a terminal each call starts with a carriage return and overwrites the line before; only the
// finished bar ends it with a newline. The bar has 20 cells and rounds down: 37 of 100 gives 7.4,
// so 7 are filled.
TEST(HumanProgress, RedrawsOnATerminalAndPrintsOnceElsewhere) {
  Screen term(true, true);
  term.h.progress("Flash", 0, 100);
  EXPECT_EQ(term.text(), "\r  Flash      [--------------------]   0% (0/100 B)");
  // Emptied between the calls, so that each expectation sees one redraw and not the sum of them.
  term.stream.clear();
  term.h.progress("Flash", 37, 100);
  EXPECT_EQ(term.text(), "\r  Flash      [#######-------------]  37% (37/100 B)");
  term.stream.clear();
  term.h.progress("Flash", 100, 100);
  EXPECT_EQ(term.text(), "\r  Flash      [####################] 100% (100/100 B)\n");

  Screen pipe;
  // A log would keep every redraw, so nothing is printed until the total is reached, and then one
  // line without the carriage return.
  for (long long done : {0LL, 50LL, 99LL}) pipe.h.progress("Flash", done, 100);
  EXPECT_EQ(pipe.text(), "");
  pipe.h.progress("Flash", 100, 100);
  EXPECT_EQ(pipe.text(), "  Flash      [####################] 100% (100/100 B)\n");
}

TEST(HumanProgress, ClampsAndIgnoresEmptyTotals) {
  struct Case {
    long long done, total;
    std::string want;
  };
  // A total of zero or less prints nothing, as there is no share to work out. Otherwise done is
  // held between 0 and the total: -7 becomes 0 and 9 of 3 becomes 3. Rounding down keeps 65535 of
  // 65536 at 99% and 19 cells, so 100% appears only when all is written.
  const Case cases[] = {
      {5, 0, ""},
      {5, -1, ""},
      {-7, 3, "\r  Image\\n    [--------------------]   0% (0/3 B)"},
      {9, 3, "\r  Image\\n    [####################] 100% (3/3 B)\n"},
      {1, 3, "\r  Image\\n    [######--------------]  33% (1/3 B)"},
      {65535, 65536, "\r  Image\\n    [###################-]  99% (65535/65536 B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << "/" << c.total);
    Screen s(true);
    s.h.progress("Image\n", c.done, c.total);
    EXPECT_EQ(s.text(), c.want);
  }
}

TEST(HumanFor, ColourFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool terminal;
    Env env;
    bool colour, trueColour;
  };
  // Colour needs a terminal, a TERM that is set and not "dumb", and an empty or unset NO_COLOR.
  // True colour needs all of that and a COLORTERM of truecolor or 24bit in any case of letters, so
  // COLORTERM alone cannot turn it on.
  const Case cases[] = {
      {"terminal with TERM", true, {{"TERM", "xterm"}}, true, false},
      {"not a terminal", false, {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, false, false},
      {"TERM unset", true, {}, false, false},
      {"TERM dumb", true, {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, false, false},
      {"NO_COLOR set", true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}, {"COLORTERM", "24bit"}}, false, false},
      {"NO_COLOR empty", true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, false},
      {"COLORTERM truecolor", true, {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, true, true},
      {"COLORTERM mixed case", true, {{"TERM", "xterm"}, {"COLORTERM", "TrueColor"}}, true, true},
      {"COLORTERM 24BIT", true, {{"TERM", "xterm"}, {"COLORTERM", "24BIT"}}, true, true},
      {"COLORTERM other", true, {{"TERM", "xterm"}, {"COLORTERM", "yes"}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::StringWriter stream;
    // The lookup returns an empty string for a missing name, so unset and empty cannot be told
    // apart here.
    human h = humanFor(&stream, c.terminal, [&](const std::string& name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(h.tty, c.terminal);
    EXPECT_EQ(h.colour, c.colour);
    EXPECT_EQ(h.trueColour, c.trueColour);
    // humanFor is not told a width and leaves the default; measuring the terminal is seen only
    // with newHuman.
    EXPECT_EQ(h.width, 80);
  }
}

// Sets variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // A null value removes the variable for the test.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      // The old text is copied at once, because the pointer from getenv may no longer hold it
      // after the setenv below.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // An empty optional marks a variable that was not set, so the destructor removes it again
  // instead of leaving it set to nothing.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A pseudo-terminal with a chosen number of columns, which owns both of its ends. If openpty fails
// both stay -1, so a test must check slave before it uses the pair.
struct Pty {
  int master = -1, slave = -1;
  explicit Pty(unsigned short columns) {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // The pty hands written bytes to the master side asynchronously, so wait
  // for them rather than reading once.
  std::string read(std::size_t want) const {
    // Each wait lasts at most a second. On a timeout or an error the bytes so far are returned, so
    // missing output shows up as a failed comparison and not as a test that hangs.
    std::string got;
    char buf[512];
    while (got.size() < want) {
      struct pollfd p {master, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST(NewHuman, RealTerminalGivesColourAndItsWidth) {
  Pty pty(50);
  ASSERT_GE(pty.slave, 0) << "openpty: " << base::SystemText(errno);
  // Set before newHuman is called, since it decides on colour then. NO_COLOR is removed because
  // the shell that runs the tests may have it set.
  ScopedEnv env({{"TERM", "xterm-256color"}, {"NO_COLOR", nullptr}, {"COLORTERM", "truecolor"}});
  FdWriter stream(pty.slave);
  human h = newHuman(&stream);
  EXPECT_TRUE(h.tty);
  EXPECT_TRUE(h.colour);
  EXPECT_TRUE(h.trueColour);
  EXPECT_EQ(h.width, 50);

  // Raw mode so the terminal hands back exactly the bytes written.
  struct termios raw {};
  ::tcgetattr(pty.slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(pty.slave, TCSANOW, &raw);
  h.heading("Pad");
  // Outside raw mode the terminal would send the newline back as a carriage return and a newline,
  // and the comparison would fail.
  const std::string want = "\x1b[36mPad\x1b[0m\n";
  EXPECT_EQ(pty.read(want.size()), want);
  EXPECT_FALSE(h.err());
}

// A terminal may report zero columns when its size was never set. That is not taken as a width,
// and NO_COLOR switches off colour without making the stream any less a terminal.
TEST(NewHuman, ZeroColumnTerminalKeepsWidth80) {
  Pty pty(0);
  ASSERT_GE(pty.slave, 0);
  ScopedEnv env({{"TERM", "xterm"}, {"NO_COLOR", "1"}});
  FdWriter stream(pty.slave);
  human h = newHuman(&stream);
  EXPECT_TRUE(h.tty);
  EXPECT_FALSE(h.colour);
  EXPECT_EQ(h.width, 80);
}

TEST(NewHuman, PipesAndPlainWritersAreNotTerminals) {
  // The environment asks for true colour, so only the lack of a terminal can be what turns it off.
  ScopedEnv env({{"TERM", "xterm"}, {"NO_COLOR", nullptr}, {"COLORTERM", "truecolor"}});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdWriter pipeStream(fds[1]);
  human h = newHuman(&pipeStream);
  EXPECT_FALSE(h.tty);
  EXPECT_FALSE(h.colour);
  EXPECT_FALSE(h.trueColour);
  EXPECT_EQ(h.width, 80);
  ::close(fds[0]);
  ::close(fds[1]);

  sim::StringWriter memory;
  EXPECT_FALSE(newHuman(&memory).tty);
}

TEST(HumanWriter, LatchesTheFirstErrorAndSkipsLaterWrites) {
  // This stream takes 4 bytes and then fails with the given error.
  sim::FailingWriter stream(base::Error::FromErrno("write", "/dev/stdout", EBADF), 4);
  human h = humanFor(&stream, false, [](const std::string&) { return std::string(); });
  human copy = h;  // copies share the latch
  h.line("", "first");  // 6 bytes, only 4 accepted
  copy.line("", "second");
  // A finished bar is printed off a terminal too, so this is a real attempt to write and not a
  // call that would have stayed silent anyway.
  h.progress("x", 1, 1);
  h.write("raw");

  EXPECT_EQ(stream.str(), "firs");
  // One call means that the latch stopped the later writes before they reached the stream,
  // whichever copy made them.
  EXPECT_EQ(stream.calls(), 1);
  ASSERT_TRUE(copy.err());
  EXPECT_EQ(copy.err()->Text(), "write /dev/stdout: bad file descriptor");
  EXPECT_EQ(copy.err()->SysCode(), EBADF);

  // A caller who writes directly is told of the kept error as well, with a count of 0.
  WriteResult again = h.out->write("more");
  EXPECT_EQ(again.value, 0u);
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.err->SysCode(), EBADF);
}

TEST(HumanWriter, ShortCountWithoutErrorIsAnError) {
  // The stream takes three bytes in all and reports no error: "ab" uses two, so only one byte of
  // "cd" goes through. Without the check on the count, the lost byte would pass unnoticed.
  sim::FailingWriter stream = sim::FailingWriter::Short(3);
  humanWriter w(&stream);
  WriteResult first = w.write("ab");
  EXPECT_EQ(first.value, 2u);
  EXPECT_FALSE(first.err);
  EXPECT_FALSE(w.err());

  WriteResult second = w.write("cd");
  EXPECT_EQ(second.value, 1u);
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.err->Text(), "short write");
  ASSERT_TRUE(w.err());
  EXPECT_EQ(w.err()->Text(), "short write");
  EXPECT_EQ(w.write("").value, 0u);
  // The empty write after the error was answered by the latch and did not reach the stream.
  EXPECT_EQ(stream.calls(), 2);
}

TEST(HumanWriter, ClosedStandardOutputEndsWithTheWriteError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // The number now names a closed descriptor. newHuman must still return a usable formatter, whose
  // first write then fails and is remembered past the second.
  FdWriter closed(fds[1]);
  human h = newHuman(&closed);
  h.header();
  h.line("", "after");
  ASSERT_TRUE(h.err());
  EXPECT_EQ(h.err()->SysCode(), EBADF);
}

}  // namespace
}  // namespace cli

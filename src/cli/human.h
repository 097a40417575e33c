// The one formatter of all human-readable output. A human is a small value;
// its copies share one latching writer, so a renderer prints freely and looks
// at the first write error once, at its end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "cli/streams.h"
#include "pad/model.h"

namespace cli {

// Latches the first write error; later writes return it and write nothing.
class humanWriter {
 public:
  explicit humanWriter(Writer* writer) : writer_(writer) {}
  WriteResult write(std::string_view bytes);
  const std::optional<base::Error>& err() const { return err_; }

 private:
  Writer* writer_;
  std::optional<base::Error> err_;
};

using EnvLookup = std::function<std::string(const std::string& name)>;

// A text the tool composed itself, such as an error message. Its quoted
// parts are escaped already and the outside texts in it went in escaped, so
// showing it escapes only a control character it may still carry: escaping
// its backslashes again would make a quoted "\x1b" read as four letters.
struct composedText {
  std::string_view text;
};

// One row of a change list: its texts, and the colour of a side that shows
// one, which a true-colour terminal draws as a swatch before its text.
struct changeLine {
  base::changeView Text;
  std::optional<pad::Colour> Before = std::nullopt;
  std::optional<pad::Colour> After = std::nullopt;
};

struct human {
  std::shared_ptr<humanWriter> out;
  bool tty = false;
  bool colour = false;
  bool trueColour = false;
  int width = 80;

  void header() const;
  void line(std::string_view style, std::string_view text) const;
  void line(std::string_view style, composedText text) const;
  void heading(std::string_view text) const;
  std::string style(std::string_view style, std::string_view text) const;
  void field(std::string_view label, std::string_view value) const;
  void field(std::string_view label, composedText value) const;
  // "#RRGGBB", after its swatch on a true-colour terminal.
  std::string rgb(pad::Colour colour) const;
  void changes(const std::vector<changeLine>& rows) const;
  void progress(std::string_view label, long long done, long long total) const;
  // Raw bytes through the latching writer: no escaping, colour or wrapping.
  void write(std::string_view bytes) const;
  const std::optional<base::Error>& err() const { return out->err(); }

 private:
  void wrapped(std::string_view style, const std::string& escaped) const;
  void labelled(const std::string& label, const std::string& value) const;
};

// Detection for a real stream: terminal, colour, true colour and width.
human newHuman(Writer* stream);
// Detection without the operating system: the terminal flag is given, and
// the lookup gives a variable's value or "".
human humanFor(Writer* stream, bool terminal, const EnvLookup& lookup);

// Every control and format character, and the backslash, as its escape.
std::string escapeHuman(std::string_view text);
// The same but for the backslash, for a text the tool composed.
std::string escapeComposed(composedText text);

}  // namespace cli

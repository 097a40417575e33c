/*
 * Turns pads, their bindings, change records, doctor findings and errors into indented JSON text,
 * and lists the fields such documents hold. A document function opens a jsonWriter over one string
 * and passes it through the helpers, which write a member's key and then its value. Keys come from
 * key(), which accepts only paths in the field tables, and jsonFields hands out the same tables,
 * so documents and field list cannot drift apart. While a writer lives the string is longer than
 * its text, so it may be used elsewhere only after that writer ends. An inspectionDocument spreads
 * one document over several writers, each resuming at a known depth.
 */
#include "cli/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <type_traits>
#include <variant>

#include "base/names.h"
#include "base/hex.h"

namespace cli {

namespace {

// A row of the field tables. Both views point at string literals, which lets the tables be
// constexpr and key() search them during compilation.
struct fieldText {
  // The full path from the root, with "[]" after each array passed through; key() takes the
  // member's name from its last part.
  std::string_view Path;
  // Empty where the words are only known at run time; jsonFields or doctorFields then puts them
  // in.
  std::string_view Meaning;
};

// The field whose values are the families' names.
constexpr std::string_view kFamilyField = "devices[].family";

// jsonFields returns these rows in this order. A new member needs its row here first, because
// key() does not compile for a path that is missing.
constexpr std::array kFields = {
    fieldText{"devices[]", "one object per pad, in the order of the cards"},
    fieldText{"devices[].number", "the pad's number, as --device takes it"},
    fieldText{kFamilyField, ""},
    fieldText{"devices[].product", "the product name of the card's heading"},
    fieldText{"devices[].vendor_id", "the USB vendor id, four lower-case hexadecimal digits"},
    fieldText{"devices[].product_id", "the USB product id, four lower-case hexadecimal digits"},
    fieldText{"devices[].usb_path", "the USB path, as --device takes it"},
    fieldText{"devices[].commands[]", "the commands the pad carries, as typed"},
    fieldText{"devices[].status",
              "how far the probe came: \"refused\", \"report-descriptor-failed\", \"get-report-failed\", "
              "\"invalid-report\", \"raw-report-only\" (read through) or \"close-failed\"; null for a pad "
              "that answers without a probe status"},
    fieldText{"devices[].layout", "the keys and knobs, null when the probe did not tell them"},
    fieldText{"devices[].layout.keys", "the number of keys"},
    fieldText{"devices[].layout.knobs", "the number of knobs"},
    fieldText{"devices[].settings_readable", "false for a pad whose bindings cannot be read back"},
    fieldText{"devices[].layers[]", "the bindings read, one object per layer; empty when none were read"},
    fieldText{"devices[].layers[].layer", "the layer, from 1"},
    fieldText{"devices[].layers[].bindings[]", "one object per control, keys first, then each knob's left, press, right"},
    fieldText{"devices[].layers[].bindings[].control", "\"key1\", \"knob1-left\", \"knob1-press\", ..."},
    fieldText{"devices[].layers[].bindings[].type",
              "\"none\", \"keystroke\", \"sequence\", \"media\", \"mouse\" or \"unsupported\""},
    fieldText{"devices[].layers[].bindings[].trigger", "when a single-key pad sends its keystroke, as the trigger command names it"},
    fieldText{"devices[].layers[].bindings[].strokes[]", "a keystroke's or sequence's strokes in order"},
    fieldText{"devices[].layers[].bindings[].strokes[].key", "the key's name, null for a stroke of modifiers only"},
    fieldText{"devices[].layers[].bindings[].strokes[].usage", "the HID keyboard usage, 0 for modifiers only"},
    fieldText{"devices[].layers[].bindings[].strokes[].modifiers[]", "the modifier names, right-hand ones included"},
    fieldText{"devices[].layers[].bindings[].interval", "a sequence's milliseconds between strokes, where stored"},
    fieldText{"devices[].layers[].bindings[].repeat", "how often a sequence plays, where stored"},
    fieldText{"devices[].layers[].bindings[].media", "a media binding's consumer usage and name"},
    fieldText{"devices[].layers[].bindings[].media.usage", "the HID consumer usage"},
    fieldText{"devices[].layers[].bindings[].media.name", "the media name, null for an unnamed usage"},
    fieldText{"devices[].layers[].bindings[].mouse", "a mouse binding's buttons and movement"},
    fieldText{"devices[].layers[].bindings[].mouse.buttons[]", "\"left\", \"right\", \"middle\""},
    fieldText{"devices[].layers[].bindings[].mouse.x", "the horizontal movement"},
    fieldText{"devices[].layers[].bindings[].mouse.y", "the vertical movement"},
    fieldText{"devices[].layers[].bindings[].mouse.wheel", "the wheel movement"},
    fieldText{"devices[].lighting", "the lighting, null when the pad has none or did not tell it"},
    fieldText{"devices[].lighting.mode", "the lighting mode, as the card shows it"},
    fieldText{"devices[].lighting.colour", "the colour as #RRGGBB"},
    fieldText{"devices[].bootloader", "a pad in its bootloader: its model and version; null otherwise"},
    fieldText{"devices[].bootloader.model_code", "the model code"},
    fieldText{"devices[].bootloader.version", "the bootloader's version"},
    fieldText{"devices[].undecoded", "a single-key pad whose settings could not be decoded; null otherwise"},
    fieldText{"devices[].undecoded.type", "byte 0 of its settings"},
    fieldText{"devices[].undecoded.bytes", "bytes 0 to 15 of its settings in hexadecimal"},
    fieldText{"devices[].restarting", "a bootloader that did not answer: the error that said so; null otherwise"},
    fieldText{"devices[].error", "what failed while probing this pad; null when nothing did"},
    fieldText{"unsupported[]", "a USB device of a served vendor that no family takes"},
    fieldText{"unsupported[].vendor_id", "its USB vendor id"},
    fieldText{"unsupported[].product_id", "its USB product id"},
    fieldText{"unsupported[].usb_path", "its USB path"},
    fieldText{"device", "a changing command's pad, with the first six fields of devices[]"},
    fieldText{"device.number", "as in devices[]"},
    fieldText{"device.family", "as in devices[]"},
    fieldText{"device.product", "as in devices[]"},
    fieldText{"device.vendor_id", "as in devices[]"},
    fieldText{"device.product_id", "as in devices[]"},
    fieldText{"device.usb_path", "as in devices[]"},
    fieldText{"command", "the command word"},
    fieldText{"changes[]", "the rows of the change list, in its order"},
    fieldText{"changes[].setting", "the setting the row changes"},
    fieldText{"changes[].before", "its value before, as the change list shows it"},
    fieldText{"changes[].after", "its value after, as the change list shows it"},
    fieldText{"outcome",
              "\"untouched\" (nothing was written), \"uncertain\" (a write may have reached the pad), "
              "\"confirmed\" (reading the pad back proved the change) or \"unverified\" (the change was written, but the "
              "pad cannot report its settings, so nothing read it back)"},
    fieldText{"reports_written",
              "apply, when its write stopped with the pad uncertain: how many reports the pad took before it "
              "stopped, as the last lines say; absent otherwise"},
    fieldText{"firmware", "for the firmware command: the pad's firmware and the latest release"},
    fieldText{"firmware.model", "the release's model name"},
    fieldText{"firmware.model_code", "the pad's model code"},
    fieldText{"firmware.current", "the pad's firmware version"},
    fieldText{"firmware.latest", "the latest release's version"},
    fieldText{"firmware.file", "the release's file"},
    fieldText{"firmware.bootloader", "true when the pad is in its bootloader"},
    fieldText{"firmware.status", "firmware check only: \"update-available\", \"up-to-date\" or \"bootloader\""},
    fieldText{"firmware.layout_file",
              "firmware update only: the file the pad's layout was saved to before the flash; null when none was "
              "(a pad in its bootloader, a dry run, a pad already up to date, a run that stopped before it)"},
    fieldText{"firmware.restore",
              "firmware update only: what writing the saved layout back after the restart did; null when that did "
              "not run (--no-restore, no layout saved, an update that did not end confirmed)"},
    fieldText{"firmware.restore.changes[]", "the rows of its change list, in its order; empty when the pad held the "
                                            "layout or refused part of it"},
    fieldText{"firmware.restore.changes[].setting", "as in changes[]"},
    fieldText{"firmware.restore.changes[].before", "as in changes[]"},
    fieldText{"firmware.restore.changes[].after", "as in changes[]"},
    fieldText{"firmware.restore.outcome", "the state it left the pad's settings in, as outcome names them"},
};

// Kept apart from both tables because inspection, change and doctor documents alike end up with
// this member; jsonFields appends it once, as the last row.
constexpr fieldText kErrorField{"error", "what failed, as standard error says it; null when nothing did"};

// doctor's fields; those without a meaning here take their words from the
// diagnosis's own tables (doctorFields).
constexpr std::string_view kCheckField = "examined[].findings[].check";
// Named, like its neighbours, so that the table row, the test in doctorFields and the key in
// findingsJson use one spelling.
constexpr std::string_view kStatusField = "examined[].findings[].status";
constexpr std::string_view kCauseField = "examined[].findings[].cause";
// Follows kFields in the list jsonFields returns. The three rows with an empty meaning are
// recognised by their path in doctorFields.
constexpr std::array kDoctorFields = {
    fieldText{"examined[]", "doctor: one object per USB device of a served vendor, in USB path order"},
    fieldText{"examined[].usb_path", "its USB path, as --device takes it"},
    fieldText{"examined[].vendor_id", "its USB vendor id"},
    fieldText{"examined[].product_id", "its USB product id"},
    fieldText{"examined[].number", "its number as a pad, as --device takes it; null for a device that is no pad"},
    fieldText{"examined[].family", "the family whose ids it has; null when it has no family's"},
    fieldText{"examined[].product", "its name as a pad, as its card shows it; null for a device that is no pad"},
    fieldText{"examined[].usable", "true for a supported pad that commands can work on here"},
    fieldText{"examined[].findings[]", "one object per finding, in the order of its lines"},
    fieldText{kCheckField, ""},
    fieldText{kStatusField, ""},
    fieldText{kCauseField, ""},
    fieldText{"examined[].findings[].text", "the finding's line, with what to do"},
    fieldText{"system[]", "doctor: one object per finding about the system as a whole"},
    fieldText{"system[].check", "as in examined[].findings[]"},
    fieldText{"system[].status", "as in examined[].findings[]"},
    fieldText{"system[].cause", "as in examined[].findings[]"},
    fieldText{"system[].text", "as in examined[].findings[]"},
    fieldText{"usable", "doctor: true when there is a supported pad and every one examined can be used"},
};

// A documented field's key: the last part of its path, "[]" dropped. Only
// a path the table lists compiles, so that the manual page names every key
// a document holds.
consteval std::string_view key(std::string_view path) {
  // The error field is in neither table, so it is accepted before the two searches.
  bool listed = path == kErrorField.Path;
  for (const fieldText& field : kFields) listed = listed || field.Path == path;
  for (const fieldText& field : kDoctorFields) listed = listed || field.Path == path;
  // A consteval function must yield a constant, so reaching this throw is a compile error at the
  // call and never an exception at run time.
  if (!listed) throw "a field that jsonFields does not list";
  // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so "usable" stays whole.
  // "devices[].layers[]" is cut to "layers[]" here and to "layers" by the next step.
  std::string_view name = path.substr(path.rfind('.') + 1);
  if (name.ends_with("[]")) name.remove_suffix(2);
  return name;
}

// A line break after a comma with the indentation of any depth up to
// kDeepest, at once: a document is mostly these. A deeper one takes more
// copies.
constexpr int kDeepest = 32;
// Holds 66 characters: the comma, the line break and 64 spaces. A shorter indentation copies only
// the front part, and a break without a comma starts one character later.
constexpr auto kBreak = [] {
  std::array<char, 2 + 2 * kDeepest> text{};
  text.fill(' ');
  text[0] = ',';
  text[1] = '\n';
  return text;
}();

// Writes a document into a string as it goes, indented by two spaces: an
// empty object or array as {} or [], every other member or element on a
// line of its own. The string is grown ahead (to its capacity first) and
// cut to what was written when the writer ends, so that a line costs a few
// copies rather than an append each for its separator, indentation, key
// and value.
class jsonWriter {
 public:
  // depth and empty resume a document that another writer began.
  explicit jsonWriter(std::string& out, int depth = 0, bool empty = true)
      : out_(out), size_(out.size()), depth_(depth), empty_(empty) {}
  // Cuts off the unused tail that grow added. Until this has run, the string's size and its last
  // bytes mean nothing to other code.
  ~jsonWriter() { out_.resize(size_); }
  // A copy would keep its own count over the same string, and whichever writer ended first would
  // cut or overwrite what the other wrote.
  jsonWriter(const jsonWriter&) = delete;
  jsonWriter& operator=(const jsonWriter&) = delete;

  // Writes the separator, the quoted key and the colon. A value, object or array call must follow,
  // since next leaves out the separator for whatever comes after a key.
  jsonWriter& member(std::string_view name) {
    // The 4 extra bytes are two quotes, a colon and a space, so the key "layer" takes 9. The name
    // is copied without escaping, which suits the plain names key() yields.
    char* at = next(name.size() + 4);
    *at++ = '"';
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    *at++ = '"';
    *at++ = ':';
    *at = ' ';
    // next has already counted the separator and indentation, so only the bytes of the key itself
    // are added here.
    size_ += name.size() + 4;
    // Tells next that the coming value belongs on this line.
    named_ = true;
    return *this;
  }
  // An object or array counts as a value: it may follow a key, stand as an array element or be the
  // root, and next picks the right separator for each case.
  void object() { open('{'); }
  // An object opened with two members whose values are words, the start of
  // each of a layout's many bindings: the text around the words is made
  // once for its depth and keys, then copied whole.
  void objectOfWords(std::string_view key1, std::string_view word1, std::string_view key2, std::string_view word2) {
    // The prepared frame begins with a separator and an indentation, which would be wrong straight
    // after a key or at the root, so those cases take the ordinary calls.
    if (named_ || depth_ == 0) [[unlikely]] {
      object();
      member(key1).word(word1);
      member(key2).word(word2);
      return;
    }
    // The keys are compared by address, which is cheaper than comparing text. The same key at
    // another address only causes the frame to be built again.
    if (frame_.Depth != depth_ || frame_.Key1 != key1.data() || frame_.Key2 != key2.data()) makeFrame(key1, key2);
    // The lead starts with a comma; the first element of an array skips that one character.
    const std::string_view lead = std::string_view(frame_.Lead).substr(empty_ ? 1 : 0);
    const std::string_view middle = frame_.Middle;
    // Room for the whole piece is asked for at once, because a growth between the copies could
    // move the string and leave the pointer dangling. The last byte is the closing quote of the
    // second word.
    char* at = room(lead.size() + word1.size() + middle.size() + word2.size() + 1);
    const auto copy = [&at](std::string_view text) {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    };
    copy(lead);
    copy(word1);
    copy(middle);
    copy(word2);
    *at++ = '"';
    // The copies moved the pointer and not the count, so the count is taken from where the pointer
    // ended.
    size_ = static_cast<std::size_t>(at - out_.data());
    // From here the state is as after object() and two members: one level deeper, with the next
    // member needing a comma. The caller closes it with endObject.
    ++depth_;
    empty_ = false;
  }
  void array() { open('['); }
  void endObject() { close('}'); }
  void endArray() { close(']'); }

  // Writes a string that may hold outside text: the opening quote, the escaped content, the
  // closing quote. Content known to need no escaping can go through word instead.
  void value(std::string_view text) {
    *next(1) = '"';
    ++size_;
    escape(text);
    put("\"");
  }
  // A text the tool's own tables give (a control, a key's or a type's name),
  // which holds nothing to escape: copied as it is.
  void word(std::string_view text) {
    // The two extra bytes are the quotes. Nothing is checked here, so a text with a quote, a
    // backslash or a control character would break the document and belongs in value.
    char* at = next(text.size() + 2);
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '"';
    size_ += text.size() + 2;
  }
  // Without this overload a string literal would pick value(bool), since a pointer converts to
  // bool by a built-in conversion that beats the one to string_view, and the document would say
  // true.
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool truth) {
    // Asks for no extra room: next only places the separator, and put makes its own room for the
    // word.
    next(0);
    put(truth ? "true" : "false");
  }
  // Bool is shut out so that it keeps its own overload and is written as true or false, not as 1
  // or 0.
  template <class Integer>
    requires std::is_integral_v<Integer> && (!std::is_same_v<Integer, bool>)
  void value(Integer number) {
    // 20 characters hold the longest value, -9223372036854775808, so to_chars cannot run out of
    // room.
    char* at = next(20);
    // to_chars returns the end of the digits; the distance from the start of the string is the new
    // count, and unused bytes of the 20 are simply written over later.
    size_ = static_cast<std::size_t>(std::to_chars(at, at + 20, static_cast<long long>(number)).ptr - out_.data());
  }
  void value(std::nullptr_t) {
    next(0);
    put("null");
  }
  // An object of what members writes, or null when there is none.
  template <class Members>
  void objectOrNull(bool present, const Members& members) {
    // The callback runs only when the object is present, so callers may dereference in it the
    // optional that they tested in the first argument.
    if (!present) return value(nullptr);
    object();
    members();
    endObject();
  }
  template <class T>
  void value(const std::optional<T>& maybe) {
    // Hands the content to the overload for its own type, so an optional text is escaped and an
    // optional number is written as a number.
    if (maybe) {
      value(*maybe);
    } else {
      value(nullptr);
    }
  }

 private:
  // Room for more bytes at the end of what was written.
  char* room(std::size_t more) {
    // Compares with the string's size, not its capacity, because bytes past the size may not be
    // written even when the memory is there. The returned pointer holds only until the next
    // growth.
    if (size_ + more > out_.size()) [[unlikely]] grow(more);
    return out_.data() + size_;
  }
  [[gnu::noinline]] void grow(std::size_t more) {
    // Without filling: every byte past size_ is written before it is kept.
    // What the string holds already is used first: a document resumed by a
    // second writer has room left that doubling would copy for nothing.
    const std::size_t need = size_ + more;
    // With a capacity of 600 and a need of 1000 the string grows to the larger of 1200 and 1256.
    // Doubling keeps the number of copies low for long documents, and the 256 spare bytes do so
    // for short ones.
    const std::size_t grown = need <= out_.capacity() ? out_.capacity() : std::max(2 * out_.capacity(), need + 256);
    out_.resize_and_overwrite(grown, [](char*, std::size_t length) { return length; });
  }
  // Appends bytes as they stand, with no separator, so it is for text inside a value or for what
  // follows a call to next.
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  // Before a value: nothing after a member's key, else the separator and
  // the indentation of the open container's next element. Leaves room for
  // more bytes after it, and where they go.
  char* next(std::size_t more) {
    // A value after its key stays on the key's line, and the root value starts the text; neither
    // takes a separator. The flag is cleared so that the following member gets one again.
    if (named_ || depth_ == 0) {
      named_ = false;
      return room(more);
    }
    // Read before the flag is cleared in the next step, which already counts the coming element as
    // present.
    const bool comma = !empty_;  // the first element follows none
    empty_ = false;
    const std::size_t indent = 2 * static_cast<std::size_t>(depth_);
    // 64 spaces is the most one copy can give, which is depth 32. Depth 33 needs 66 and takes the
    // slower way.
    if (indent > kBreak.size() - 2) [[unlikely]] {
      deepBreak(comma);
      return room(more);
    }
    const std::size_t skip = comma ? 0 : 1;
    // At depth 2 the indentation is 4, so a later element copies 6 bytes, comma and line break
    // included, and a first element copies 5.
    const std::size_t length = indent + 2 - skip;
    // Asks for the break and the caller's bytes together, so that the pointer returned past the
    // break is still good for what the caller writes.
    char* at = room(length + more);
    std::memcpy(at, kBreak.data() + skip, length);
    // Counts only the break. The caller adds what it writes itself, or those bytes are overwritten
    // by the next call.
    size_ += length;
    return at + length;
  }
  // The break before a closing bracket. It differs from next in that it leaves the flags alone and
  // reserves nothing for a value.
  void lineBreak(bool comma) {
    const std::size_t indent = 2 * static_cast<std::size_t>(depth_);
    const std::size_t skip = comma ? 0 : 1;
    if (indent > kBreak.size() - 2) [[unlikely]] return deepBreak(comma);
    put(std::string_view(kBreak.data() + skip, indent + 2 - skip));
  }
  [[gnu::noinline]] void deepBreak(bool comma) {
    constexpr std::size_t kSpaces = kBreak.size() - 2;
    put(comma ? ",\n" : "\n");
    // Each round copies at most 64 spaces: an indentation of 66 is written as 64 and then 2.
    for (std::size_t indent = 2 * static_cast<std::size_t>(depth_); indent > 0;) {
      const std::size_t more = std::min(indent, kSpaces);
      put(std::string_view(kBreak.data() + 2, more));
      indent -= more;
    }
  }
  // next must run before the depth changes, since the bracket itself stands at the outer
  // container's indentation.
  void open(char bracket) {
    *next(1) = bracket;
    ++size_;
    ++depth_;
    // The new container has no element yet: the first one will take no comma, and closing it at
    // once gives {} or [].
    empty_ = true;
  }
  void close(char bracket) {
    // The depth drops first so that the closing bracket lines up with the line that opened the
    // container. The kind of bracket is not checked against the opening one, so each caller pairs
    // its calls.
    --depth_;
    if (!empty_) lineBreak(false);
    put(std::string_view(&bracket, 1));
    // The container just closed is itself an element of the one around it, which therefore is no
    // longer empty.
    empty_ = false;
  }
  void escape(std::string_view text);
  // Builds the text around two words for the current depth. In a full inspection the bindings
  // stand in an array at depth 6, so the brace is indented by 12 spaces and the keys by 14; a
  // single card's document gives 8 and 10.
  [[gnu::noinline]] void makeFrame(std::string_view key1, std::string_view key2) {
    const std::string outer(2 * static_cast<std::size_t>(depth_), ' ');
    const std::string inner(2 * static_cast<std::size_t>(depth_ + 1), ' ');
    frame_.Lead = ",\n" + outer + "{\n" + inner + "\"" + std::string(key1) + "\": \"";
    frame_.Middle = "\",\n" + inner + "\"" + std::string(key2) + "\": \"";
    // The depth and the key addresses are stored with the text, as objectOfWords compares them to
    // tell whether it still fits.
    frame_.Depth = depth_;
    frame_.Key1 = key1.data();
    frame_.Key2 = key2.data();
  }

  // The text objectOfWords copies around its words, for one depth and one
  // pair of keys (the field table's, known by where they are).
  struct wordsFrame {
    int Depth = -1;
    const char* Key1 = nullptr;
    const char* Key2 = nullptr;
    std::string Lead;    // the separator, the brace and the first key
    std::string Middle;  // the first word's end and the second key
  };

  // Held by reference: the string must outlive the writer, whose destructor still resizes it.
  std::string& out_;
  std::size_t size_;  // what was written; out_ may be longer
  // The number of containers open around the next element; 0 is the root. A resumed writer gets
  // the depth at which the one before it stopped.
  int depth_;
  // Whether the innermost open container has no element so far. One flag is enough without a
  // stack, because closing a container makes the one around it non-empty.
  bool empty_;
  // True between a key and its value.
  bool named_ = false;
  wordsFrame frame_;
};

// The length of the well-formed UTF-8 sequence at the start of text, or
// how many of its bytes begin one that breaks off (at least 1), negated.
int utf8Sequence(std::string_view text) {
  // The text must not be empty, since the first byte is read at once. The cast makes bytes from
  // 0x80 up compare as positive numbers where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or a byte from 0xF5 up begins no sequence, so it is a
    // broken one of length 1.
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // The text ended inside the sequence: E2 82 with nothing after it gives -2.
    if (static_cast<std::size_t>(i) >= text.size()) return -i;
    const unsigned char next = byte(static_cast<std::size_t>(i));
    // Only the second byte has a narrowed range. E2 82 41 gives -2, leaving 41 to be read as the
    // letter A, while ED A0 80, a surrogate, gives -1 because A0 is above 9F.
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return -i;
  }
  return length;
}

// True for ASCII bytes that a JSON string holds unchanged. 0x7F is among them, since JSON demands
// escapes only for characters below 0x20.
bool plainByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

// Copies text in runs: bytes between plain and i are known to be good but not yet written, and
// they go out in one piece when something must be replaced or the text ends.
void jsonWriter::escape(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // the start of the bytes not yet written
  std::size_t i = 0;
  while (i < text.size() && plainByte(static_cast<unsigned char>(text[i]))) ++i;
  // A text of plain bytes only has been passed over by now, so it skips this loop and goes out in
  // the single copy at the end.
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (plainByte(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const int length = utf8Sequence(text.substr(i));
      // A well-formed sequence is not escaped; it just joins the current run.
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      // A broken sequence is one replacement character; the byte that broke
      // it off may begin the next.
      put(text.substr(plain, i - plain));
      put(kReplacement);
      // Skips only the bytes of the broken sequence. For E2 82 41 that is two bytes, and the
      // letter A starts the next run.
      i += static_cast<std::size_t>(-length);
      plain = i;
      continue;
    }
    // What is left here is a quote, a backslash or a control character. The run before it is
    // written first to keep the order.
    put(text.substr(plain, i - plain));
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(std::string_view(escaped, sizeof escaped));
      }
    }
    // Steps over the replaced character and starts the next run behind it. For a"b the run a, the
    // escaped quote and, after the loop, the run b are written.
    plain = ++i;
  }
  put(text.substr(plain));
}

// "1a2b": four lower-case hexadecimal digits.
std::string_view hex4(std::uint16_t value, char (&digits)[4]) {
  constexpr char kHex[] = "0123456789abcdef";
  // Fills from the last digit backwards, taking the lowest four bits each time, so leading zeros
  // come by themselves: 0x5 gives 0005.
  for (int i = 3; i >= 0; --i, value >>= 4) digits[i] = kHex[value & 0xF];
  // The view points into the caller's array, which has to live until the digits have been copied.
  return {digits, 4};
}

void hexMember(jsonWriter& out, std::string_view name, std::uint16_t value) {
  char digits[4];
  out.member(name).value(hex4(value, digits));
}

// Unlike wordOrNull this goes through value, so the name is escaped.
void nameOrNull(jsonWriter& out, std::string_view name) {
  if (name.empty()) {
    out.value(nullptr);
  } else {
    out.value(name);
  }
}

// A name of the tool's own tables, or null for none.
void wordOrNull(jsonWriter& out, std::string_view name) {
  if (name.empty()) {
    out.value(nullptr);
  } else {
    out.word(name);
  }
}

// Writes the names of the set bits as an array, in the table's order and not that of the bits. No
// bits give [], and a bit without a row in the table is left out.
void names(jsonWriter& out, std::span<const base::NamedValue> table, int bits) {
  out.array();
  for (const base::NamedValue& row : table) {
    if ((bits & row.Value) != 0) out.word(row.Name);
  }
  out.endArray();
}

void strokeJson(jsonWriter& out, int modifiers, int usage) {
  out.object();
  out.member(key("devices[].layers[].bindings[].strokes[].key"));
  // Usage 0 is a stroke of modifiers only. A usage without a name also gets a null key, but its
  // number is still written below, so a reader can tell the two apart.
  if (usage == 0) {
    out.value(nullptr);
  } else {
    wordOrNull(out, base::keyName(usage));
  }
  out.member(key("devices[].layers[].bindings[].strokes[].usage")).value(usage);
  out.member(key("devices[].layers[].bindings[].strokes[].modifiers[]"));
  names(out, base::ModifierNameTable(), modifiers);
  out.endObject();
}

// Adds a member to the binding object that bindingStart left open, as mediaJson and strokesMember
// do, so it is only of use between bindingStart and endObject.
void mouseJson(jsonWriter& out, int buttons, int x, int y, int wheel) {
  out.member(key("devices[].layers[].bindings[].mouse")).object();
  out.member(key("devices[].layers[].bindings[].mouse.buttons[]"));
  names(out, base::MouseButtonTable(), buttons);
  out.member(key("devices[].layers[].bindings[].mouse.x")).value(x);
  out.member(key("devices[].layers[].bindings[].mouse.y")).value(y);
  out.member(key("devices[].layers[].bindings[].mouse.wheel")).value(wheel);
  out.endObject();
}

void mediaJson(jsonWriter& out, int usage) {
  out.member(key("devices[].layers[].bindings[].media")).object();
  out.member(key("devices[].layers[].bindings[].media.usage")).value(usage);
  out.member(key("devices[].layers[].bindings[].media.name"));
  wordOrNull(out, base::mediaName(usage));
  out.endObject();
}

std::string_view typeWord(pad::ActionType type) {
  // There is no default case, so that a compiler can warn when an enumerator is added without a
  // word. The return after the switch serves a value outside the enumeration.
  switch (type) {
    case pad::ActionType::none:
      return "none";
    case pad::ActionType::keystroke:
      return "keystroke";
    case pad::ActionType::media:
      return "media";
    case pad::ActionType::mouse:
      return "mouse";
    case pad::ActionType::sequence:
      return "sequence";
  }
  return "none";
}

// A binding's control and type, its object left open for what follows.
void bindingStart(jsonWriter& out, std::string_view control, std::string_view type) {
  // Both words are copied without escaping, which holds because callers pass names from
  // controlsOf, the fixed "key1" or type words. Having one place that passes these keys also lets
  // the writer reuse its frame.
  out.objectOfWords(key("devices[].layers[].bindings[].control"), control, key("devices[].layers[].bindings[].type"),
                    type);
}

void strokesMember(jsonWriter& out) { out.member(key("devices[].layers[].bindings[].strokes[]")).array(); }

// The type a binding is written with: what the card shows as none is none
// here too, a stroke list or a media usage that holds nothing.
pad::ActionType writtenType(const pad::Binding& binding) {
  const pad::ActionType type = binding.Type;
  const bool stroked = type == pad::ActionType::keystroke || type == pad::ActionType::sequence;
  // A keystroke with an empty stroke list is written as "none", and so is a media binding with
  // usage 0; the member that would describe them is then left out.
  if ((stroked && binding.Strokes.empty()) || (type == pad::ActionType::media && binding.MediaUsage == 0)) {
    return pad::ActionType::none;
  }
  return type;
}

void bindingJson(jsonWriter& out, std::string_view control, const pad::Binding& binding) {
  // Both the word and the switch below use this result and not binding.Type, so the type named and
  // the members that follow it cannot disagree.
  const pad::ActionType type = writtenType(binding);
  bindingStart(out, control, typeWord(type));
  switch (type) {
    case pad::ActionType::keystroke:
    case pad::ActionType::sequence:
      strokesMember(out);
      for (const base::Stroke& stroke : binding.Strokes) strokeJson(out, stroke.Modifiers, stroke.Usage);
      out.endArray();
      break;
    case pad::ActionType::media:
      mediaJson(out, binding.MediaUsage);
      break;
    case pad::ActionType::mouse:
      mouseJson(out, binding.Mouse.Buttons, binding.Mouse.DX, binding.Mouse.DY, binding.Mouse.Wheel);
      break;
    case pad::ActionType::none:
      break;
  }
  out.endObject();
}

// A single-key pad's one action, in the shape of every other binding.
void actionJson(jsonWriter& out, const std::optional<base::Action>& action) {
  constexpr std::string_view kKey = "key1";
  // An action that is missing on a single-key pad still gives an entry for the key, with the type
  // "unsupported" and no further members.
  if (!action) {
    bindingStart(out, kKey, "unsupported");
    out.endObject();
    return;
  }
  std::visit(
      [&out, kKey](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // The variant's alternatives have different fields, so the branch is chosen at compile
        // time for each; an ordinary if would have to compile every branch for every type.
        if constexpr (std::is_same_v<T, base::KeyboardAction>) {
          bindingStart(out, kKey, "keystroke");
          out.member(key("devices[].layers[].bindings[].trigger")).word(base::triggerName(a.Trigger));
          strokesMember(out);
          // The action holds one key with its modifiers, so the list has exactly one stroke, even
          // for a key of 0.
          strokeJson(out, a.Modifiers, a.Key);
          out.endArray();
        } else if constexpr (std::is_same_v<T, base::MouseAction>) {
          bindingStart(out, kKey, "mouse");
          mouseJson(out, a.Buttons, a.X, a.Y, a.Wheel);
        } else if constexpr (std::is_same_v<T, base::MediaAction>) {
          bindingStart(out, kKey, "media");
          mediaJson(out, a.Usage);
        } else {
          // Takes whichever alternative the branches above do not name. One added to the variant
          // without the fields used here fails to compile.
          bindingStart(out, kKey, "sequence");
          strokesMember(out);
          // The stored keys carry no modifiers, so each stroke is written with none.
          for (std::uint8_t stroke : a.Keys) strokeJson(out, 0, stroke);
          out.endArray();
          out.member(key("devices[].layers[].bindings[].interval")).value(a.Interval);
          out.member(key("devices[].layers[].bindings[].repeat")).value(a.Repeat);
        }
      },
      *action);
  out.endObject();
}

// "key1", ... "knob1-left", "knob1-press", "knob1-right", ...: the card's
// controls in its order.
std::vector<std::string> controlsOf(const pad::Card& card) {
  std::vector<std::string> out;
  // The counts are raised to at least 0 first, since a negative one would turn into a huge size in
  // the cast. The loops below likewise add nothing for a count under 1.
  out.reserve(static_cast<std::size_t>(std::max(0, card.Keys) + 3 * std::max(0, card.Knobs)));
  // 12 characters hold any int, whose longest form has 11, so the result of to_chars needs no
  // check.
  char digits[12];
  for (int n = 1; n <= card.Keys; ++n) {
    out.emplace_back("key").append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  }
  for (int n = 1; n <= card.Knobs; ++n) {
    const std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    // This order of the sides is the one placeOf counts on. A card with 2 keys and 1 knob gives
    // key1, key2, knob1-left, knob1-press, knob1-right.
    for (std::string_view side : {"-left", "-press", "-right"}) out.emplace_back("knob").append(number).append(side);
  }
  return out;
}

// Where control stands among the card's controls, read from its name
// rather than looked up: keyN is N-1, knobN-SIDE follows the keys, three to
// a knob. A name that is not one of them has no place.
std::optional<std::size_t> placeOf(const std::vector<std::string>& controls, int keys, std::string_view control) {
  std::string_view rest = control;
  const bool knob = rest.starts_with("knob");
  if (!knob && !rest.starts_with("key")) return std::nullopt;
  rest.remove_prefix(knob ? 4 : 3);
  int number = 0;
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // No digits, a number too large for int, and zero or a negative number all end here, so the
  // subtraction below starts from at least 1.
  if (failed != std::errc() || number < 1) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  std::size_t at = static_cast<std::size_t>(number - 1);
  if (knob) {
    // Any other ending is counted as right for now; the comparison with the real name at the end
    // turns down a wrong one.
    const std::size_t side = rest == "-left" ? 0 : rest == "-press" ? 1 : 2;
    // With 12 keys, knob2-press gives 12 + 3 * 1 + 1 = 16: the keys fill places 0 to 11, the first
    // knob 12 to 14, and the second knob's left is 15.
    at = static_cast<std::size_t>(std::max(0, keys)) + 3 * at + side;
  }
  // The name itself decides: "key01" or "knob1-up" is none of them.
  if (at >= controls.size() || controls[at] != control) return std::nullopt;
  return at;
}

// Writes the array of layers after a key the caller has written. A card with neither a single
// action nor bindings read gives [].
void layersJson(jsonWriter& out, const pad::Card& card) {
  out.array();
  // A single-key pad is shown as one layer holding one binding, so that a reader handles it like
  // the others.
  if (card.SingleAction) {
    out.object();
    out.member(key("devices[].layers[].layer")).value(1);
    out.member(key("devices[].layers[].bindings[]")).array();
    actionJson(out, card.Action);
    out.endArray();
    out.endObject();
  } else if (card.BindingsRead) {
    // Every layer the pad reads back, each in the card's order, with the
    // controls the pad did not report as none.
    const std::vector<std::string> controls = controlsOf(card);
    const pad::Binding none;
    // One pointer for each control, reused for each layer. The pointers lead into the card's maps
    // or to the empty binding above, so no binding is copied.
    std::vector<const pad::Binding*> bound(controls.size());
    auto layer = [&](int number, const std::map<std::string, pad::Binding>& held) {
      // A card without controls writes no layer objects, rather than layers with empty lists.
      if (controls.empty()) return;
      // Resets what the layer before left behind; otherwise a control missing from this layer
      // would show its binding from the last one.
      std::fill(bound.begin(), bound.end(), &none);
      for (const auto& [control, binding] : held) {
        // Names that are not among the card's controls are passed over, so the list has exactly
        // one entry for each control.
        if (std::optional<std::size_t> at = placeOf(controls, card.Keys, control)) bound[*at] = &binding;
      }
      out.object();
      out.member(key("devices[].layers[].layer")).value(number);
      out.member(key("devices[].layers[].bindings[]")).array();
      for (std::size_t i = 0; i < controls.size(); ++i) bindingJson(out, controls[i], *bound[i]);
      out.endArray();
      out.endObject();
    };
    // Without separate layers, the card's own bindings are written as layer 1.
    if (card.Layers.empty()) {
      layer(1, card.Bindings);
    } else {
      for (const auto& [number, held] : card.Layers) layer(number, held);
    }
  }
  out.endArray();
}

// Writes only the value; the caller has written the key. An absent error becomes null, so the
// member is there either way.
void errorValue(jsonWriter& out, const std::optional<base::Error>& err) {
  if (err) {
    out.value(err->Text());
  } else {
    out.value(nullptr);
  }
}

void rowsJson(jsonWriter& out, const std::vector<base::changeView>& rows) {
  out.array();
  for (const base::changeView& row : rows) {
    out.object();
    // The keys are the same for the rows under firmware.restore, because key() keeps only the last
    // part of a path; one function serves both lists.
    out.member(key("changes[].setting")).value(row.Setting);
    out.member(key("changes[].before")).value(row.Before);
    out.member(key("changes[].after")).value(row.After);
    out.endObject();
  }
  out.endArray();
}

// The first six fields of a pad's object, product given.
void deviceFields(jsonWriter& out, const pad::Device& device, std::string_view family, std::string_view product) {
  // Also serves the "device" object of a changing command, whose paths end in the same names. A
  // member added here appears in both, so it needs a row under devices[] and one under device.
  out.member(key("devices[].number")).value(device.Number);
  out.member(key("devices[].family")).value(family);
  out.member(key("devices[].product")).value(product);
  hexMember(out, key("devices[].vendor_id"), device.VID);
  hexMember(out, key("devices[].product_id"), device.PID);
  out.member(key("devices[].usb_path")).value(device.PhysicalPath);
}

// One pad's object. Its members are the same with or without a card: what is not known is written
// as null, false or an empty array, so a reader never has to test for a missing key.
void cardJson(jsonWriter& out, const pad::Device& device, std::string_view family,
              const std::optional<pad::Card>& card, const std::optional<base::Error>& err) {
  out.object();
  // The card's product name wins over the device's own, which is used when probing gave no card.
  deviceFields(out, device, family, card ? std::string_view(card->Product) : std::string_view(device.Product));
  out.member(key("devices[].commands[]")).array();
  if (card) {
    for (pad::Command command : card->Commands) out.word(pad::CommandName(command));
  }
  out.endArray();
  out.member(key("devices[].status"));
  if (card && card->Status) {
    out.value(pad::StatusWord(*card->Status));
  } else {
    out.value(nullptr);
  }
  // Present when the layout was told or the pad has a single key. The callback dereferences the
  // card without a test, as it runs only when this condition held.
  out.member(key("devices[].layout")).objectOrNull(card && (card->HasLayout || card->SingleAction), [&] {
    // A single-key pad is reported as 1 key and 0 knobs whatever counts its card holds, matching
    // the one "key1" binding that layersJson writes.
    out.member(key("devices[].layout.keys")).value(card->SingleAction ? 1 : card->Keys);
    out.member(key("devices[].layout.knobs")).value(card->SingleAction ? 0 : card->Knobs);
  });
  // True when bindings were read, or when a single-key pad has no undecoded settings. Without a
  // card it is false.
  out.member(key("devices[].settings_readable"))
      .value(card && (card->BindingsRead || (card->SingleAction && !card->Undecoded)));
  out.member(key("devices[].layers[]"));
  if (card) {
    layersJson(out, *card);
  } else {
    // A pad without a card gets [] and not null, the same as a card from which no bindings were
    // read.
    out.array();
    out.endArray();
  }
  out.member(key("devices[].lighting")).objectOrNull(card && card->Lighting, [&] {
    out.member(key("devices[].lighting.mode")).value(card->Lighting->Mode);
    out.member(key("devices[].lighting.colour")).value(pad::ColourText(card->Lighting->Colour));
  });
  out.member(key("devices[].bootloader")).objectOrNull(card && card->Bootloader, [&] {
    out.member(key("devices[].bootloader.model_code")).value(card->Bootloader->ModelCode);
    out.member(key("devices[].bootloader.version")).value(card->Bootloader->Version);
  });
  out.member(key("devices[].undecoded")).objectOrNull(card && card->Undecoded, [&] {
    out.member(key("devices[].undecoded.type")).value(card->Undecoded->Type);
    out.member(key("devices[].undecoded.bytes")).value(base::HexEncode(card->Undecoded->Start));
  });
  out.member(key("devices[].restarting"));
  if (card) {
    out.value(card->Restarting);
  } else {
    out.value(nullptr);
  }
  out.member(key("devices[].error"));
  errorValue(out, err);
  out.endObject();
}

void unsupportedJson(jsonWriter& out, const std::vector<pad::VendorDevice>& unsupported) {
  out.array();
  for (const pad::VendorDevice& device : unsupported) {
    out.object();
    hexMember(out, key("unsupported[].vendor_id"), device.VID);
    hexMember(out, key("unsupported[].product_id"), device.PID);
    out.member(key("unsupported[].usb_path")).value(device.PhysicalPath);
    out.endObject();
  }
  out.endArray();
}

std::string_view statusWord(firmwareStatus status) {
  // Without a default case a compiler can point out an enumerator that has no word here.
  switch (status) {
    case firmwareStatus::updateAvailable:
      return "update-available";
    case firmwareStatus::upToDate:
      return "up-to-date";
    case firmwareStatus::bootloader:
      return "bootloader";
  }
  return "up-to-date";
}

void firmwareJson(jsonWriter& out, const firmwareRecord& firmware) {
  out.member(key("firmware")).object();
  out.member(key("firmware.model")).value(firmware.Release.Model);
  out.member(key("firmware.model_code")).value(firmware.State.ModelCode);
  out.member(key("firmware.current")).value(firmware.State.Version);
  out.member(key("firmware.latest")).value(firmware.Release.Version);
  out.member(key("firmware.file")).value(firmware.Release.FilePath);
  out.member(key("firmware.bootloader")).value(firmware.State.Bootloader);
  // Absent, not null, when no status was set, unlike the members of a pad's object.
  if (firmware.Status) out.member(key("firmware.status")).value(statusWord(*firmware.Status));
  // The two keys exist only in an update's record. Within one, null says that no layout file or no
  // restore came about.
  if (firmware.Update) {
    out.member(key("firmware.layout_file")).value(firmware.LayoutFile);
    out.member(key("firmware.restore")).objectOrNull(firmware.Restore.has_value(), [&] {
      out.member(key("firmware.restore.changes[]"));
      rowsJson(out, firmware.Restore->Rows);
      // The restore has an outcome of its own beside the command's, written with the same words.
      out.member(key("firmware.restore.outcome")).value(outcomeWord(firmware.Restore->State));
    });
  }
  out.endObject();
}

// The whole document that write writes, ended by a newline.
template <class Write>
std::string document(const Write& write) {
  std::string text;
  {
    // The inner block ends the writer before the string is used again. A newline added while it
    // lived would land behind the unused tail and be cut off with it.
    jsonWriter out(text);
    write(out);
  }
  text += '\n';
  return text;
}

}  // namespace

// Serves both the outcome of the command and that of a firmware restore. The return after the
// switch is for a value outside the enumeration.
std::string_view outcomeWord(outcome state) {
  switch (state) {
    case outcome::untouched:
      return "untouched";
    case outcome::uncertain:
      return "uncertain";
    case outcome::confirmed:
      return "confirmed";
    case outcome::unverified:
      return "unverified";
  }
  return "untouched";
}

namespace {

// "\"a\", \"b\" or \"c\"".
std::string quotedWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word is joined with "or" and the earlier ones with commas. A single word gets
    // neither, and an empty list gives an empty text.
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += "\"" + std::string(words[i]) + "\"";
  }
  return out;
}

// doctor's fields, whose words come from the diagnosis's own tables.
std::vector<jsonField> doctorFields() {
  std::vector<jsonField> out;
  for (const fieldText& field : kDoctorFields) {
    // Starts from the table's own meaning; only the three paths tested below have it replaced,
    // with words taken from doctor when the function runs.
    std::string meaning(field.Meaning);
    if (field.Path == kCheckField) meaning = "what the finding is about: " + quotedWords(doctor::CheckWords());
    if (field.Path == kStatusField) {
      meaning = quotedWords(doctor::LevelWords()) +
                ": a warning is something that does not work although the pad can still be used, a problem what "
                "keeps the pad from being used";
    }
    if (field.Path == kCauseField) meaning = "the cause it tells apart: " + quotedWords(doctor::CauseWords());
    out.push_back({field.Path, std::move(meaning)});
  }
  return out;
}

}  // namespace

// Lists the documented fields with their meanings: the pad and change fields, then doctor's, then
// the error.
std::vector<jsonField> jsonFields(const pad::Registry& drivers) {
  // Owns the family names, since the views passed to quotedWords point into these strings. The
  // list is complete before the views are taken, because adding to it could move the strings.
  std::vector<std::string> names;
  for (const auto& driver : drivers) names.push_back(driver->Identity().Family);
  const std::string families = quotedWords(std::vector<std::string_view>(names.begin(), names.end()));
  std::vector<jsonField> out;
  for (const fieldText& field : kFields) {
    out.push_back({field.Path, field.Path == kFamilyField ? families : std::string(field.Meaning)});
  }
  // The temporary list lives until the loop ends, so its texts can be moved out and not copied.
  for (jsonField& field : doctorFields()) out.push_back(std::move(field));
  out.push_back({kErrorField.Path, std::string(kErrorField.Meaning)});
  return out;
}

// Starts the document and stops inside the devices array, at depth 2. Calls to add follow, one for
// each pad, and finish closes what was opened here.
inspectionDocument::inspectionDocument() {
  // A card of twelve keys and four knobs on five layers is some 15 kB.
  text_.reserve(16384);
  jsonWriter out(text_);
  out.object();
  out.member(key("devices[]")).array();
}

void inspectionDocument::add(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
                             const std::optional<base::Error>& err) {
  // Depth 2 is the root object and the devices array that the constructor opened. The flag decides
  // whether this card is preceded by a comma.
  jsonWriter out(text_, 2, empty_);
  cardJson(out, device, family, card, err);
  // Kept in the object because each writer lives for one call only; the next one learns from it
  // that a card has been written.
  empty_ = false;
}

// Closes the array and the root object and gives the text away. It is called on an rvalue and
// empties the object, so it comes last and once.
std::string inspectionDocument::finish(const std::vector<pad::VendorDevice>& unsupported,
                                       const std::optional<base::Error>& err) && {
  {
    jsonWriter out(text_, 2, empty_);
    // If no pad was added, the flag makes the bracket follow directly, so the member reads [].
    out.endArray();
    out.member(key("unsupported[]"));
    unsupportedJson(out, unsupported);
    out.member(key("error"));
    errorValue(out, err);
    out.endObject();
  }
  // Added after the writer's block has ended, for the same reason as in document.
  text_ += '\n';
  return std::move(text_);
}

// The object of a single pad as a document of its own: the same members as an element of
// devices[], but at the root and without the unsupported and error members around it.
std::string cardDocument(const pad::Device& device, std::string_view family, const std::optional<pad::Card>& card,
                         const std::optional<base::Error>& err) {
  return document([&](jsonWriter& out) { cardJson(out, device, family, card, err); });
}

std::string changeDocument(const pad::Device& device, std::string_view family, std::string_view command,
                           const changeRecord& record, const std::optional<base::Error>& err) {
  return document([&](jsonWriter& out) {
    out.object();
    out.member(key("device")).object();
    // There is no card here, so the product name is the device's own.
    deviceFields(out, device, family, device.Product);
    out.endObject();
    out.member(key("command")).value(command);
    out.member(key("changes[]"));
    rowsJson(out, record.Rows);
    out.member(key("outcome")).value(outcomeWord(record.State));
    // The key is left out, not null, when the record has no count.
    if (record.Written) out.member(key("reports_written")).value(*record.Written);
    out.member(key("error"));
    errorValue(out, err);
    // Present only for a record that carries firmware, and written after the error.
    if (record.Firmware) firmwareJson(out, *record.Firmware);
    out.endObject();
  });
}

// For a failure with nothing else to tell: the document has the error as its only member, and it
// is never null here.
std::string errorDocument(const base::Error& err) {
  return document([&](jsonWriter& out) {
    out.object();
    out.member(key("error")).value(err.Text());
    out.endObject();
  });
}

// The same with the unsupported devices added, for which the list may be empty and is then written
// as []. The error comes first here, whereas finish writes it after the list.
std::string errorDocument(const base::Error& err, const std::vector<pad::VendorDevice>& unsupported) {
  return document([&](jsonWriter& out) {
    out.object();
    out.member(key("error")).value(err.Text());
    out.member(key("unsupported[]"));
    unsupportedJson(out, unsupported);
    out.endObject();
  });
}

namespace {

// Writes the findings of one device as well as those of the system. The paths under system[] end
// in the same names, so the keys fit both.
void findingsJson(jsonWriter& out, const std::vector<doctor::Finding>& findings) {
  out.array();
  for (const doctor::Finding& f : findings) {
    out.object();
    out.member(key(kCheckField)).value(doctor::CheckWord(f.What));
    out.member(key(kStatusField)).value(doctor::LevelWord(f.Status));
    out.member(key(kCauseField)).value(doctor::CauseWord(f.Why));
    out.member(key("examined[].findings[].text")).value(f.Text);
    out.endObject();
  }
  out.endArray();
}

}  // namespace

std::string doctorDocument(const doctor::Report& report, const std::optional<base::Error>& err) {
  return document([&](jsonWriter& out) {
    out.object();
    out.member(key("examined[]")).array();
    for (const doctor::DeviceReport& d : report.Devices) {
      const doctor::Subject& s = d.Of;
      // Whether the examination found the device to be a pad. It governs the product name only;
      // the number and the family have conditions of their own.
      const bool isPad = s.Exam.verdict == pad::Examination::Verdict::pad;
      out.object();
      out.member(key("examined[].usb_path")).value(s.Device.PhysicalPath);
      hexMember(out, key("examined[].vendor_id"), s.Device.VID);
      hexMember(out, key("examined[].product_id"), s.Device.PID);
      out.member(key("examined[].number"));
      // Numbers start from 1 for pads; 0 or less stands for a device without one and is written as
      // null.
      if (s.Number > 0) {
        out.value(s.Number);
      } else {
        out.value(nullptr);
      }
      out.member(key("examined[].family"));
      nameOrNull(out, s.Family);
      out.member(key("examined[].product"));
      // An empty view makes nameOrNull write null, so a device that is no pad shows no product
      // even if the examination holds a name.
      nameOrNull(out, isPad ? std::string_view(s.Exam.Product) : std::string_view());
      out.member(key("examined[].usable")).value(d.Usable);
      out.member(key("examined[].findings[]"));
      findingsJson(out, d.Findings);
      out.endObject();
    }
    out.endArray();
    out.member(key("system[]"));
    findingsJson(out, report.System);
    // The verdict for the whole report, taken from the report as it is and not worked out here
    // from the devices' own flags.
    out.member(key("usable")).value(report.Usable);
    out.member(key("error"));
    errorValue(out, err);
    out.endObject();
  });
}

}  // namespace cli

/*
 * Turns each exchange with the system into one line of a trace, and reads such lines back. An
 * event passes from TraceLog through redaction, which hides serial numbers and foreign devices,
 * and then through the formatter to the sink. A line holds time, kind, subject, sent bytes and
 * outcome, split at single spaces, so each writer escapes whatever could break that and each
 * reader undoes it. A Tracer writes the header and closes its log when it ends, and TraceScope
 * makes one tracer current for the process. The little-endian helpers pack numbers into the byte
 * fields.
 */
#include "base/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/hex.h"
#include "base/text.h"

namespace base {

// The names are written into traces and looked up again by the parser, so renaming one makes lines
// written before unreadable. A name must hold no space, or it would split into two fields. Lookups
// scan the table, so the order of rows does not matter to them, but the array size has to follow
// the number of rows.
const std::array<TraceKindInfo, 23> kTraceKinds = {{
    {TraceKind::command, "command", "the command line without --verbose; sent: each argument followed by a zero byte"},
    {TraceKind::output, "output", "what the run wrote to standard output; sent: the bytes written"},
    {TraceKind::candidate, "candidate", "a USB device that discovery considered for a family; received: \"kept\"; for a device passed over, the failure says why"},
    {TraceKind::sysfsList, "sysfs-list", "a directory listed; received: one line per entry, its name, its type bits in decimal and 1 for a directory or 0, separated by tabs"},
    {TraceKind::sysfsRead, "sysfs-read", "an attribute read; sent: the byte limit (4 bytes); received: the content"},
    {TraceKind::sysfsLink, "sysfs-link", "a path resolved through its links; received: the resolved path"},
    {TraceKind::pathStat, "stat", "a path's status, links followed; received: the status record: mode (4 bytes), device, inode and the device a node stands for (8 bytes each), owner, group and link count (4 bytes each) and size (8 bytes)"},
    {TraceKind::linkStat, "lstat", "a path's own status; received: the status record, as for stat"},
    {TraceKind::pathAccess, "access", "a permission check; sent: the mode (4 bytes)"},
    {TraceKind::nodeOpen, "node-open", "a node opened; sent: flags and mode (4 bytes each); received: the descriptor (4 bytes)"},
    {TraceKind::nodeStat, "node-stat", "an open node's status, the identity check against the listing; received: the status record, as for stat"},
    {TraceKind::nodeLock, "node-lock", "a lock taken or given back; sent: the operation (4 bytes)"},
    {TraceKind::nodeClose, "node-close", "a node closed"},
    {TraceKind::nodeIoctl, "ioctl", "a request on an open node; sent: the request code (8 bytes) and its argument; received: the argument as the kernel left it"},
    {TraceKind::controlIn, "control-in", "a USB control read; sent: the setup packet (8 bytes); received: the data"},
    {TraceKind::interfaceClaim, "usb-claim", "an interface claimed; sent: its number (4 bytes)"},
    {TraceKind::interfaceRelease, "usb-release", "an interface released; sent: its number (4 bytes)"},
    {TraceKind::driverDetach, "usb-detach", "the kernel driver detached from an interface; sent: its number (4 bytes)"},
    {TraceKind::driverAttach, "usb-attach", "the kernel driver attached again; sent: the interface number (4 bytes)"},
    {TraceKind::bulkOut, "bulk-out", "a USB bulk write; sent: the endpoint (1 byte) and the data; received: the count (4 bytes)"},
    {TraceKind::reportOut, "report-out", "a report sent to a pad; sent: the report; received: the count (4 bytes)"},
    {TraceKind::reportIn, "report-in", "a report read from a pad; sent: the buffer size and the timeout in milliseconds (4 bytes each); received: the report"},
    {TraceKind::httpsRequest, "https-request", "a download; subject: the address; sent: the size limit (8 bytes); received: the size of the body of a 200 response (8 bytes), or the failure with the status in its text"},
}};

std::string_view TraceKindName(TraceKind kind) {
  for (const TraceKindInfo& info : kTraceKinds) {
    if (info.Kind == kind) return info.Name;
  }
  // Not a name in the table, so a line that carries it is refused when read back.
  return "?";
}

std::optional<TraceKind> TraceKindFromName(std::string_view name) {
  for (const TraceKindInfo& info : kTraceKinds) {
    if (info.Name == name) return info.Kind;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kHeaderWord = "tessapad-trace";

// A subject stays one field: a space, a percent sign, a double quote (which
// would begin a text) or a byte outside printable ASCII becomes %XX.
std::string escapeSubject(std::string_view subject) {
  // An empty field would leave two spaces in a row, which the parser refuses, so "-" stands for
  // nothing. A subject that really is "-" must then be escaped to stay distinct.
  if (subject.empty()) return "-";
  if (subject == "-") return "%2d";
  std::string out;
  for (char c : subject) {
    const auto byte = static_cast<unsigned char>(c);
    // Tests bytes, not characters: a space becomes %20 and a two-byte letter becomes two escapes.
    if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '"') {
      out += fmt::format("%{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> unescapeSubject(std::string_view field) {
  if (field == "-") return std::string();
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Both digits must lie inside the field: in "a%2" at i = 1, i + 2 is 3, which is not below the
    // size 3, so it is refused.
    std::optional<std::uint8_t> byte = i + 2 < field.size() ? HexByte(field[i + 1], field[i + 2]) : std::nullopt;
    if (!byte) return Error("malformed escape in subject");
    out += static_cast<char>(*byte);
    i += 2;
  }
  return out;
}

// Whether a field of a kind is written as text: always (the command line,
// what the run printed, paths, verdicts), when it is plain text (an
// attribute file, but not a binary descriptor), or never (bytes on the wire
// and numbers).
enum class textForm { never, always, whenPlain };

// These two choices matter to the writer only. bytesField tells the form from the first character,
// so a kind can change its form and older lines still read.
textForm sentForm(TraceKind kind) {
  return kind == TraceKind::command || kind == TraceKind::output ? textForm::always : textForm::never;
}

textForm receivedForm(TraceKind kind) {
  if (kind == TraceKind::candidate || kind == TraceKind::sysfsList || kind == TraceKind::sysfsLink) {
    return textForm::always;
  }
  return kind == TraceKind::sysfsRead ? textForm::whenPlain : textForm::never;
}

std::string_view asText(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Characters, line breaks and tabs only.
bool plainText(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    // A carriage return or a zero byte makes the text not plain, and valueField then writes it as
    // hexadecimal.
    if (!r.valid || (!IsPrintable(r.value) && r.value != U'\n' && r.value != U'\t')) return false;
    pos += r.width;
  }
  return true;
}

// In double quotes: a printable character as it is, a quote, a backslash, a
// line break, a tab, a carriage return and a zero byte with a backslash, and
// every other byte (a control or format character, an invalid one) as \xHH,
// so that the line stays one line and shows what it holds.
std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    // Comparing the first byte is enough: in a longer UTF-8 character it is above 0x7F and matches
    // none of the ASCII cases.
    const char c = text[pos];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (r.valid && IsPrintable(r.value)) {
      out.append(text.substr(pos, r.width));
    } else {
      // A valid character that is not printable may span several bytes, and each gets its own
      // escape: U+200B becomes \xe2\x80\x8b.
      for (std::size_t i = 0; i < r.width; ++i) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos + i]));
    }
    pos += r.width;
  }
  return out + "\"";
}

// The end (one past the closing quote) of the quoted text at at, or none.
std::optional<std::size_t> quotedEnd(std::string_view line, std::size_t at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character, so that an escaped quote does not end the text and the
      // second of two backslashes does not escape what follows.
      ++i;
    } else if (line[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

Result<std::string> unquotedText(std::string_view field) {
  // The closing quote has to be the last character. This also refuses a text whose last quote is
  // escaped, which the loop below relies on.
  if (field.size() < 2 || field.front() != '"' || quotedEnd(field, 0) != field.size()) {
    return Error("malformed quoted text");
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Cannot run past the text: a backslash just before the last quote would have escaped it, and
    // the check above refused that.
    const char e = field[++i];
    switch (e) {
      case '"':
      case '\\':
        out += e;
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      // Takes a single digit, so a zero byte followed by the character 1, written \01, comes back
      // as those two bytes.
      case '0':
        out += '\0';
        break;
      case 'x': {
        // The last character is the closing quote and may not serve as a digit, hence size - 1.
        const std::optional<std::uint8_t> byte =
            i + 2 < field.size() - 1 ? HexByte(field[i + 1], field[i + 2]) : std::nullopt;
        if (!byte) return Error("malformed escape in quoted text");
        out += static_cast<char>(*byte);
        i += 2;
        break;
      }
      default:
        return Error("malformed escape in quoted text");
    }
  }
  return out;
}

std::string valueField(const Bytes& bytes, textForm form) {
  // Neither other form can be mistaken for this: quoted text starts with a quote, and hexadecimal
  // has no dash.
  if (bytes.empty()) return "-";
  const std::string_view text = asText(bytes);
  if (form == textForm::always || (form == textForm::whenPlain && plainText(text))) return quotedText(text);
  return HexEncode(bytes);
}

// A field as either format writes it: "-", quoted text or hexadecimal.
Result<Bytes> bytesField(std::string_view field) {
  if (field == "-") return Bytes{};
  if (field.starts_with('"')) {
    Result<std::string> text = unquotedText(field);
    if (!text) return text.error();
    return Bytes(text->begin(), text->end());
  }
  return HexDecode(field);
}

// The next field from at: a quoted text may hold spaces, anything else ends
// at the next one.
std::string_view nextField(std::string_view line, std::size_t& at) {
  const std::size_t start = at;
  std::size_t end = line.find(' ', at);
  if (line.substr(at).starts_with('"')) {
    // Without a closing quote the rest of the line becomes the field, and unquotedText refuses it
    // later.
    end = quotedEnd(line, at).value_or(line.size());
  }
  if (end == std::string_view::npos) end = line.size();
  // Skips one separator only, so two spaces in a row give an empty field. At the end of the line
  // at stays there and further calls return empty fields.
  at = end < line.size() ? end + 1 : end;
  return line.substr(start, end - start);
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// A uevent's HID_UNIQ line carries the serial number a HID device reports.
Bytes withoutUniq(const Bytes& content) {
  std::string text(content.begin(), content.end());
  constexpr std::string_view key = "HID_UNIQ=";
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    // Only a key at the start of a line counts, not one that ends a longer name.
    if (at == 0 || text[at - 1] == '\n') {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::size_t value = at + key.size();
      // An empty value stays empty, which shows that the device reported no serial number.
      if (end > value) text.replace(value, end - value, kTracePlaceholder);
    }
    // Moves past this key, as searching from the same place would find it again without end.
    at += key.size();
  }
  return Bytes(text.begin(), text.end());
}

// A USB device's descriptors, of a vendor no family serves: what it is is
// none of the trace's business beyond its ids, which show that discovery
// passed it over. Its device descriptor keeps its length, type and ids.
Bytes foreignIds(Bytes descriptors, const std::set<std::uint16_t>& servedVendors) {
  constexpr std::size_t kDeviceDescriptor = 18;
  // A USB device descriptor is 18 bytes long, says so in its first byte and has type 1. Content
  // that does not start with one is returned unchanged.
  if (descriptors.size() < kDeviceDescriptor || descriptors[0] != kDeviceDescriptor || descriptors[1] != 1) {
    return descriptors;
  }
  // Stored low byte first: bytes 0x34 0x12 are vendor 0x1234.
  const auto vendor = static_cast<std::uint16_t>(descriptors[8] | descriptors[9] << 8);
  if (servedVendors.contains(vendor)) return descriptors;
  Bytes ids(kDeviceDescriptor, 0);
  // Bytes 0 and 1 are length and type, 8 to 11 the vendor and product ids. The other twelve stay
  // zero, and whatever followed the device descriptor is dropped.
  for (std::size_t i : {0, 1, 8, 9, 10, 11}) ids[i] = descriptors[i];
  return ids;
}

// Not owned: TraceScope sets it and puts the former value back, so a tracer must outlive its
// scope.
Tracer* processTracer = nullptr;

}  // namespace

// Picks the rule by the end of the sysfs path, as the attribute's file name says what it holds.
// Works on its own copy, so the caller's event keeps the real content.
TraceEvent Redacted(TraceEvent event, const std::set<std::uint16_t>& servedVendors) {
  // An empty read stays empty, as a placeholder would suggest that a serial number had been there.
  if (event.Kind != TraceKind::sysfsRead || event.Received.empty()) return event;
  if (endsWith(event.Subject, "/serial")) {
    event.Received.assign(kTracePlaceholder.begin(), kTracePlaceholder.end());
    // Sysfs attributes usually end in a line break, so the replaced one still looks like a normal
    // read.
    event.Received.push_back('\n');
  } else if (endsWith(event.Subject, "/uevent")) {
    // The rest of the uevent is kept as it was read.
    event.Received = withoutUniq(event.Received);
  } else if (endsWith(event.Subject, "/descriptors") && !servedVendors.empty()) {
    // With no served vendors given every device would count as foreign, so descriptors are then
    // left whole.
    event.Received = foreignIds(std::move(event.Received), servedVendors);
  }
  return event;
}

std::string TraceHeader(std::string_view version) {
  return fmt::format("{} {} tessapad {}\n", kHeaderWord, kTraceFormat, version);
}

// A failure takes the place of the received bytes, which are not written then. Success with
// nothing received ends in "=-"; code 13 with a text ends in !13:"permission denied".
std::string FormatTraceLine(std::chrono::microseconds sinceStart, const TraceEvent& event) {
  const auto micros = sinceStart.count();
  const std::string result =
      event.FailureCode ? fmt::format("!{}:{}", *event.FailureCode,
                                      event.FailureText.empty() ? std::string("-") : quotedText(event.FailureText))
                        : "=" + valueField(event.Received, receivedForm(event.Kind));
  // Seconds and six digits of microseconds: 1500042 is written as 1.500042. IsTraceLine counts on
  // exactly six digits.
  return fmt::format("{}.{:06d} {} {} {} {}\n", micros / 1000000, micros % 1000000, TraceKindName(event.Kind),
                     escapeSubject(event.Subject), valueField(event.Sent, sentForm(event.Kind)), result);
}

// Looks only at the time that opens a line, so a true result does not mean that ParseTraceLine
// accepts the rest.
bool IsTraceLine(std::string_view line) {
  const std::size_t dot = line.find('.');
  // At least one digit before the dot, six after it and then a space: in "0.000042 " the dot is at
  // 1, the space at 8 and the least size is 9.
  if (dot == 0 || dot == std::string_view::npos || line.size() < dot + 8 || line[dot + 7] != ' ') return false;
  for (std::size_t i = 0; i < dot + 7; ++i) {
    if (i != dot && (line[i] < '0' || line[i] > '9')) return false;
  }
  return true;
}

// Expects the line without its line break, which would otherwise become part of the outcome. The
// event has the redacted content, as that is what was written.
Result<TraceEvent> ParseTraceLine(std::string_view line) {
  std::size_t at = 0;
  std::string_view parts[4];
  for (std::string_view& part : parts) part = nextField(line, at);
  // The outcome is the rest of the line: a quoted text in it may hold spaces.
  const std::string_view rest = line.substr(std::min(at, line.size()));
  // Checked before anything is decoded, since an empty field means a missing one or a doubled
  // space; an empty value is written "-".
  if (std::ranges::any_of(parts, [](std::string_view p) { return p.empty(); }) || rest.empty()) {
    return Error("expected time, kind, subject, sent and result");
  }
  if (!IsTraceLine(line)) return Error("malformed time");
  TraceEvent event;
  std::optional<TraceKind> kind = TraceKindFromName(parts[1]);
  if (!kind) return Error(fmt::format("unknown kind {}", parts[1]));
  event.Kind = *kind;
  Result<std::string> subject = unescapeSubject(parts[2]);
  if (!subject) return subject.error();
  event.Subject = *subject;
  Result<Bytes> sent = bytesField(parts[3]);
  if (!sent) return Error("malformed sent bytes");
  event.Sent = *sent;
  std::string_view result = rest;
  if (result.starts_with('=')) {
    Result<Bytes> received = bytesField(result.substr(1));
    if (!received) return Error("malformed received bytes");
    event.Received = *received;
    return event;
  }
  if (!result.starts_with('!')) return Error("result must start with = or !");
  result.remove_prefix(1);
  // The code holds no colon, so the first one ends it, and later ones belong to the text.
  const std::size_t colon = result.find(':');
  if (colon == std::string_view::npos) return Error("malformed failure");
  int code = 0;
  auto [end, ec] = std::from_chars(result.data(), result.data() + colon, code);
  // The number must fill everything up to the colon: "13x" and an empty code are both refused.
  if (ec != std::errc() || end != result.data() + colon) return Error("malformed failure code");
  Result<Bytes> text = bytesField(result.substr(colon + 1));
  if (!text) return Error("malformed failure text");
  // FailureCode being set is what marks the event as failed, even when the code is 0 or the text
  // empty.
  event.FailureCode = code;
  event.FailureText.assign(text->begin(), text->end());
  return event;
}

std::optional<std::string> ParseTraceHeader(std::string_view line) {
  for (int format = kOldestTraceFormat; format <= kTraceFormat; ++format) {
    // The space after the number keeps one format from matching another that begins with the same
    // digits.
    const std::string prefix = fmt::format("{} {} tessapad ", kHeaderWord, format);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return std::nullopt;
}

TraceLog::TraceLog(std::function<void(std::string_view)> sink, std::set<std::uint16_t> servedVendors)
    : sink_(std::move(sink)), start_(std::chrono::steady_clock::now()), servedVendors_(std::move(servedVendors)) {}

// The lock covers the clock reading and the sink call, so lines come out whole and their times
// never run backwards. The sink must not record anything itself, as it would wait for the lock its
// own call holds.
void TraceLog::Record(const TraceEvent& event) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!sink_) return;
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
  sink_(FormatTraceLine(since, Redacted(event, servedVendors_)));
}

// Waits for a record in progress; once it returns the sink is not called again, and later records
// are dropped.
void TraceLog::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = nullptr;
}

Tracer::Tracer(std::function<void(std::string_view)> sink, std::string_view version,
               std::set<std::uint16_t> servedVendors) {
  // The header goes out first, while sink is still here: the next line moves it into the log.
  sink(TraceHeader(version));
  log_ = std::make_shared<TraceLog>(std::move(sink), std::move(servedVendors));
}

// The log is shared, so a copy of the pointer may outlast the tracer; closing it keeps such a
// holder from reaching a sink that is gone.
Tracer::~Tracer() { log_->Close(); }

Tracer* ActiveTracer() { return processTracer; }

// Remembers the tracer it replaces, so scopes may nest but must end in reverse order. A null
// tracer turns tracing off for the scope.
TraceScope::TraceScope(Tracer* tracer) : previous_(processTracer) {
  processTracer = tracer;
}

TraceScope::~TraceScope() {
  processTracer = previous_;
}

void TracedNodes::Opened(int fd, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Overwrites an entry left under this number, since the system hands out descriptor numbers
  // again after a close.
  paths_[fd] = std::move(path);
}

void TracedNodes::Closed(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_.erase(fd);
}

std::string TracedNodes::Of(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = paths_.find(fd);
  // An unknown descriptor shows as its number, so the event still has a subject.
  return it == paths_.end() ? std::to_string(fd) : it->second;
}

// Lowest byte first, and bits beyond width bytes are cut off: 0x1234 at width 4 appends 34 12 00
// 00.
void AppendLE(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads what AppendLE wrote and moves at past it, so calls in the order of writing walk through a
// record. width may be 8 at most, the size of the value.
std::optional<std::uint64_t> ReadLE(const Bytes& in, std::size_t& at, int width) {
  // Too few bytes left gives none and leaves at where it was.
  if (at + static_cast<std::size_t>(width) > in.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  at += static_cast<std::size_t>(width);
  return value;
}

}  // namespace base

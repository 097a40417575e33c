#include "base/trace.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace base {

const std::array<TraceKindInfo, 23> kTraceKinds = {{
    {TraceKind::command, "command", "the command line without --verbose; sent: each argument followed by a zero byte"},
    {TraceKind::output, "output", "what the run wrote to standard output; sent: the bytes written"},
    {TraceKind::candidate, "candidate", "a USB device that discovery considered for a family; received: \"kept\"; for a device passed over, the failure says why"},
    {TraceKind::sysfsList, "sysfs-list", "a directory listed; received: each entry's name, a zero byte, its type bits (4 bytes) and whether it is a directory (1 byte)"},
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

// A subject stays one field: a space, a percent sign or a byte outside
// printable ASCII becomes %XX.
std::string escapeSubject(std::string_view subject) {
  if (subject.empty()) return "-";
  if (subject == "-") return "%2d";
  std::string out;
  for (char c : subject) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '%') {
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
    std::optional<std::uint8_t> byte = i + 2 < field.size() ? HexByte(field[i + 1], field[i + 2]) : std::nullopt;
    if (!byte) return Error("malformed escape in subject");
    out += static_cast<char>(*byte);
    i += 2;
  }
  return out;
}

std::string hexField(const Bytes& bytes) { return bytes.empty() ? "-" : HexEncode(bytes); }

Result<Bytes> bytesField(std::string_view field) {
  if (field == "-") return Bytes{};
  return HexDecode(field);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// A uevent's HID_UNIQ line carries the serial number a HID device reports.
Bytes withoutUniq(const Bytes& content) {
  std::string text(content.begin(), content.end());
  constexpr std::string_view key = "HID_UNIQ=";
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::size_t value = at + key.size();
      if (end > value) text.replace(value, end - value, kTracePlaceholder);
    }
    at += key.size();
  }
  return Bytes(text.begin(), text.end());
}

Tracer* processTracer = nullptr;

}  // namespace

TraceEvent Redacted(TraceEvent event) {
  if (event.Kind != TraceKind::sysfsRead || event.Received.empty()) return event;
  if (endsWith(event.Subject, "/serial")) {
    event.Received.assign(kTracePlaceholder.begin(), kTracePlaceholder.end());
    event.Received.push_back('\n');
  } else if (endsWith(event.Subject, "/uevent")) {
    event.Received = withoutUniq(event.Received);
  }
  return event;
}

std::string TraceHeader(std::string_view version) {
  return fmt::format("{} {} tessapad {}\n", kHeaderWord, kTraceFormat, version);
}

std::string FormatTraceLine(std::chrono::microseconds sinceStart, const TraceEvent& event) {
  const auto micros = sinceStart.count();
  std::string result = event.FailureCode
                           ? fmt::format("!{}:{}", *event.FailureCode,
                                         HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(event.FailureText.data()),
                                                             event.FailureText.size())))
                           : "=" + hexField(event.Received);
  return fmt::format("{}.{:06d} {} {} {} {}\n", micros / 1000000, micros % 1000000, TraceKindName(event.Kind),
                     escapeSubject(event.Subject), hexField(event.Sent), result);
}

bool IsTraceLine(std::string_view line) {
  const std::size_t dot = line.find('.');
  if (dot == 0 || dot == std::string_view::npos || line.size() < dot + 8 || line[dot + 7] != ' ') return false;
  for (std::size_t i = 0; i < dot + 7; ++i) {
    if (i != dot && (line[i] < '0' || line[i] > '9')) return false;
  }
  return true;
}

Result<TraceEvent> ParseTraceLine(std::string_view line) {
  std::vector<std::string_view> parts = fields(line);
  if (parts.size() != 5) return Error("expected time, kind, subject, sent and result");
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
  std::string_view result = parts[4];
  if (result.starts_with('=')) {
    Result<Bytes> received = bytesField(result.substr(1));
    if (!received) return Error("malformed received bytes");
    event.Received = *received;
    return event;
  }
  if (!result.starts_with('!')) return Error("result must start with = or !");
  result.remove_prefix(1);
  const std::size_t colon = result.find(':');
  if (colon == std::string_view::npos) return Error("malformed failure");
  int code = 0;
  auto [end, ec] = std::from_chars(result.data(), result.data() + colon, code);
  if (ec != std::errc() || end != result.data() + colon) return Error("malformed failure code");
  Result<Bytes> text = HexDecode(result.substr(colon + 1));
  if (!text) return Error("malformed failure text");
  event.FailureCode = code;
  event.FailureText.assign(text->begin(), text->end());
  return event;
}

std::optional<std::string> ParseTraceHeader(std::string_view line) {
  const std::string prefix = fmt::format("{} {} tessapad ", kHeaderWord, kTraceFormat);
  if (!line.starts_with(prefix)) return std::nullopt;
  return std::string(line.substr(prefix.size()));
}

Tracer::Tracer(std::function<void(std::string_view)> sink, std::string_view version)
    : sink_(std::move(sink)), start_(std::chrono::steady_clock::now()) {
  sink_(TraceHeader(version));
}

void Tracer::Record(const TraceEvent& event) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
  sink_(FormatTraceLine(since, Redacted(event)));
}

Tracer* ActiveTracer() { return processTracer; }

TraceScope::TraceScope(Tracer* tracer) : previous_(processTracer) {
  processTracer = tracer;
}

TraceScope::~TraceScope() {
  processTracer = previous_;
}

void TracedNodes::Opened(int fd, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_[fd] = std::move(path);
}

void TracedNodes::Closed(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_.erase(fd);
}

std::string TracedNodes::Of(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = paths_.find(fd);
  return it == paths_.end() ? std::to_string(fd) : it->second;
}

void AppendLE(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::optional<std::uint64_t> ReadLE(const Bytes& in, std::size_t& at, int width) {
  if (at + static_cast<std::size_t>(width) > in.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  at += static_cast<std::size_t>(width);
  return value;
}

}  // namespace base

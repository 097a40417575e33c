/*
 * Turns text and bytes that others have read into small records a diagnosis can compare: access
 * entries, held locks, sessions and rules files. Nothing here touches the system or keeps state,
 * so the functions can be called in any order. The text readers share one path: the input is cut
 * into lines, a line into words or at a sign such as "=", and numbers are converted strictly.
 * Input that does not fit is skipped, or gives false or no value, rather than an error. The views
 * cut along the way point into the caller's text, while the results own their strings.
 */
#include "doctor/facts.h"

#include <charconv>

#include "base/text.h"

namespace doctor {

namespace {

// The access list's layout (linux/posix_acl_xattr.h): a 4-byte version,
// then 8-byte entries of tag, permissions and id, little-endian.
constexpr std::uint32_t kACLVersion = 2;
constexpr std::uint16_t kACLUser = 0x02;
constexpr std::uint16_t kACLMask = 0x10;
constexpr unsigned kReadWrite = 6;

// Puts width bytes together, lowest first: 02 00 gives 2, 00 01 gives 256. Nothing checks the
// range, so the caller must make sure that at + width stays within the bytes.
unsigned little(const base::Bytes& bytes, std::size_t at, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<unsigned>(bytes[at + i]) << (8 * i);
  return value;
}

// Runs of blanks count as one separator, so no word is empty and the padded columns of a table
// keep their index.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be the number: "12x", a leading space, an empty text and a value too large
  // for T all give nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// An empty line in the middle is kept as an empty view; a newline at the very end adds no further
// line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool AccessListGrants(const base::Bytes& list, unsigned uid) {
  // The loop below reads 8 bytes at a time unchecked, so this length test must come first. A list
  // of 44 bytes passes with 5 entries; an empty one, from a file without a list, is refused.
  if (list.size() < 4 || (list.size() - 4) % 8 != 0 || little(list, 0, 4) != kACLVersion) return false;
  bool user = false;
  bool masked = false;
  for (std::size_t at = 4; at < list.size(); at += 8) {
    const unsigned tag = little(list, at, 2);
    const unsigned perm = little(list, at + 2, 2);
    const unsigned id = little(list, at + 4, 4);
    // Both bits must be there: permissions 7 pass (7 & 6 is 6), read alone does not (4 & 6 is 4).
    if (tag == kACLUser && id == uid) user = (perm & kReadWrite) == kReadWrite;
    if (tag == kACLMask) masked = (perm & kReadWrite) != kReadWrite;
  }
  // The mask may come after the user's entry, so the two are combined only once the whole list is
  // read. A list without a mask limits nothing.
  return user && !masked;
}

std::vector<HeldLock> ParseLocks(std::string_view text) {
  std::vector<HeldLock> out;
  for (std::string_view line : lines(text)) {
    std::vector<std::string_view> w = words(line);
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:617 0 EOF"; a waiter has "->"
    // after the number and holds nothing.
    if (w.size() < 6 || w[1] == "->") continue;
    std::optional<long> pid = number<long>(w[4]);
    std::string_view file = w[5];
    const std::size_t first = file.find(':');
    // A file column with fewer than two colons leaves second at npos, and the line is dropped
    // below.
    const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
    if (!pid || second == std::string_view::npos) continue;
    // The device numbers are hexadecimal and the inode decimal: "fd:01:617" gives 253, 1 and 617.
    std::optional<unsigned> major = number<unsigned>(file.substr(0, first), 16);
    std::optional<unsigned> minor = number<unsigned>(file.substr(first + 1, second - first - 1), 16);
    std::optional<unsigned long long> inode = number<unsigned long long>(file.substr(second + 1));
    if (!major || !minor || !inode) continue;
    out.push_back({*pid, *major, *minor, *inode});
  }
  return out;
}

std::map<std::string, std::string> ParseRecord(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::string_view line : lines(text)) {
    if (line.starts_with('#')) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Only the first "=" splits, so "A=b=c" gives the value "b=c". emplace keeps the first value
    // of a key that comes twice.
    out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

std::optional<Session> ParseSession(std::string_view id, std::string_view text) {
  std::map<std::string, std::string> record = ParseRecord(text);
  auto uid = record.find("UID");
  // A record without a readable UID cannot be matched to a user, so it gives no session; the other
  // keys may be missing.
  if (uid == record.end()) return std::nullopt;
  std::optional<unsigned> value = number<unsigned>(uid->second);
  if (!value) return std::nullopt;
  Session s;
  s.ID = std::string(id);
  s.UID = *value;
  // Indexing a missing key adds an empty value, which leaves the text empty and the flags below
  // false.
  s.Seat = record["SEAT"];
  s.TTY = record["TTY"];
  s.Active = record["ACTIVE"] == "1";
  s.Remote = record["REMOTE"] == "1";
  return s;
}

namespace {

// The two assignments a diagnosis looks for in a rule are read by a plain
// scan: a regular expression would bring the C++ locale machinery into the
// start of every run.
bool ruleSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Returns at most line.size(), a position substr still accepts, so callers can look there without
// a check of their own.
std::size_t skipRuleSpace(std::string_view line, std::size_t at) {
  while (at < line.size() && ruleSpace(line[at])) ++at;
  return at;
}

// TAG+="uaccess", with any spaces around the operator.
bool tagsUaccess(std::string_view line) {
  for (std::size_t at = line.find("TAG"); at != std::string_view::npos; at = line.find("TAG", at + 1)) {
    std::size_t p = skipRuleSpace(line, at + 3);
    if (!line.substr(p).starts_with("+=")) continue;
    p = skipRuleSpace(line, p + 2);
    if (line.substr(p).starts_with("\"uaccess\"")) return true;
  }
  return false;
}

// The value of a GROUP= or GROUP:= assignment that starts the line or
// follows a space or a comma; GROUP== compares and sets nothing.
std::optional<std::string> groupOf(std::string_view line) {
  for (std::size_t at = line.find("GROUP"); at != std::string_view::npos; at = line.find("GROUP", at + 1)) {
    if (at > 0 && !ruleSpace(line[at - 1]) && line[at - 1] != ',') continue;
    std::size_t p = skipRuleSpace(line, at + 5);
    if (p < line.size() && line[p] == ':') ++p;
    if (p >= line.size() || line[p] != '=') continue;
    p = skipRuleSpace(line, p + 1);
    if (p >= line.size() || line[p] != '"') continue;
    const std::size_t close = line.find('"', p + 1);
    if (close == std::string_view::npos) continue;
    // In GROUP="input" the quotes are at 6 and 12, so 5 characters from 7 on are returned.
    return std::string(line.substr(p + 1, close - p - 1));
  }
  return std::nullopt;
}

}  // namespace

RulesFile DescribeRules(std::string path, std::string_view text) {
  RulesFile rules;
  const std::size_t slash = path.rfind('/');
  // The name must be taken before path is moved from on the next line.
  rules.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  rules.Path = std::move(path);
  rules.Empty = true;
  for (std::string_view line : lines(text)) {
    const std::string trimmed = base::TrimSpace(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    // Reached only by a line that is neither blank nor a comment, so a file of comments alone
    // counts as empty too.
    rules.Empty = false;
    if (tagsUaccess(trimmed)) rules.Uaccess = true;
    // The first group that is not empty stays; later lines are searched only while none is found.
    if (rules.Group.empty()) {
      if (std::optional<std::string> group = groupOf(trimmed)) rules.Group = std::move(*group);
    }
  }
  return rules;
}

// Compares names, not paths, byte by byte: "70-tessapad.rules" comes before, "73-tessapad.rules"
// after, since "t" follows "s".
bool SortsAfterSeatRules(const RulesFile& rules) { return rules.Name.compare("73-seat-late.rules") > 0; }

}  // namespace doctor

/*
 * Explains for each device why it can or cannot be used, and adds findings about the system as a
 * whole. Diagnose makes one machine object per report, which fetches facts through Host and keeps
 * them, so that all findings rest on the same answers. examine builds a device's findings in
 * sequence: a device that is not a supported pad stops after the first, and access and use are
 * looked at only when the node could be examined. Problems decide whether a pad counts as usable,
 * warnings do not. The tables near the end give each level, check and cause its fixed word, and
 * the compiler checks that they are complete and in order.
 */
#include "doctor/diagnose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/message.h"
#include "doctor/facts.h"
#include "doctor/messages.h"

namespace doctor {

namespace {

constexpr std::string_view kSessions = "/run/systemd/sessions";
constexpr std::string_view kUsers = "/run/systemd/users";
constexpr std::string_view kLocks = "/proc/locks";
constexpr std::string_view kProc = "/proc";
// This bundle and the directory below are tried only when the HTTPS client names neither a file
// nor a directory of its own.
constexpr std::string_view kDefaultCAFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr std::string_view kDefaultCADirectory = "/etc/ssl/certs";
// This and the next three are the limits handed to Host::ReadFile: for a logind record, a rules
// file, the lock table and a process name.
constexpr std::size_t kRecordLimit = 64 * 1024;
constexpr std::size_t kRulesLimit = 1024 * 1024;
constexpr std::size_t kLocksLimit = 4 * 1024 * 1024;
constexpr std::size_t kNameLimit = 64;

// "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes in front of an item and depends on whether that item is the last. Of
    // three, the second gets ", " and the third " and "; a single item gets none, and an empty
    // list gives an empty text.
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Empty text is not a number. openFiles uses this to pick the process directories out of /proc and
// relies on it before calling std::stol.
bool isNumber(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Takes off only what stands at the end; the kernel closes a process's comm text with a newline.
std::string withoutNewline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The user's sessions, as logind keeps them; none when logind keeps none.
struct loginState {
  // True once the sessions directory could be listed, even if the user has no session, so that "no
  // logind" and "no session" get different words.
  bool logind = false;
  // Holds only sessions whose own record names this user's UID.
  std::vector<Session> own;
};

// What the machine says, each part asked for once and only when a finding
// needs it.
class machine {
 public:
  // The identity is read first because the name lookup needs its UID. A user without a name is
  // shown by number, as in "uid 1000".
  explicit machine(Host& host) : host_(host), id_(host.RealIdentity()) {
    user_ = host_.UserName(id_.UID);
    if (user_.empty()) user_ = base::Messagef("uid {}", id_.UID);
  }

  Host& host() { return host_; }
  const Identity& identity() const { return id_; }
  const std::string& user() const { return user_; }
  bool root() const { return id_.UID == 0; }

  // The tessapad rules files udev reads, sorted as udev reads them.
  const std::vector<RulesFile>& rules() {
    // An empty optional means not asked yet. It is filled before the search starts, so an
    // unreadable directory leaves a short or empty list that is kept and not asked for again.
    if (rules_) return *rules_;
    rules_.emplace();
    // Keyed by bare file name, since udev lets a file in one rules directory replace a file of the
    // same name in another. The map also gives the order by name, whichever directory a file came
    // from.
    std::map<std::string, std::pair<RulesFile, FileInfo>> byName;
    for (std::string_view dir : kRulesDirectories) {
      base::Result<std::vector<std::string>> names = host_.ListDirectory(std::string(dir));
      // A directory that is missing or cannot be listed adds nothing and does not end the search.
      if (!names) continue;
      for (const std::string& name : *names) {
        // Both tests must hold: "70-tessapad.rules" is taken, "tessapad.rules.bak" is not.
        if (!name.ends_with(".rules") || name.find("tessapad") == std::string::npos) continue;
        const std::string path = std::string(dir) + "/" + name;
        base::Result<FileInfo> info = host_.Stat(path);
        // If the file cannot be examined, empty facts stand in for it and it is still recorded,
        // with empty text.
        FileInfo seen = info ? *info : FileInfo{};
        if (auto it = byName.find(name); it != byName.end()) {
          // /lib is often /usr/lib: the same file seen twice hides nothing.
          const FileInfo& first = it->second.second;
          const bool same = info && first.Inode == seen.Inode && first.Device == seen.Device;
          // The directory searched first keeps the name. Of several files hidden behind it, only
          // the first path is remembered.
          if (!same && it->second.first.Shadows.empty()) it->second.first.Shadows = path;
          continue;
        }
        std::string text;
        // Only regular files are read. A name linked to /dev/null, the usual way to mask a rules
        // file, therefore goes in with empty text.
        if (info && S_ISREG(seen.Mode)) {
          if (base::Result<std::string> read = host_.ReadFile(path, kRulesLimit)) text = std::move(*read);
        }
        byName.emplace(name, std::make_pair(DescribeRules(path, text), seen));
      }
    }
    for (auto& [name, entry] : byName) rules_->push_back(std::move(entry.first));
    return *rules_;
  }

  // The user's sessions, as logind keeps them.
  const loginState& userSessions() {
    if (sessions_) return *sessions_;
    sessions_.emplace();
    // The listing only shows whether logind keeps sessions here; its names are not used, because
    // the user's own record lists the ones that matter.
    if (!host_.ListDirectory(std::string(kSessions))) return *sessions_;
    sessions_->logind = true;
    base::Result<std::string> user = host_.ReadFile(base::Messagef("{}/{}", kUsers, id_.UID), kRecordLimit);
    // logind without a record for this user leaves logind true and the list empty, which reads as
    // "no session".
    if (!user) return *sessions_;
    std::map<std::string, std::string> record = ParseRecord(*user);
    std::string ids = record["SESSIONS"];
    // Splits at spaces: "3 c1" gives "3" and "c1". Two spaces in a row give an empty piece,
    // skipped below. A record without SESSIONS gives empty text and no pass at all.
    for (std::size_t start = 0; start < ids.size();) {
      std::size_t end = ids.find(' ', start);
      if (end == std::string::npos) end = ids.size();
      const std::string session = ids.substr(start, end - start);
      start = end + 1;
      // The name becomes the last part of a path, so one with a slash could lead out of the
      // sessions directory.
      if (session.empty() || session.find('/') != std::string::npos) continue;
      base::Result<std::string> text = host_.ReadFile(base::Messagef("{}/{}", kSessions, session), kRecordLimit);
      if (!text) continue;
      std::optional<Session> parsed = ParseSession(session, *text);
      // The session's own record has the last word on whose it is; one that cannot be parsed or
      // names another UID is left out.
      if (parsed && parsed->UID == id_.UID) sessions_->own.push_back(std::move(*parsed));
    }
    return *sessions_;
  }

  const std::vector<HeldLock>& locks() {
    if (!locks_) {
      base::Result<std::string> text = host_.ReadFile(std::string(kLocks), kLocksLimit);
      // A lock table that cannot be read is kept as an empty list, so it looks the same as one
      // without locks.
      locks_ = text ? ParseLocks(*text) : std::vector<HeldLock>{};
    }
    return *locks_;
  }

  // Every process this user may see, by what its descriptors point at.
  const std::map<std::string, std::vector<long>>& openFiles() {
    if (open_) return *open_;
    open_.emplace();
    // This process is left out below, so that its own descriptors are not reported as someone
    // else's use of the pad.
    base::Result<std::string> self = host_.ReadLink(std::string(kProc) + "/self");
    base::Result<std::vector<std::string>> pids = host_.ListDirectory(std::string(kProc));
    if (!pids) return *open_;
    for (const std::string& pid : *pids) {
      if (!isNumber(pid) || (self && *self == pid)) continue;
      const std::string fdDir = std::string(kProc) + "/" + pid + "/fd";
      base::Result<std::vector<std::string>> fds = host_.ListDirectory(fdDir);
      // Descriptor directories of other users' processes are normally closed to an ordinary user,
      // and a process may end during the walk. Either is passed over.
      if (!fds) continue;
      for (const std::string& fd : *fds) {
        base::Result<std::string> target = host_.ReadLink(fdDir + "/" + fd);
        if (!target) continue;
        // The key is the link's text exactly as /proc gives it, so a lookup has to use the same
        // spelling of the path.
        std::vector<long>& holders = (*open_)[*target];
        const long number = std::stol(pid);
        // A process with several descriptors on one file is listed once.
        if (std::ranges::find(holders, number) == holders.end()) holders.push_back(number);
      }
    }
    return *open_;
  }

  // "process 1234 (tessapad)", named where this user may read its name.
  std::string process(long pid) {
    // A process that has ended or whose name cannot be read is still named by its number.
    base::Result<std::string> comm = host_.ReadFile(base::Messagef("{}/{}/comm", kProc, pid), kNameLimit);
    std::string name = comm ? withoutNewline(*comm) : "";
    if (name.empty()) return base::Messagef(msg::kProcessUnnamed, pid);
    return base::Messagef(msg::kProcess, pid, name);
  }

  const base::Result<HTTPSClient>& https() {
    // The outcome is kept whether it is a client or an error, so loading is tried once at most per
    // report.
    if (!https_) https_.emplace(host_.LoadHTTPSClient());
    return *https_;
  }

 private:
  Host& host_;
  Identity id_;
  std::string user_;
  // In this and the following members an empty optional means "not asked yet", while a filled one
  // holds the answer, even if that is an empty list or an error.
  std::optional<std::vector<RulesFile>> rules_;
  std::optional<loginState> sessions_;
  std::optional<std::vector<HeldLock>> locks_;
  std::optional<std::map<std::string, std::vector<long>>> open_;
  std::optional<base::Result<HTTPSClient>> https_;
};

Finding found(Check what, Level level, Cause why, std::string text) {
  return Finding{what, level, why, std::move(text)};
}

// Joins what is known in a fixed order: seat, terminal, remote, activity. A session on seat0 with
// tty2 starts with "seat0, tty2"; a missing terminal leaves no gap.
std::string sessionText(const Session& s) {
  std::vector<std::string> parts;
  parts.push_back(s.Seat.empty() ? std::string(msg::kNoSeat) : s.Seat);
  if (!s.TTY.empty()) parts.push_back(s.TTY);
  if (s.Remote) parts.emplace_back(msg::kRemote);
  // A session without a seat counts as active, but no seat's access goes
  // with it.
  if (!s.Seat.empty()) parts.emplace_back(s.Active ? msg::kActive : msg::kInactive);
  std::string details;
  for (std::size_t i = 0; i < parts.size(); ++i) details += (i > 0 ? ", " : "") + parts[i];
  return base::Messagef(msg::kSession, s.ID, details);
}

// What loginctl would list of the user; none: the phrase for no session.
std::string sessionList(machine& m, const loginState& s) {
  // Three answers: no logind, logind without a session of this user, or the sessions themselves.
  if (!s.logind) return std::string(msg::kNoLogind);
  if (s.own.empty()) return base::Messagef(msg::kNoSessionOf, m.user());
  std::vector<std::string> each;
  for (const Session& session : s.own) each.push_back(sessionText(session));
  return base::Messagef(msg::kSessionList, listed(each), m.user());
}

// The session whose user a seat's uaccess tag gives access to.
const Session* activeLocal(const loginState& s) {
  for (const Session& session : s.own) {
    // All three conditions are needed: an SSH session, for example, may be active but sits at no
    // seat. The pointer looks into the cached state and is good as long as that is.
    if (!session.Seat.empty() && session.Active && !session.Remote) return &session;
  }
  return nullptr;
}

// A UID without a name is shown as its number, so the message always has something to put there.
std::string ownerName(machine& m, unsigned uid) {
  std::string name = m.host().UserName(uid);
  return name.empty() ? std::to_string(uid) : name;
}

std::string groupName(machine& m, unsigned gid) {
  std::string name = m.host().GroupName(gid);
  return name.empty() ? std::to_string(gid) : name;
}

// The primary group is held apart from the supplementary ones, so both have to be looked at.
bool inGroup(const Identity& id, unsigned gid) {
  return id.GID == gid || std::ranges::find(id.Groups, gid) != id.Groups.end();
}

// Why the user cannot open the node although the rules may be there.
std::pair<Cause, std::string> accessCause(machine& m, const std::string& node, const FileInfo& info) {
  // Called once access was refused. It goes from the widest cause to the narrowest: no working
  // rules file, then rules for seats, then rules by group, then seat rules that come too late, and
  // at last the plain file modes.
  const std::vector<RulesFile>& all = m.rules();
  std::vector<const RulesFile*> live;
  const RulesFile* masking = nullptr;
  for (const RulesFile& r : all) {
    if (!r.Empty) live.push_back(&r);
    // An empty file counts as masking only if it hides another one; the first such file is named
    // in the message. An empty file that hides nothing is ignored.
    if (r.Empty && !r.Shadows.empty() && masking == nullptr) masking = &r;
  }
  if (live.empty()) {
    if (masking != nullptr) {
      return {Cause::rulesMasked, base::Messagef(msg::kRulesMasked, masking->Path, masking->Shadows, msg::kReload)};
    }
    std::vector<std::string> dirs(std::begin(kRulesDirectories), std::end(kRulesDirectories));
    return {Cause::noRules, base::Messagef(msg::kNoRules, listed(dirs), msg::kInstallRules)};
  }
  auto first = [&](auto pred) -> const RulesFile* {
    auto it = std::ranges::find_if(live, pred);
    return it == live.end() ? nullptr : *it;
  };
  // systemd's seat rules act on the uaccess tag, so a file that sets the tag has to sort before
  // them. Files that set it too late are looked for separately, in late.
  const RulesFile* uaccess = first([](const RulesFile* r) { return r->Uaccess && !SortsAfterSeatRules(*r); });
  const RulesFile* group = first([](const RulesFile* r) { return !r->Group.empty(); });
  const RulesFile* late = first([](const RulesFile* r) { return r->Uaccess && SortsAfterSeatRules(*r); });
  const std::string owner = ownerName(m, info.UID);
  const std::string nodeGroup = groupName(m, info.GID);
  // Drops the file type and keeps the permission bits: 020660, a character device, becomes 0660.
  const unsigned mode = info.Mode & 07777;
  if (uaccess != nullptr) {
    base::Result<base::Bytes> list = m.host().AccessList(node);
    // An access list that cannot be read counts as not granting anything. If the user is granted
    // access there, the seat rules did their part, and the plain file modes are reported at the
    // end.
    const bool granted = list && AccessListGrants(*list, m.identity().UID);
    if (!granted) {
      const loginState& s = m.userSessions();
      // The user sits at an active seat and still has no entry in the list, so the rules are there
      // but have not been applied to this node.
      if (const Session* local = activeLocal(s)) {
        return {Cause::notTagged, base::Messagef(msg::kNotTagged, uaccess->Path, m.user(), local->ID, local->Seat,
                                                 m.user(), msg::kReload)};
      }
      std::string sessions = sessionList(m, s);
      // Having sessions, but none active at a seat, needs an added phrase; the texts for no logind
      // and no session stand as they are.
      if (s.logind && !s.own.empty()) sessions = base::Messagef(msg::kNoneOnASeat, sessions);
      return {Cause::noSession, base::Messagef(msg::kNoSession, uaccess->Path, sessions)};
    }
  }
  // Weighed only without a timely uaccess file. If the rule names one group and the node still has
  // another, the rule was not applied; if they agree, the user may lack membership; if neither is
  // the reason, sudo is suggested.
  if (group != nullptr && uaccess == nullptr) {
    std::string why;
    if (nodeGroup != group->Group) {
      why = base::Messagef(msg::kGroupNotApplied, group->Path, group->Group, msg::kReload);
    } else if (!inGroup(m.identity(), info.GID)) {
      why = base::Messagef(msg::kNotInGroup, m.user(), group->Group, group->Group, m.user());
    } else {
      why = std::string(msg::kUseSudo);
    }
    return {Cause::fileModes, base::Messagef(msg::kFileModes, owner, nodeGroup, mode, why)};
  }
  // Comes after the group case, so a file that is too late for uaccess but also sets a group is
  // judged by its group.
  if (late != nullptr && uaccess == nullptr) {
    return {Cause::rulesLate, base::Messagef(msg::kRulesLate, late->Path, msg::kReload)};
  }
  return {Cause::fileModes, base::Messagef(msg::kFileModes, owner, nodeGroup, mode, msg::kUseSudo)};
}

Finding accessFinding(machine& m, const std::string& node, const FileInfo& info) {
  // The system's own answer decides; rules, sessions and modes are looked into only to explain a
  // refusal.
  base::Result<> may = m.host().Access(node, R_OK | W_OK);
  if (may) return found(Check::access, Level::ok, Cause::canOpen, base::Messagef(msg::kCanOpen, m.user(), node));
  const int code = may.error().SysCode();
  // Only these two codes mean missing permission. Any other, such as a node that has just
  // vanished, is reported in its own words, since rules would not explain it.
  if (code != EACCES && code != EPERM) {
    return found(Check::access, Level::problem, Cause::accessFailed,
                 base::Messagef(msg::kAccessFailed, m.user(), node, may.error().Text()));
  }
  auto [cause, why] = accessCause(m, node, info);
  return found(Check::access, Level::problem, cause, base::Messagef(msg::kCannotOpen, m.user(), node, why));
}

std::string processes(machine& m, const std::vector<long>& pids) {
  std::vector<std::string> named;
  for (long pid : pids) named.push_back(m.process(pid));
  return listed(named);
}

std::vector<Finding> useFindings(machine& m, const std::string& node, const FileInfo& info) {
  std::vector<long> holders;
  for (const HeldLock& lock : m.locks()) {
    // An inode number is unique only within its filesystem, so the device numbers have to match
    // too.
    const bool same = lock.Major == major(info.Device) && lock.Minor == minor(info.Device) && lock.Inode == info.Inode;
    // Locks that belong to an open file description appear in /proc/locks with PID -1 and cannot
    // be put down to a process. One holding several locks is named once.
    if (same && lock.PID > 0 && std::ranges::find(holders, lock.PID) == holders.end()) holders.push_back(lock.PID);
  }
  std::vector<long> openers;
  if (auto it = m.openFiles().find(node); it != m.openFiles().end()) {
    for (long pid : it->second) {
      // A process that holds a lock also has the node open; it is named as the holder and not
      // again as an opener.
      if (std::ranges::find(holders, pid) == holders.end()) openers.push_back(pid);
    }
  }
  std::vector<Finding> out;
  if (!holders.empty()) {
    // A lock is a problem and makes the pad unusable for now; a node merely open elsewhere is a
    // warning and does not.
    out.push_back(found(Check::use, Level::problem, Cause::locked,
                        base::Messagef(msg::kLocked, processes(m, holders), node)));
  }
  if (!openers.empty()) {
    out.push_back(found(Check::use, Level::warning, Cause::openElsewhere,
                        base::Messagef(msg::kOpenElsewhere, processes(m, openers), node)));
  }
  if (out.empty()) out.push_back(found(Check::use, Level::ok, Cause::free, base::Messagef(msg::kFree, node, m.user())));
  return out;
}

// An empty file, or one this user may not read, would be of no use as a certificate bundle, so
// existing is not enough.
bool readableFile(Host& host, const std::string& path) {
  base::Result<FileInfo> info = host.Stat(path);
  return info && S_ISREG(info->Mode) && info->Size > 0 && host.Access(path, R_OK);
}

// A directory of hashed certificate names, as OpenSSL looks one up.
bool certificateDirectory(Host& host, const std::string& path) {
  base::Result<std::vector<std::string>> names = host.ListDirectory(path);
  // The number after the dot counts certificates that share a hash and starts at 0, so a directory
  // prepared this way has at least one name ending in ".0".
  return names && std::ranges::any_of(*names, [](const std::string& n) { return n.ends_with(".0"); });
}

// Gives a warning at worst, so trouble with firmware downloads does not make the pad itself
// unusable.
Finding firmwareFinding(machine& m, const Subject& s) {
  if (s.Exam.FirmwareUnavailable) {
    return found(Check::firmware, Level::warning, Cause::firmwareUnconfigured,
                 base::Messagef(msg::kFirmwareUnconfigured, *s.Exam.FirmwareUnavailable));
  }
  const base::Result<HTTPSClient>& client = m.https();
  if (!client) {
    return found(Check::firmware, Level::warning, Cause::noHTTPSClient,
                 base::Messagef(msg::kNoHTTPSClient, client.error().Text()));
  }
  std::string file = client->CAFile;
  std::string dir = client->CADirectory;
  // The defaults come in only when both are empty. A client that names just a directory is not
  // given the default file as well.
  if (file.empty() && dir.empty()) {
    file = kDefaultCAFile;
    dir = kDefaultCADirectory;
  }
  std::string trusted;
  // The file is preferred; the directory is looked at only if the file is not named or not
  // readable.
  if (!file.empty() && readableFile(m.host(), file)) {
    trusted = file;
  } else if (!dir.empty() && certificateDirectory(m.host(), dir)) {
    trusted = dir;
  }
  if (!trusted.empty()) {
    return found(Check::firmware, Level::ok, Cause::firmwareReady,
                 base::Messagef(msg::kFirmwareReady, client->Library, trusted));
  }
  // Lists the places that were tried, which after the defaults above is at least one.
  std::vector<std::string> places;
  if (!file.empty()) places.push_back(file);
  if (!dir.empty()) places.push_back(dir);
  return found(Check::firmware, Level::warning, Cause::noCABundle,
               base::Messagef(msg::kNoCABundle, client->Library, listed(places)));
}

// The node and its driver; the file's facts when it is there.
std::pair<Finding, std::optional<FileInfo>> nodeFinding(machine& m, const pad::Examination& e) {
  // File facts are returned only with the ready finding; without them examine leaves out the
  // access and use checks.
  const bool hidraw = e.NodeKind == pad::NodeRule::Kind::hidraw;
  if (e.Node.empty()) {
    if (!hidraw) return {found(Check::node, Level::problem, Cause::noNode, base::Messagef(msg::kNoNodeFound, e.NodeProblem)), {}};
    // Without a node the driver tells why: nothing bound to the interface, a different driver
    // bound, or the right driver bound and still no node. The order matters, since an empty driver
    // name would also pass as a different one.
    if (e.BoundDriver.empty()) {
      return {found(Check::node, Level::problem, Cause::noDriver,
                    base::Messagef(msg::kNoDriver, e.Interface, e.KernelDriver, e.KernelDriver)),
              {}};
    }
    if (e.BoundDriver != e.KernelDriver) {
      return {found(Check::node, Level::problem, Cause::otherDriver,
                    base::Messagef(msg::kOtherDriver, e.Interface, e.BoundDriver, e.KernelDriver, e.Interface,
                                   e.BoundDriver)),
              {}};
    }
    return {found(Check::node, Level::problem, Cause::noNode,
                  base::Messagef(msg::kNoNode, e.KernelDriver, e.Interface, e.NodeProblem)),
            {}};
  }
  base::Result<FileInfo> info = m.host().Stat(e.Node);
  // The path was found earlier but is gone now, which is told apart from a node that exists and
  // cannot be examined.
  if (!info && info.error().SysCode() == ENOENT) {
    return {found(Check::node, Level::problem, Cause::nodeMissing, base::Messagef(msg::kNodeMissing, e.Node)), {}};
  }
  if (!info) {
    return {found(Check::node, Level::problem, Cause::nodeUnreadable,
                  base::Messagef(msg::kNodeUnreadable, e.Node, info.error().Text())),
            {}};
  }
  // If the bound driver is not known, the expected one is named instead.
  std::string text = hidraw ? base::Messagef(msg::kHidrawReady, e.Node, e.BoundDriver.empty() ? e.KernelDriver : e.BoundDriver, e.Interface)
                            : base::Messagef(msg::kUsbfsReady, e.Node);
  return {found(Check::node, Level::ok, Cause::nodeReady, std::move(text)), *info};
}

Finding supportFinding(const Subject& s) {
  switch (s.Exam.verdict) {
    case pad::Examination::Verdict::pad:
      return found(Check::support, Level::ok, Cause::supported, base::Messagef(msg::kSupported, s.Family));
    case pad::Examination::Verdict::refused: {
      std::string reasons;
      // Several reasons are joined by "; " so that they fit into one sentence.
      for (const std::string& r : s.Exam.Reasons) reasons += (reasons.empty() ? "" : "; ") + r;
      return found(Check::support, Level::warning, Cause::refused,
                   base::Messagef(msg::kRefused, s.Family, reasons, msg::kBugReport));
    }
    case pad::Examination::Verdict::other:
      break;
  }
  return found(Check::support, Level::warning, Cause::otherIds,
               base::Messagef(msg::kOtherIds, s.Device.VID, s.Device.PID, msg::kBugReport));
}

bool isPad(const Subject& s) { return s.Exam.verdict == pad::Examination::Verdict::pad; }

// The other pad of the same model, when neither tells itself apart.
const Subject* twinOf(const Subject& s, const std::vector<Subject>& all) {
  if (!isPad(s) || s.Exam.Serial) return nullptr;
  for (const Subject& other : all) {
    // Compares addresses to leave out the device itself, so s has to be an element of all and not
    // a copy. Diagnose passes both from the same list.
    if (&other == &s || !isPad(other) || other.Exam.Serial) continue;
    if (other.Device.VID == s.Device.VID && other.Device.PID == s.Device.PID && other.Exam.Product == s.Exam.Product) {
      return &other;
    }
  }
  return nullptr;
}

// The findings are added in the order in which they are to be read. A device that is not a
// supported pad gets only the first and stays unusable.
DeviceReport examine(machine& m, const Subject& s, const std::vector<Subject>& all) {
  DeviceReport r{s, {}, false};
  r.Findings.push_back(supportFinding(s));
  if (!isPad(s)) return r;
  auto [node, info] = nodeFinding(m, s.Exam);
  r.Findings.push_back(std::move(node));
  if (info) {
    r.Findings.push_back(accessFinding(m, s.Exam.Node, *info));
    for (Finding& f : useFindings(m, s.Exam.Node, *info)) r.Findings.push_back(std::move(f));
  }
  // Does not depend on the node: even a pad that cannot be opened is told whether firmware could
  // be downloaded.
  if (s.UpdatesFirmware) r.Findings.push_back(firmwareFinding(m, s));
  if (const Subject* twin = twinOf(s, all)) {
    r.Findings.push_back(found(Check::twins, Level::warning, Cause::sameModel,
                               base::Messagef(msg::kSameModel, twin->Number, twin->Device.PhysicalPath,
                                              s.Device.PhysicalPath)));
  }
  // Ready means no problem among the findings; warnings such as an identical second pad leave the
  // device usable.
  r.Usable = std::ranges::none_of(r.Findings, [](const Finding& f) { return f.Status == Level::problem; });
  return r;
}

void rulesFindings(machine& m, std::vector<Finding>& out) {
  bool any = false;
  for (const RulesFile& r : m.rules()) {
    // An empty file is mentioned only when it hides another one, and it does not count as
    // installed. A masking file alone thus gives two warnings: the masking itself and the lack of
    // rules.
    if (r.Empty) {
      if (!r.Shadows.empty()) {
        out.push_back(found(Check::rules, Level::warning, Cause::rulesMasked,
                            base::Messagef(msg::kRulesMaskedSystem, r.Path, r.Shadows)));
      }
      continue;
    }
    any = true;
    // Tested before the plain uaccess case, which would otherwise report a tag that is set too
    // late as working.
    if (r.Uaccess && SortsAfterSeatRules(r)) {
      out.push_back(found(Check::rules, Level::problem, Cause::rulesLate, base::Messagef(msg::kRulesLateSystem, r.Path)));
    } else if (r.Uaccess) {
      out.push_back(found(Check::rules, Level::ok, Cause::rulesInstalled, base::Messagef(msg::kRulesUaccess, r.Path)));
    } else if (!r.Group.empty()) {
      out.push_back(
          found(Check::rules, Level::ok, Cause::rulesInstalled, base::Messagef(msg::kRulesGroup, r.Path, r.Group)));
    } else {
      out.push_back(found(Check::rules, Level::ok, Cause::rulesInstalled, base::Messagef(msg::kRulesOther, r.Path)));
    }
    // Hiding another file is normal for a local replacement, so it is an extra remark next to the
    // finding on the file itself.
    if (!r.Shadows.empty()) {
      out.push_back(found(Check::rules, Level::ok, Cause::rulesShadowed,
                          base::Messagef(msg::kRulesShadowed, r.Path, r.Shadows)));
    }
  }
  if (!any) out.push_back(found(Check::rules, Level::warning, Cause::noRules, std::string(msg::kNoRulesSystem)));
}

std::string vendorList(const std::vector<std::uint16_t>& vendors) {
  std::vector<std::string> hex;
  // Four digits with leading zeros, the usual way to write USB ids: 0x5ac becomes "05ac".
  for (std::uint16_t v : vendors) hex.push_back(base::Messagef("{:04x}", v));
  return listed(hex);
}

// A value of an enumeration and its word, in the enumeration's order, so
// that a value looks its word up by its number.
template <class E>
struct named {
  E value;
  std::string_view word;
};

template <class E, std::size_t N>
consteval bool everyValueInOrder(const named<E> (&rows)[N], E last) {
  // Runs at compile time. Row i must hold value i and a word that is not empty, and the table must
  // end with the last value. For the levels, problem is 2, so three rows are needed.
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].value) != i || rows[i].word.empty()) return false;
  }
  return N == static_cast<std::size_t>(last) + 1;
}

template <class E, std::size_t N>
std::vector<std::string_view> wordsOf(const named<E> (&rows)[N]) {
  // The views point at string literals, so they stay valid after the vector is gone.
  std::vector<std::string_view> out;
  for (const named<E>& row : rows) out.push_back(row.word);
  return out;
}

constexpr named<Level> kLevels[] = {{Level::ok, "ok"}, {Level::warning, "warning"}, {Level::problem, "problem"}};
constexpr named<Check> kChecks[] = {
    {Check::support, "support"},   {Check::node, "node"},         {Check::access, "access"},
    {Check::use, "in-use"},        {Check::firmware, "firmware"}, {Check::twins, "same-model"},
    {Check::rules, "udev-rules"},  {Check::user, "user"},         {Check::pads, "pads"},
};
// The rows follow the order of the enumeration, because the word is found by position. A new cause
// needs its row at the same place, or the build stops at the checks below.
constexpr named<Cause> kCauses[] = {
    {Cause::supported, "supported"},
    {Cause::otherIds, "other-ids"},
    {Cause::refused, "refused"},
    {Cause::nodeReady, "node-ready"},
    {Cause::noDriver, "no-driver"},
    {Cause::otherDriver, "other-driver"},
    {Cause::noNode, "no-node"},
    {Cause::nodeMissing, "node-missing"},
    {Cause::nodeUnreadable, "node-unreadable"},
    {Cause::canOpen, "can-open"},
    {Cause::noRules, "no-rules"},
    {Cause::rulesMasked, "rules-masked"},
    {Cause::rulesLate, "rules-after-seat"},
    {Cause::noSession, "no-active-session"},
    {Cause::notTagged, "rules-not-applied"},
    {Cause::fileModes, "file-modes"},
    {Cause::accessFailed, "access-failed"},
    {Cause::free, "free"},
    {Cause::locked, "locked"},
    {Cause::openElsewhere, "open-elsewhere"},
    {Cause::firmwareReady, "firmware-ready"},
    {Cause::noHTTPSClient, "no-https-client"},
    {Cause::noCABundle, "no-ca-certificates"},
    {Cause::firmwareUnconfigured, "firmware-not-configured"},
    {Cause::sameModel, "same-model-without-serial"},
    {Cause::rulesInstalled, "rules-installed"},
    {Cause::rulesShadowed, "rules-shadowed"},
    {Cause::root, "root"},
    {Cause::sessions, "sessions"},
    {Cause::noPad, "no-pad"},
    {Cause::listFailed, "list-failed"},
    {Cause::scanFailed, "scan-failed"},
};
// The second argument is the last value of the enumeration. When a value is appended there, its
// row goes to the end of the table and the value takes this place.
static_assert(everyValueInOrder(kLevels, Level::problem));
static_assert(everyValueInOrder(kChecks, Check::pads));
static_assert(everyValueInOrder(kCauses, Cause::scanFailed));

}  // namespace

// Indexes without a search, which the checks above make possible; the argument has to be one of
// the enumeration's values. The next two work the same way.
std::string_view LevelWord(Level level) { return kLevels[static_cast<std::size_t>(level)].word; }
std::string_view CheckWord(Check check) { return kChecks[static_cast<std::size_t>(check)].word; }
std::string_view CauseWord(Cause cause) { return kCauses[static_cast<std::size_t>(cause)].word; }
std::vector<std::string_view> LevelWords() { return wordsOf(kLevels); }
std::vector<std::string_view> CheckWords() { return wordsOf(kChecks); }
std::vector<std::string_view> CauseWords() { return wordsOf(kCauses); }

Report Diagnose(Host& host, const Inputs& in) {
  machine m(host);
  Report report;
  for (const Subject& s : in.Devices) {
    // With a path given, only that device is reported, but examine still receives the whole list,
    // so an identical pad on another port is noticed.
    if (!in.Only.empty() && s.Device.PhysicalPath != in.Only) continue;
    report.Devices.push_back(examine(m, s, in.Devices));
  }
  rulesFindings(m, report.System);
  // Root needs no seat to open a node, so its sessions are not looked up for this line.
  if (m.root()) {
    report.System.push_back(found(Check::user, Level::ok, Cause::root, std::string(msg::kRunningAsRoot)));
  } else {
    report.System.push_back(found(Check::user, Level::ok, Cause::sessions,
                                  base::Messagef(msg::kUserSessions, m.user(), m.identity().UID,
                                                 sessionList(m, m.userSessions()))));
  }
  // A list that failed says more than the scan's failure or the lack of
  // pads that follow from it.
  if (in.ListFailed) {
    report.System.push_back(found(Check::pads, Level::problem, Cause::listFailed,
                                  base::Messagef(msg::kListFailed, in.ListFailed->Text())));
  } else if (in.ScanFailed) {
    report.System.push_back(found(Check::pads, Level::problem, Cause::scanFailed,
                                  base::Messagef(msg::kScanFailed, in.ScanFailed->Text())));
  }
  const bool anyPad = std::ranges::any_of(report.Devices, [](const DeviceReport& d) { return isPad(d.Of); });
  // Asking for one device by path, or a list that failed, says nothing about whether pads are
  // there, so the finding is left out then.
  if (!anyPad && in.Only.empty() && !in.ListFailed) {
    // The vendor ids searched for are named only when no device turned up at all; otherwise the
    // devices found already have their own findings.
    const std::string looked = in.Devices.empty() ? base::Messagef(msg::kNoPadLooked, vendorList(in.Vendors)) : "";
    report.System.push_back(found(Check::pads, Level::problem, Cause::noPad, base::Messagef(msg::kNoPad, looked)));
  }
  // Every supported pad in the report has to be usable, while other devices do not count against
  // it. anyPad is needed because all_of is also true for an empty list.
  report.Usable = anyPad && !in.ListFailed &&
                  std::ranges::all_of(report.Devices, [](const DeviceReport& d) { return !isPad(d.Of) || d.Usable; });
  return report;
}

}  // namespace doctor

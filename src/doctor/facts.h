// Readers of what the machine writes down for itself: a file's POSIX access
// list, the kernel's table of file locks, and logind's records of sessions.
// Each takes the text or bytes as read and never fails: what it cannot read
// it leaves out.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace doctor {

// Whether the access list (the system.posix_acl_access attribute) gives the
// user, by a named entry that its mask lets through, read and write access.
bool AccessListGrants(const base::Bytes& list, unsigned uid);

// One lock that a process holds, as /proc/locks lists it: the process, and
// the file system device and inode of the locked file.
struct HeldLock {
  long PID = 0;
  unsigned Major = 0;
  unsigned Minor = 0;
  unsigned long long Inode = 0;
};
// The locks held (not those waited for) in the text of /proc/locks.
std::vector<HeldLock> ParseLocks(std::string_view text);

// The KEY=value lines of a record that systemd keeps under /run/systemd.
std::map<std::string, std::string> ParseRecord(std::string_view text);

// A login session as logind keeps it in /run/systemd/sessions/ID.
struct Session {
  std::string ID;
  unsigned UID = 0;
  std::string Seat;  // "" for a session without one (SSH, cron)
  std::string TTY;
  bool Active = false;
  bool Remote = false;
};
std::optional<Session> ParseSession(std::string_view id, std::string_view text);

// The name of a udev rules file and its place among the others: udev reads
// every directory's files as one list sorted by name.
struct RulesFile {
  std::string Path;
  std::string Name;
  bool Empty = false;  // masks a file of the same name, as a link to /dev/null does
  bool Uaccess = false;
  std::string Group;  // the GROUP= it sets, "" none
  std::string Shadows;  // the path of a file of the same name that it hides, "" none
};
// Reads what a rules file does from its text.
RulesFile DescribeRules(std::string path, std::string_view text);
// Whether the file comes after 73-seat-late.rules, which turns the uaccess
// tag into access: a tag set later gives none.
bool SortsAfterSeatRules(const RulesFile& rules);

}  // namespace doctor

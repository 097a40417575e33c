/*
 * Runs one command of the binary under test against simulated USB pads and records how the outcome
 * differs from what a scenario wanted. A run plugs in the pads, waits until they are bound, forks
 * the binary with both output streams on pipes, and drains these while restarting pads whose fault
 * rule asked for it. Afterwards it reaps the process and unplugs the pads, which moves their
 * transfer logs into the Pad records for the scenario to check. Failed checks do not throw: they
 * add text to the context's failure list, and the scenario carries on.
 */
#include "rig.h"

#include "sim/texts.h"

#include <cstdlib>

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace rig {
namespace {

// Each pad gets this whole time for itself, since waitReady is called pad by pad.
constexpr auto kEnumerateTimeout = std::chrono::seconds(15);
constexpr auto kFreeTimeout = std::chrono::seconds(15);
// Longer than any deadline of the tool, short enough that a hung run still
// leaves time for the scenarios after it.
constexpr int kRunTimeoutMs = 30000;

std::string& binary() {
  static std::string path = "/bin/tessapad";
  return path;
}

// A line as it can be read on a console: control bytes as \xNN.
std::string visible(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn
  // negative, pass the < 0x20 test and get escaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "\\ (no newline)");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line diff of want against got: "-" only wanted, "+" only got.
std::string lineDiff(const std::string& want, const std::string& got) {
  const std::vector<std::string> a = splitLines(want), b = splitLines(got);
  // common[i][j] is the length of the longest common subsequence of a from i on and b from j on.
  // The extra row and column of zeros stand for an exhausted side, and filling from the end lets
  // the output loop below walk forwards.
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::ostringstream out;
  std::size_t i = 0, j = 0;
  // Equal lines advance both sides; otherwise the step that keeps the longer common rest wins, and
  // a tie prints the got line first. Want "a" against got "b" therefore prints "+ b" and then "-
  // a".
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out << "\n    " << visible(a[i]);
      ++i, ++j;
    } else if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
      out << "\n  + " << visible(b[j++]);
    } else {
      out << "\n  - " << visible(a[i++]);
    }
  }
  return out.str();
}

// Sets fd to -1 at end of file or on an error, which is how the loop in runAs learns that a stream
// is finished. An interrupted read leaves it open for the next round.
void readSome(int& fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

const std::string kHeader(sim::kHeader);
const std::string kHint(sim::kHint);

void setBinary(std::string path) { binary() = std::move(path); }

// Scenarios register from constructors of namespace-scope objects in several source files, whose
// initialisation order is not fixed across files. The function-local static exists from the first
// call on, whichever file comes first.
std::vector<Registered>& registry() {
  static std::vector<Registered> all;
  return all;
}

Scenario::Scenario(std::string name, Body body) { registry().push_back({std::move(name), std::move(body)}); }

Context::~Context() { unplugAll(); }

// All pads are plugged before the first wait, so they can enumerate side by side. If one fails,
// every pad is unplugged again and the caller gets false with the failure already recorded.
bool Context::plugAll() {
  for (std::size_t i = 0; i < pads_.size(); ++i) {
    Pad& p = *pads_[i];
    if (p.unplugged) continue;
    std::string error;
    p.device = vhci_.plug(p.port, *p.model, p.rule, error);
    if (!p.device) {
      fail("plug pad " + std::to_string(i + 1) + ": " + error);
      unplugAll();
      return false;
    }
  }
  for (std::size_t i = 0; i < pads_.size(); ++i) {
    if (pads_[i]->unplugged) continue;
    if (!waitReady(i)) {
      unplugAll();
      return false;
    }
  }
  return true;
}

bool Context::waitReady(std::size_t index) {
  std::string error;
  const Pad& p = *pads_.at(index);
  if (vhci_.waitReady(p.port, *p.model, kEnumerateTimeout, error)) return true;
  fail(error);
  return false;
}

// The log is copied after the device has been unplugged and before it is destroyed. Appending
// keeps the transfers from before a restart and from earlier runs; a pad without a device is left
// alone.
void Context::unplug(Pad& p) {
  if (!p.device) return;
  p.device->unplug();
  std::vector<Transfer> log = p.device->log();
  p.log.insert(p.log.end(), log.begin(), log.end());
  p.device.reset();
}

// Ports are waited for only after every pad is unplugged, and also for pads that had no device.
// Calling this again, as the destructor does after a run, adds nothing to the logs.
void Context::unplugAll() {
  for (auto& p : pads_) unplug(*p);
  for (auto& p : pads_) {
    if (!vhci_.waitFree(p->port, kFreeTimeout)) fail("port " + std::to_string(p->port) + " did not free");
  }
}

// A pad that restarted (its fault rule said so) comes back on its port, with
// a new device number, as a rebooting pad does.
void Context::superviseRestarts() {
  for (std::size_t i = 0; i < pads_.size(); ++i) {
    Pad& p = *pads_[i];
    // Pads still being served, or ended for another reason than a restart, stay as they are. After
    // a failed restart the device is null, so later calls skip that pad.
    if (!p.device || p.device->running() || p.device->ended() != Fault::Restart) continue;
    unplug(p);
    if (!vhci_.waitFree(p.port, kFreeTimeout)) {
      fail("port " + std::to_string(p.port) + " did not free for the restart");
      continue;
    }
    std::string error;
    p.device = vhci_.plug(p.port, *p.model, p.rule, error);
    if (!p.device) fail("restart pad " + std::to_string(i + 1) + ": " + error);
    ++p.restarts;
  }
}

Ran Context::run(const std::vector<std::string>& args) { return runAs(0, args); }

// When the pads cannot be plugged or a pipe cannot be made, the result keeps status -1 and empty
// output. In the child, groups are dropped before the user id, because after setuid it would no
// longer have the right to change them. Exit status 126 means that this step failed, 127 that
// execve did.
Ran Context::runAs(unsigned uid, const std::vector<std::string>& args) {
  Ran ran;
  if (!plugAll()) return ran;
  if (onPlugged) onPlugged();
  int outPipe[2], errPipe[2];
  // The pipe ends close themselves at execve; the copies dup2 makes on 1 and 2 do not inherit the
  // flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    fail("pipe failed");
    unplugAll();
    return ran;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // As a shell starts it, whatever this process does with a closed pipe.
    signal(SIGPIPE, SIG_DFL);
    // A plain user: its own group, no supplementary groups, no capabilities.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    std::vector<std::string> argv = {binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers refer into argv's strings, so argv must be complete before this loop and must
    // not change after it.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // No TERM: the output is a pipe and must be plain in any case.
    char path[] = "PATH=/bin";
    std::vector<char*> envp = {path};
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    execve(cargv[0], cargv.data(), envp.data());
    // _exit skips the destructors and stdio buffers the child inherited from the parent.
    _exit(127);
  }
  running_ = pid;
  if (errorUnread) fcntl(errPipe[0], F_SETPIPE_SZ, 4096);
  // While the parent held a write end, read would never report end of file and the loop below
  // would not end.
  close(outPipe[1]);
  close(errPipe[1]);
  int fds[2] = {outPipe[0], errPipe[0]};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    // Once the process is killed the hold is lifted, so that standard error can be drained to its
    // end.
    const bool errorHeld = !killed && errorUnread && errorUnread();
    // poll ignores negative descriptors, which covers both a closed stream and a held one.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {errorHeld ? -1 : fds[1], POLLIN, 0}};
    int n = poll(p, 2, errorHeld ? 2 : 20);
    if (n > 0) {
      // Any event counts, not only POLLIN: a hang-up without data must still reach read to be seen
      // as end of file.
      if (p[0].revents) readSome(fds[0], ran.out);
      if (outputLines && fds[0] >= 0 && std::count(ran.out.begin(), ran.out.end(), '\n') >= *outputLines) {
        std::size_t end = 0;
        // With one line wanted and "a\nb\n" read, end becomes 2 and out is cut to "a\n". Closing
        // the read end then makes the binary's next write fail as on a broken pipe.
        for (int line = 0; line < *outputLines; ++line) end = ran.out.find('\n', end) + 1;
        ran.out.resize(end);
        close(fds[0]);
        fds[0] = -1;
      }
      if (p[1].revents) readSome(fds[1], ran.err);
    }
    superviseRestarts();
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      fail("the binary did not finish within " + std::to_string(kRunTimeoutMs / 1000) + " s");
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  running_ = 0;
  // A process ended by a signal, including the SIGKILL above, gives -1.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  unplugAll();
  if (std::getenv("rig_show")) show(args, ran);
  return ran;
}

// With rig_show set, every run is echoed to the console as a person at a
// terminal would have seen it; the host prints it among the results.
void Context::show(const std::vector<std::string>& args, const Ran& ran) {
  std::string text = "$ tessapad";
  for (const std::string& a : args) text += " " + a;
  text += "\n" + ran.out + ran.err;
  if (text.back() == '\n') text.pop_back();
  say(text + "\n(exit status " + std::to_string(ran.status) + ")", "  ");
}

void say(const std::string& text, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  // A final newline yields one more, empty, prefixed line: "a\n" prints two lines. That is why
  // show drops it before adding the exit status.
  while (true) {
    std::size_t end = text.find('\n', start);
    out += "rig| " + indent + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  (void)!write(STDOUT_FILENO, out.data(), out.size());
}

void Context::expect(const Ran& ran, const std::string& out, const std::string& err, int status) {
  equal("standard output", out, ran.out);
  equal("standard error", err, ran.err);
  if (ran.status != status) {
    fail("exit status: want " + std::to_string(status) + ", got " + std::to_string(ran.status));
  }
}

void Context::equal(const std::string& what, const std::string& want, const std::string& got) {
  if (want != got) fail(what + " differs (- want, + got):" + lineDiff(want, got));
}

void Context::equal(const std::string& what, const Bytes& want, const Bytes& got) {
  if (want != got) fail(what + " differs:\n  want " + hex(want) + "\n  got  " + hex(got));
}

void Context::check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// Transfers that went unanswered or ended with a non-zero status are left out.
std::vector<Bytes> outData(const std::vector<Transfer>& log, std::uint8_t endpoint) {
  std::vector<Bytes> out;
  for (const Transfer& t : log) {
    if (t.endpoint == endpoint && t.answered && t.status == 0) out.push_back(t.out);
  }
  return out;
}

std::string hidrawNode(const std::string& path, int interfaceNumber) {
  const std::string pattern =
      "/sys/bus/usb/devices/" + path + ":1." + std::to_string(interfaceNumber) + "/*/hidraw/hidraw*";
  glob_t found{};
  std::string node;
  // No match and several matches both give "", so a caller never gets an arbitrary node. A match
  // ending in "/hidraw/hidraw3" becomes "/dev/hidraw3".
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc == 1) {
    const std::string dir = found.gl_pathv[0];
    node = "/dev/" + dir.substr(dir.rfind('/') + 1);
  }
  ::globfree(&found);
  return node;
}

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace rig

// Runs the built binary as a user would: arguments, environment, and what
// arrives on each stream.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/trace.h"
#include "sim/texts.h"

namespace {

const std::string kHeader(sim::kHeader);
const std::string kHint(sim::kHint);

struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

enum class Stdout { Pipe, Closed, Terminal };

// In a forked child whose execve failed: says why on standard error, so that
// a status of 127 in a test's failure names its cause.
[[noreturn]] void execFailed(const char* path) {
  const int err = errno;
  const std::string line = std::string("execve ") + path + ": " + std::strerror(err) + "\n";
  (void)!write(2, line.data(), line.size());
  _exit(127);
}

// Starts argv[0] with the given arguments and environment; a Terminal
// standard output is the slave side of a pseudo-terminal.
Ran runWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, Stdout mode = Stdout::Pipe) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  int master = -1, slave = -1;
  if (mode == Stdout::Terminal) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (mode == Stdout::Pipe) dup2(outPipe[1], 1);
    if (mode == Stdout::Terminal) dup2(slave, 1);
    if (mode == Stdout::Closed) close(1);
    dup2(errPipe[1], 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    execFailed(args[0]);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (slave >= 0) close(slave);
  Ran ran;
  // Read both streams (and the terminal) until all are closed.
  std::vector<pollfd> fds = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  if (master >= 0) fds.push_back({master, POLLIN, 0});
  std::string* sinks[] = {&ran.out, &ran.err, &ran.out};
  int open = static_cast<int>(fds.size());
  while (open > 0 && poll(fds.data(), fds.size(), 10000) > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

Ran tessapad(const std::vector<std::string>& args, const std::vector<std::string>& env = {"TERM=xterm"},
             Stdout mode = Stdout::Pipe) {
  std::vector<std::string> argv = {TESSAPAD_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runWith(argv, env, mode);
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(TESSAPAD_SOURCE_DIR) + "/tests/e2e/golden/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Binary, HelpTextsGoToStandardOutputAfterTheHeader) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"--help"}, "help-general.txt"},   {{"-h"}, "help-general.txt"},
      {{"key", "--help"}, "help-key.txt"}, {{"key", "f13", "-h"}, "help-key.txt"},
      {{"trigger", "-h"}, "help-trigger.txt"}, {{"macro", "--help"}, "help-macro.txt"},
      {{"mouse", "--help"}, "help-mouse.txt"}, {{"media", "--help"}, "help-media.txt"},
      {{"rgb", "--help"}, "help-rgb.txt"}, {{"led", "--help"}, "help-led.txt"},
      {{"firmware", "--help"}, "help-firmware.txt"}, {{"export", "--help"}, "help-export.txt"},
      {{"apply", "--help"}, "help-apply.txt"}, {{"--help", "apply"}, "help-apply.txt"},
      {{"doctor", "--help"}, "help-doctor.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.text);
    std::string want = golden(c.text);
    ASSERT_FALSE(want.empty());
    Ran ran = tessapad(c.args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, kHeader + want);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(Binary, RefusalsGoToStandardErrorWithStatusTwo) {
  // Off a terminal the error line stays whole, however long.
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const Case cases[] = {
      {{"bogus\x1b"},
       "Error: unknown command \"bogus\\x1b\"; use key, trigger, macro, mouse, media, rgb, led, firmware, export, apply "
       "or doctor.\n"},
      {{"--device", "2"}, "Error: --device needs a command; without one, tessapad inspects every pad.\n"},
      {{"--layer", "2", "trigger", "press"}, "Error: --layer is supported on key, macro, mouse and media only.\n"},
      {{"led", "off", "--dryrun"}, "Error: unknown option \"--dryrun\".\nDid you mean \"--dry-run\"?\n"},
      // A suggestion follows the refusal, which keeps its full stop.
      {{"key", "zz", "--help"},
       "Error: unsupported key \"zz\"; use tessapad key --help for supported names.\nDid you mean \"z\"?\n"},
      {{"kye", "ctrl-a"},
       "Error: unknown command \"kye\"; use key, trigger, macro, mouse, media, rgb, led, firmware, export, apply "
       "or doctor.\nDid you mean \"key\"?\n"},
      {{"trigger", "press", "--layer", "2"}, "Error: --layer is supported on key, macro, mouse and media only.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Ran ran = tessapad(c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, kHeader + c.report + kHint);
  }
}

// One line and nothing else, so that a script can read it; built from a git
// checkout it names the revision.
TEST(Binary, VersionIsOneLineOnStandardOutput) {
  const std::string pattern = std::string("tessapad ") + TESSAPAD_PROJECT_VERSION + "( \\(git [0-9a-z.-]+\\))?\n";
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    Ran ran = tessapad({option});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(std::regex_match(ran.out, std::regex(pattern))) << ran.out;
    const bool checkout = std::filesystem::exists(std::string(TESSAPAD_SOURCE_DIR) + "/.git");
    EXPECT_EQ(ran.out.find(" (git ") != std::string::npos, checkout) << ran.out;
  }
}

// --verbose anywhere leaves standard output and the status as they are, and
// puts the trace before the run's own messages on standard error.
TEST(Binary, VerboseChangesOnlyStandardError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"key", "--help"},
        std::vector<std::string>{"--version"}, std::vector<std::string>{"kee", "f13"}}) {
    SCOPED_TRACE(args.front());
    Ran plain = tessapad(args);
    std::vector<std::string> verboseArgs = args;
    verboseArgs.insert(verboseArgs.begin() + 1, "--verbose");
    Ran verbose = tessapad(verboseArgs);
    EXPECT_EQ(verbose.status, plain.status);
    EXPECT_EQ(verbose.out, plain.out);
    ASSERT_TRUE(verbose.err.starts_with("tessapad-trace 2 tessapad " + std::string(TESSAPAD_PROJECT_VERSION)))
        << verbose.err;
    // What is left once the trace's lines (each starting with a time) are
    // taken out is the plain run's standard error.
    std::string rest;
    std::istringstream lines(verbose.err.substr(verbose.err.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
      if (!base::IsTraceLine(line)) rest += line + "\n";
    }
    EXPECT_EQ(rest, plain.err);
  }
}

TEST(Binary, ClosedStandardOutputEndsWithStatusOneAndNoReport) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{}}) {
    Ran ran = tessapad(args, {"TERM=xterm"}, Stdout::Closed);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "");
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Started with standard input and standard error closed and a full pipe
// for standard output, the binary blocks in its first write; what its
// descriptors 0 and 2 are then is what any node it opens would have been
// kept from taking.
TEST(Binary, ClosedStandardDescriptorsHoldNullBeforeTheFirstWrite) {
  int outPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  const int flags = fcntl(outPipe[1], F_GETFL);
  fcntl(outPipe[1], F_SETFL, flags | O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (write(outPipe[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(outPipe[1], F_SETFL, flags);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    close(0);
    close(2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    char* args[] = {const_cast<char*>(TESSAPAD_BINARY), const_cast<char*>("--help"), nullptr};
    char* envp[] = {nullptr};
    execve(args[0], args, envp);
    execFailed(args[0]);
  }
  close(outPipe[1]);
  const std::string proc = "/proc/" + std::to_string(pid);
  // Syscall 1 is write on x86-64; its first argument the descriptor.
  bool blocked = false;
  for (int i = 0; i < 500 && !blocked; ++i) {
    blocked = readAll(proc + "/syscall").starts_with("1 0x1 ");
    if (!blocked) usleep(10000);
  }
  std::string in, err;
  if (blocked) {
    char target[256] = {};
    if (ssize_t n = readlink((proc + "/fd/0").c_str(), target, sizeof target - 1); n > 0) in.assign(target, static_cast<std::size_t>(n));
    if (ssize_t n = readlink((proc + "/fd/2").c_str(), target, sizeof target - 1); n > 0) err.assign(target, static_cast<std::size_t>(n));
  }
  char buf[4096];
  while (read(outPipe[0], buf, sizeof buf) > 0) {
  }
  close(outPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(blocked) << "the binary never blocked writing its standard output";
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A write to a reader that has gone fails; the run goes on to its end and
// ends with status 1, instead of dying of the signal the write would raise.
TEST(Binary, AReaderThatGoesAwayEndsTheRunWithStatusOne) {
  int outPipe[2], errPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  ASSERT_EQ(pipe(errPipe), 0);
  close(outPipe[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    char* args[] = {const_cast<char*>(TESSAPAD_BINARY), const_cast<char*>("--help"), nullptr};
    char* envp[] = {nullptr};
    execve(args[0], args, envp);
    execFailed(args[0]);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Binary, ColourOnlyOnATerminalThatAllowsIt) {
  const std::string blueHeader = "\x1b[34m1\xef\xb8\x8f\xe2\x83\xa3 Tessapad\x1b[0m";
  struct Case {
    std::vector<std::string> env;
    Stdout mode;
    bool colour;
  };
  const Case cases[] = {
      {{"TERM=xterm"}, Stdout::Terminal, true},
      {{"TERM=xterm", "NO_COLOR="}, Stdout::Terminal, true},
      {{"TERM=xterm", "NO_COLOR=1"}, Stdout::Terminal, false},
      {{"TERM=dumb"}, Stdout::Terminal, false},
      {{}, Stdout::Terminal, false},
      {{"TERM=xterm"}, Stdout::Pipe, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.env.size() << " " << static_cast<int>(c.mode));
    Ran ran = tessapad({"led", "--help"}, c.env, c.mode);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.find(blueHeader) != std::string::npos, c.colour) << ran.out;
    EXPECT_EQ(ran.out.find("\x1b[") != std::string::npos, c.colour);
  }
}

// Inside a private mount namespace whose USB device directory is empty,
// every command finds no device. Needs root for the namespace.
TEST(Binary, NoDevicesInAnEmptyUSBTree) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  std::string script =
      "mount -t tmpfs none /sys/bus 2>/dev/null || mount -t tmpfs none /sys || exit 99; "
      "mkdir -p /sys/bus/usb/devices; exec \"$@\"";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"key", "f13"}, std::vector<std::string>{"firmware"}}) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
                                     "sh", TESSAPAD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = runWith(argv, {"TERM=xterm", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    if (ran.status == 99) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, kHeader);
    EXPECT_EQ(ran.err, "Error: no compatible device found.\n" + kHint);
  }
}

}  // namespace

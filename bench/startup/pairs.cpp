// Times whole runs of two programs in interleaved pairs and compares them:
//
//   startup_pairs [--blocks N] [--pairs N] [--limit X] PROGRAM [ARGS...] -- YARDSTICK [ARGS...]
//
// Each pair runs both once, the order alternating from pair to pair, so that
// whatever else the machine does falls on both alike. A run is started with
// posix_spawn (no shell, no copy of this process) with its standard streams
// on /dev/null, and costs the processor time the kernel charged to it: user
// and system time from its start to its exit, execve, page faults and
// teardown included. That figure, unlike the time on the clock, leaves out
// the waits for a processor that other work on the machine causes. A block
// is a number of pairs; its ratio is the median run of the program over the
// median run of the yardstick. The result is the median of the blocks'
// ratios, printed with their spread; above the limit the exit status is 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct runTime {
  double cpu = 0;   // microseconds charged to the process
  double wall = 0;  // microseconds from spawn to reap
};

double microseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

double since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e3;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "startup_pairs: %s\n", text.c_str());
  std::exit(2);
}

runTime runOnce(const std::vector<char*>& argv, const posix_spawn_file_actions_t* streams) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (int code = posix_spawn(&pid, argv[0], streams, nullptr, argv.data(), environ); code != 0) {
    fail(std::string("spawn ") + argv[0] + ": " + std::strerror(code));
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail(std::string("wait: ") + std::strerror(errno));
  }
  runTime t;
  t.wall = since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(std::string(argv[0]) + " did not exit with status 0");
  t.cpu = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
  return t;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program's base name and its arguments.
std::string commandLine(const std::vector<char*>& argv) {
  const std::string_view path = argv[0];
  std::string line(path.substr(path.rfind('/') + 1));
  for (std::size_t i = 1; i < argv.size() && argv[i]; ++i) {
    line += ' ';
    line += argv[i];
  }
  return line;
}

int number(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 100000) fail(std::string(option) + " wants a positive number");
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 7;
  int pairs = 200;
  double limit = 0;
  int at = 1;
  for (; at + 1 < argc && std::string_view(argv[at]).starts_with("--"); at += 2) {
    const std::string_view option = argv[at];
    if (option == "--blocks") {
      blocks = number(argv[at + 1], "--blocks");
    } else if (option == "--pairs") {
      pairs = number(argv[at + 1], "--pairs");
    } else if (option == "--limit") {
      limit = std::strtod(argv[at + 1], nullptr);
    } else {
      fail("unknown option " + std::string(option));
    }
  }
  std::vector<char*> program;
  std::vector<char*> yardstick;
  std::vector<char*>* filling = &program;
  for (; at < argc; ++at) {
    if (filling == &program && std::string_view(argv[at]) == "--") {
      filling = &yardstick;
      continue;
    }
    filling->push_back(argv[at]);
  }
  if (program.empty() || yardstick.empty()) {
    fail("usage: startup_pairs [--blocks N] [--pairs N] [--limit X] PROGRAM [ARGS...] -- YARDSTICK [ARGS...]");
  }
  program.push_back(nullptr);
  yardstick.push_back(nullptr);

  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // Both binaries in the page cache and the loader's caches warm.
  for (int i = 0; i < 20; ++i) {
    runOnce(program, &streams);
    runOnce(yardstick, &streams);
  }

  const std::string name = commandLine(program);
  std::vector<double> ratios;
  std::vector<double> programTimes;
  std::vector<double> yardstickTimes;
  for (int block = 1; block <= blocks; ++block) {
    std::vector<double> a;
    std::vector<double> b;
    double aWall = 0;
    double bWall = 0;
    for (int pair = 0; pair < pairs; ++pair) {
      runTime first{};
      runTime second{};
      if (pair % 2 == 0) {
        first = runOnce(program, &streams);
        second = runOnce(yardstick, &streams);
      } else {
        second = runOnce(yardstick, &streams);
        first = runOnce(program, &streams);
      }
      a.push_back(first.cpu);
      b.push_back(second.cpu);
      aWall += first.wall;
      bWall += second.wall;
    }
    const double ratio = median(a) / median(b);
    ratios.push_back(ratio);
    programTimes.push_back(median(a));
    yardstickTimes.push_back(median(b));
    std::printf("block %d: %s %.0f us, minimal %.0f us, ratio %.3f (on the clock %.0f and %.0f us)\n", block,
                name.c_str(), median(a), median(b), ratio, aWall / pairs, bWall / pairs);
  }
  const double result = median(ratios);
  std::printf("%s: %.0f us, minimal: %.0f us (median processor time of a run, %d blocks of %d pairs)\n",
              name.c_str(), median(programTimes), median(yardstickTimes), blocks, pairs);
  std::printf("ratio: %.3f (blocks from %.3f to %.3f)", result, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  if (limit > 0) std::printf(", limit %.2f", limit);
  std::printf("\n");
  if (limit > 0 && result > limit) {
    std::fprintf(stderr, "the ratio is above %.2f\n", limit);
    return 1;
  }
  return 0;
}

#include "base/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "base/message.h"

namespace base {

namespace {

constexpr std::string_view kSignalNumber = "signal {}";

// Only the calling thread of the run takes holds; helper threads only ask
// whether one is taken.
std::atomic<int> holdDepth = 0;
int heldSignal = 0;

sigset_t setOf(const std::vector<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

bool ignored(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

}  // namespace

const std::vector<int>& HeldSignals() {
  static const std::vector<int> signals = [] {
    std::vector<int> out{SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                         SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) out.push_back(s);
    return out;
  }();
  return signals;
}

Result<> StartDetached(std::function<void()> task) {
  // A new thread starts with its creator's mask, so it is made while these
  // signals are blocked here, and the mask is given back at once.
  const sigset_t set = setOf(HeldSignals());
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  std::optional<Error> failed;
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    failed = Error::FromErrno("start thread", e.code().value());
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed) return *failed;
  return {};
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

Result<> FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as every lower one is open.
    const int opened = open("/dev/null", O_RDONLY);
    if (opened < 0) return Error::FromErrno("open", "/dev/null", errno);
    if (opened != fd) {
      close(opened);
      return Error::FromErrno("open", "/dev/null", EBADF);
    }
  }
  return {};
}

SignalHold::SignalHold() {
  if (holdDepth++ > 0) return;
  outermost_ = true;
  // A blocked signal is kept pending even when it is ignored, and would be
  // taken at the end: an ignored one is not blocked, so the kernel goes on
  // dropping it.
  std::vector<int> hold;
  for (int s : HeldSignals()) {
    if (!ignored(s)) hold.push_back(s);
  }
  const sigset_t set = setOf(hold);
  pthread_sigmask(SIG_BLOCK, &set, &before_);
  blocked_ = set;
}

SignalHold::~SignalHold() {
  --holdDepth;
  if (!outermost_) return;
  // Only the signals this hold blocked: one blocked before it stays the
  // caller's business.
  sigset_t take;
  sigemptyset(&take);
  for (int s : HeldSignals()) {
    if (sigismember(&blocked_, s) == 1 && sigismember(&before_, s) == 0) sigaddset(&take, s);
  }
  const timespec now{0, 0};
  for (int s; (s = sigtimedwait(&take, nullptr, &now)) > 0;) {
    if (heldSignal == 0) heldSignal = s;
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool InWriteSequence() { return holdDepth.load() > 0; }

int TakeHeldSignal() {
  const int s = heldSignal;
  heldSignal = 0;
  return s;
}

std::string SignalName(int signal) {
  // Real-time signals have numbers only.
  const char* name = signal < SIGRTMIN ? sigabbrev_np(signal) : nullptr;
  if (!name) return Messagef(kSignalNumber, signal);
  return std::string("SIG") + name;
}

}  // namespace base

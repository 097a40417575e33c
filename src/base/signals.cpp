#include "base/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "base/message.h"

namespace base {

namespace {

constexpr std::string_view kSignalNumber = "signal {}";

// Only the calling thread of the run takes holds; these need no lock.
int holdDepth = 0;
int heldSignal = 0;

sigset_t heldSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Result<> StartDetached(std::function<void()> task) {
  // A new thread starts with its creator's mask, so it is made while these
  // signals are blocked here, and the mask is given back at once.
  const sigset_t set = heldSet();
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
  const sigset_t set = heldSet();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

SignalHold::~SignalHold() {
  --holdDepth;
  if (!outermost_) return;
  // Only the signals this hold blocked: one blocked before it stays the
  // caller's business.
  sigset_t take;
  sigemptyset(&take);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&before_, s) == 0) sigaddset(&take, s);
  }
  const timespec now{0, 0};
  for (int s; (s = sigtimedwait(&take, nullptr, &now)) > 0;) {
    if (heldSignal == 0) heldSignal = s;
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int TakeHeldSignal() {
  const int s = heldSignal;
  heldSignal = 0;
  return s;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return Messagef(kSignalNumber, signal);
  }
}

}  // namespace base

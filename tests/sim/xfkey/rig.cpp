#include "sim/xfkey/rig.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim {

XfkeyPadTransport::XfkeyPadTransport(XfkeyPad& pad, std::string nodePath, std::function<base::Result<>()> validate)
    : pad_(pad), nodePath_(std::move(nodePath)), validate_(std::move(validate)) {}

base::Result<std::size_t> XfkeyPadTransport::Read(std::span<std::uint8_t> buffer) {
  if (closed_) return base::Error::FromErrno("read", nodePath_, EBADF);
  std::optional<Bytes> report = pad_.in(kXfkeyInEndpoint);
  if (!report) return base::Error::FromErrno("read", nodePath_, EAGAIN);
  std::size_t n = std::min(buffer.size(), report->size());
  std::copy_n(report->begin(), n, buffer.begin());
  return n;
}

base::Result<std::shared_ptr<xfkey::writeQueue>> XfkeyPadTransport::StartWrite(std::span<const std::uint8_t> buffer,
                                                                               xfkey::Deadline deadline) {
  if (closed_) return base::Error::FromErrno("fcntl F_DUPFD_CLOEXEC", nodePath_, EBADF);
  auto queue = std::make_shared<xfkey::writeQueue>();
  if (xfkey::Clock::now() >= deadline) {
    queue->put({0, xfkey::deadlineError()});
    return queue;
  }
  // A report without a number goes to the device without its leading zero.
  Bytes report(buffer.begin() + (buffer.empty() ? 0 : 1), buffer.end());
  if (!pad_.out(kXfkeyOutEndpoint, report)) {
    queue->put({0, base::Error::FromErrno("write", nodePath_, EPIPE)});
    return queue;
  }
  const XfkeyTransfer& transfer = pad_.lastTransfer();
  replyReady_ = xfkey::Clock::now() + transfer.replyDelay;
  queue->put({std::min(transfer.accepted, buffer.size()), std::nullopt});
  return queue;
}

base::Result<> XfkeyPadTransport::Validate() {
  if (closed_) return base::Error::FromErrno("fstat", nodePath_, EBADF);
  return validate_ ? validate_() : base::Result<>{};
}

base::Result<> XfkeyPadTransport::Wait(bool forWrite, xfkey::Deadline deadline) {
  if (xfkey::Clock::now() >= deadline) return xfkey::deadlineError();
  if (forWrite) return {};
  if (!pad_.replyPending() || replyReady_ >= deadline) {
    std::this_thread::sleep_until(deadline);
    return xfkey::deadlineError();
  }
  std::this_thread::sleep_until(replyReady_);
  return {};
}

base::Result<> XfkeyPadTransport::Close() {
  if (closed_) return {};
  closed_ = true;
  return {};
}

XfkeyPad& XfkeyRig::addPad(const std::string& physicalPath, XfkeyPad pad, const XfkeyTreeOptions& options) {
  auto& slot = pads_[physicalPath];
  slot = std::make_unique<XfkeyPad>(std::move(pad));
  tree_.addPad(physicalPath, *slot, options);
  return *slot;
}

base::Result<std::vector<xfkey::Candidate>> XfkeyRig::discover() const {
  return xfkey::discover(tree_.sysfsRoot(), tree_.devRoot());
}

xfkey::Candidate XfkeyRig::candidate(const std::string& physicalPath) const {
  auto list = discover();
  if (list) {
    for (const xfkey::Candidate& c : *list) {
      if (c.PhysicalPath == physicalPath) return c;
    }
  }
  std::fprintf(stderr, "xfkey rig: no pad at %s\n", physicalPath.c_str());
  std::abort();
}

base::Result<> XfkeyRig::validate(const xfkey::Candidate& target) {
  ++validations_;
  if (validateHook) {
    if (std::optional<base::Error> err = validateHook(validations_)) return *err;
  }
  auto fresh = xfkey::revalidateCandidateAt(tree_.sysfsRoot(), tree_.devRoot(), target);
  if (!fresh) return fresh.error();
  return {};
}

base::Result<xfkey::queryTarget> XfkeyRig::open(const xfkey::Candidate& candidate) {
  auto fresh = xfkey::revalidateCandidateAt(tree_.sysfsRoot(), tree_.devRoot(), candidate);
  if (!fresh) return fresh.error();
  const std::string& path = fresh->VendorNode.Path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno("open", path, errno);
  auto found = pads_.find(fresh->PhysicalPath);
  if (found == pads_.end()) return base::Error::FromErrno("open", path, ENODEV);

  auto transport = std::make_shared<XfkeyPadTransport>(*found->second, path,
                                                       [this, target = *fresh] { return validate(target); });
  ++opens_;
  auto closer = [this, transport]() -> base::Result<> {
    if (transport->closed()) return transport->Close();
    ++closes_;
    base::Result<> closed = transport->Close();
    if (closeHook && closed) {
      if (std::optional<base::Error> failed = closeHook(closes_)) return *failed;
    }
    return closed;
  };
  if (auto ok = transport->Validate(); !ok) {
    (void)closer();
    return ok.error();
  }
  return xfkey::queryTarget{transport, closer};
}

XfkeyRig::installation XfkeyRig::install() {
  return installation{
      sim::slotOverride<xfkey::discoverFn>(xfkey::discoverDevices,
                                             [this](const std::string&, const std::string&) { return discover(); }),
      sim::slotOverride<xfkey::openQueryTargetFn>(xfkey::openQueryTarget,
                                                    [this](const xfkey::Candidate& c) { return open(c); }),
  };
}

}  // namespace sim

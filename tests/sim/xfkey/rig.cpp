#include "sim/xfkey/rig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

bool isNode(const std::string& path) { return path.starts_with("/dev/hidraw"); }

}  // namespace

XfkeyRig::XfkeyRig() {
  FakeUsbSystem& sys = tree_.system();
  sys.beforeCall = [this](Op op, const std::string& path) {
    if (op == Op::ReadDir && path == tree_.sysfsRoot()) {
      ++validations_;
      if (validateHook) validateHook(validations_);
    }
    if (op == Op::Open && isNode(path)) ++opens_;
  };
  sys.failing = [this](Op op, const std::string& path) -> std::optional<int> {
    if (op != Op::Close || !isNode(path)) return std::nullopt;
    ++closes_;
    if (!closeHook) return std::nullopt;
    std::optional<base::Error> failed = closeHook(closes_);
    if (!failed) return std::nullopt;
    return failed->SysCode() != 0 ? failed->SysCode() : EIO;
  };
}

XfkeyPad& XfkeyRig::addPad(const std::string& physicalPath, XfkeyPad pad) {
  auto& slot = pads_[physicalPath];
  slot = std::make_unique<XfkeyPad>(std::move(pad));
  tree_.addPad(physicalPath, *slot);
  return *slot;
}

base::Result<std::vector<xfkey::Candidate>> XfkeyRig::discover() {
  return xfkey::discover(system(), tree_.sysfsRoot(), tree_.devRoot());
}

xfkey::Candidate XfkeyRig::candidate(const std::string& physicalPath) {
  auto list = discover();
  if (list) {
    for (const xfkey::Candidate& c : *list) {
      if (c.PhysicalPath == physicalPath) return c;
    }
  }
  std::fprintf(stderr, "xfkey rig: no pad at %s\n", physicalPath.c_str());
  std::abort();
}

base::Result<std::unique_ptr<xfkey::hidrawTransport>> XfkeyRig::open(const xfkey::Candidate& candidate) {
  return xfkey::openTarget(system(), tree_.roots(), candidate);
}

}  // namespace sim

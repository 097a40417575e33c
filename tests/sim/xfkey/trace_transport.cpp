#include "sim/xfkey/trace_transport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "usb/traced_ops.h"
#include "xfkey/discovery.h"

namespace sim {

namespace {

base::Error divergence() { return base::Error("request not in the trace", EIO); }

}  // namespace

base::Result<std::size_t> XfkeyTraceTransport::Read(std::span<std::uint8_t> buffer) {
  const base::TraceEvent* event =
      trace_.nextReport(base::TraceKind::reportIn, node_, usb::ReportInRequest(buffer.size(), 0));
  if (!event) return divergence();
  if (event->FailureCode) return base::Error(event->FailureText, *event->FailureCode);
  const std::size_t size = std::min(buffer.size(), event->Received.size());
  std::copy_n(event->Received.begin(), size, buffer.begin());
  return size;
}

base::Result<std::shared_ptr<xfkey::writeQueue>> XfkeyTraceTransport::StartWrite(std::span<const std::uint8_t> buffer,
                                                                                 xfkey::Deadline) {
  auto queue = std::make_shared<xfkey::writeQueue>();
  const base::TraceEvent* event =
      trace_.nextReport(base::TraceKind::reportOut, node_, base::Bytes(buffer.begin(), buffer.end()));
  if (!event) {
    queue->put({0, divergence()});
  } else if (event->FailureCode) {
    queue->put({0, base::Error(event->FailureText, *event->FailureCode)});
  } else {
    std::size_t at = 0;
    queue->put({static_cast<std::size_t>(base::ReadLE(event->Received, at, 4).value_or(0)), std::nullopt});
  }
  return queue;
}

XfkeyTraceReplay::XfkeyTraceReplay(TraceDevice& trace) : trace_(trace) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessapad-trace-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  if (!root_.empty()) trace_.materialize(root_);
}

XfkeyTraceReplay::~XfkeyTraceReplay() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

XfkeyTraceReplay::installation XfkeyTraceReplay::install() {
  auto discovery = [this](const std::string& sysfsRoot, const std::string& devRoot) {
    return xfkey::discover(root_ + sysfsRoot, root_ + devRoot);
  };
  auto opening = [this](const xfkey::Candidate& candidate) -> base::Result<xfkey::queryTarget> {
    // The node as the recorded run named it, outside the written-out tree.
    std::string node = candidate.VendorNode.Path.substr(root_.size());
    auto transport = std::make_shared<XfkeyTraceTransport>(trace_, node);
    return xfkey::queryTarget{transport, [this, node]() -> base::Result<> {
                                trace_.passNodeChecks(node);
                                return {};
                              }};
  };
  return installation{slotOverride<xfkey::discoverFn>(xfkey::discoverDevices, discovery),
                      slotOverride<xfkey::openQueryTargetFn>(xfkey::openQueryTarget, opening)};
}

}  // namespace sim

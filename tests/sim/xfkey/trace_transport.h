// An XFKEY pad as a trace remembers it: discovery reads the recorded sysfs
// tree written out below a temporary directory, and each exchange answers
// with the trace's next report on the pad's node.
//
//   sim::TraceDevice trace("tests/traces/xfkey.trace");
//   sim::XfkeyTraceReplay replay(trace);
//   auto installed = replay.install();   // discoverDevices and openQueryTarget
#pragma once

#include <memory>
#include <string>

#include "sim/trace/trace_device.h"
#include "sim/xfkey/slot_override.h"
#include "xfkey/query.h"
#include "xfkey/transport.h"

namespace sim {

class XfkeyTraceTransport : public xfkey::queryTransport {
 public:
  XfkeyTraceTransport(TraceDevice& trace, std::string node) : trace_(trace), node_(std::move(node)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::shared_ptr<xfkey::writeQueue>> StartWrite(std::span<const std::uint8_t> buffer,
                                                              xfkey::Deadline deadline) override;
  base::Result<> Validate() override { return {}; }
  base::Result<> Wait(bool, xfkey::Deadline) override { return {}; }

 private:
  TraceDevice& trace_;
  std::string node_;
};

class XfkeyTraceReplay {
 public:
  explicit XfkeyTraceReplay(TraceDevice& trace);
  ~XfkeyTraceReplay();
  XfkeyTraceReplay(const XfkeyTraceReplay&) = delete;
  XfkeyTraceReplay& operator=(const XfkeyTraceReplay&) = delete;

  struct installation {
    slotOverride<xfkey::discoverFn> discovery;
    slotOverride<xfkey::openQueryTargetFn> opening;
  };
  [[nodiscard]] installation install();

 private:
  TraceDevice& trace_;
  std::string root_;
};

}  // namespace sim

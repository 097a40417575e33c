#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "sim/faults/faults.h"
#include "sim/xfkey/node_kernel.h"
#include "sim/xfkey/rig.h"
#include "xfkey/hidraw.h"
#include "xfkey/query.h"
#include "xfkey/traced_calls.h"

namespace {

std::vector<base::TraceEvent> eventsOf(const std::string& trace) {
  std::vector<base::TraceEvent> events;
  std::size_t at = trace.find('\n') + 1;  // past the header
  while (at < trace.size()) {
    const std::size_t end = trace.find('\n', at);
    auto event = base::ParseTraceLine(std::string_view(trace).substr(at, end - at));
    EXPECT_TRUE(event.has_value()) << trace.substr(at, end - at);
    if (event) events.push_back(*event);
    at = end + 1;
  }
  return events;
}

// An identity query over the real transport and its node checks: the trace
// names the node in every line, the write task's duplicate included, shows
// the bytes each hidraw ioctl gave back, and carries the request and reply
// exactly as they crossed the node.
TEST(XfkeyTrace, AQueryShowsTheNodeChecksTheRequestAndTheReply) {
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad = rig.addPad("1-2", sim::XfkeyPad(), sim::kernelNodeOptions());
  sim::FaultLog log;
  sim::XfkeyNodeKernel kernel(rig.tree(), log);
  const std::string node = rig.tree().nodePath("1-2");
  kernel.addNode(node, pad);

  std::mutex mu;
  std::string written;
  base::Tracer tracer(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        written += line;
      },
      "test");
  xfkey::systemRoots roots = kernel.roots();
  roots.calls = xfkey::tracedHidrawCalls(roots.calls, tracer);
  {
    auto opened = xfkey::openTargetAt(rig.candidate("1-2"), roots);
    ASSERT_TRUE(opened) << opened.error().Text();
    auto reply = xfkey::query(**opened, 0x01);
    ASSERT_FALSE(reply.err) << reply.err->Text();
    ASSERT_TRUE((*opened)->Close());
    kernel.settle();
    // The write task's close of its duplicate is traced once the call has
    // returned, which may be after the kernel saw the descriptor go.
    auto closes = [&] {
      std::lock_guard lock(mu);
      std::size_t n = 0;
      for (std::size_t at = 0; (at = written.find(" node-close ", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (closes() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string trace = [&] {
      std::lock_guard lock(mu);
      return written;
    }();

    std::vector<base::TraceEvent> events = eventsOf(trace);
    std::vector<std::string> kinds;
    for (const base::TraceEvent& e : events) {
      kinds.emplace_back(base::TraceKindName(e.Kind));
      if (e.Kind != base::TraceKind::linkStat && e.Kind != base::TraceKind::sysfsLink) {
        EXPECT_EQ(e.Subject, node) << kinds.back();
      }
    }
    auto find = [&events](base::TraceKind kind) -> const base::TraceEvent* {
      for (const base::TraceEvent& e : events) {
        if (e.Kind == kind) return &e;
      }
      return nullptr;
    };
    const base::TraceEvent* out = find(base::TraceKind::reportOut);
    const base::TraceEvent* in = find(base::TraceKind::reportIn);
    const base::TraceEvent* ioctl = find(base::TraceKind::nodeIoctl);
    ASSERT_TRUE(out && in && ioctl) << trace;
    ASSERT_EQ(out->Sent.size(), 65u);
    EXPECT_EQ(out->Sent[1], 0xAF);
    EXPECT_EQ(out->Sent[2], 0x01);
    EXPECT_EQ(std::vector<std::uint8_t>(in->Received.begin(), in->Received.end()), reply.value);
    // The request code and the argument as it went in; the argument as the
    // kernel left it came back.
    EXPECT_GT(ioctl->Sent.size(), 8u);
    EXPECT_EQ(ioctl->Received.size(), ioctl->Sent.size() - 8);
    EXPECT_EQ(kinds.front(), "node-open");
    EXPECT_EQ(kinds.back(), "node-close");
  }
}

}  // namespace

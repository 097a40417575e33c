#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/trace.h"
#include "sim/xfkey/rig.h"
#include "usb/tracing_system.h"
#include "xfkey/hidraw.h"
#include "xfkey/query.h"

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

bool onTheNode(base::TraceKind kind) {
  switch (kind) {
    case base::TraceKind::nodeOpen:
    case base::TraceKind::nodeStat:
    case base::TraceKind::nodeIoctl:
    case base::TraceKind::nodeLock:
    case base::TraceKind::nodeClose:
    case base::TraceKind::reportOut:
    case base::TraceKind::reportIn:
      return true;
    default:
      return false;
  }
}

// An identity query over the real transport, traced: every call on the node
// names the node, the write task's duplicate included, each hidraw ioctl
// shows the bytes it gave back, and the request and reply are there exactly
// as they crossed the node.
TEST(XfkeyTrace, AQueryShowsTheNodeChecksTheRequestAndTheReply) {
  sim::XfkeyRig rig;
  rig.addPad("1-2");
  const std::string node = rig.tree().nodePath("1-2");
  std::string trace;
  base::Tracer tracer([&trace](std::string_view line) { trace += line; }, "test");
  std::vector<base::TraceEvent> events;
  std::vector<std::uint8_t> replied;
  {
    usb::TracingSystem traced(rig.system(), tracer);
    auto opened = xfkey::openTarget(traced, rig.tree().roots(), rig.candidate("1-2"));
    ASSERT_TRUE(opened) << opened.error().Text();
    auto reply = xfkey::query(**opened, 0x01);
    ASSERT_FALSE(reply.err) << reply.err->Text();
    replied = reply.value;
    ASSERT_TRUE((*opened)->Close());
  }
  // The tracing system is gone, and with it every write task's record.
  events = eventsOf(trace);
  std::vector<std::string> kinds;
  for (const base::TraceEvent& e : events) {
    if (!onTheNode(e.Kind)) continue;
    kinds.emplace_back(base::TraceKindName(e.Kind));
    EXPECT_EQ(e.Subject, node) << kinds.back();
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
  EXPECT_EQ(std::vector<std::uint8_t>(in->Received.begin(), in->Received.end()), replied);
  // The request code and the argument as it went in; the argument as the
  // kernel left it came back.
  EXPECT_GT(ioctl->Sent.size(), 8u);
  EXPECT_EQ(ioctl->Received.size(), ioctl->Sent.size() - 8);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "node-open");
  EXPECT_EQ(kinds.back(), "node-close");
  // The write task's duplicate is closed before the reply is read.
  const auto wrote = std::find(kinds.begin(), kinds.end(), "report-out");
  ASSERT_NE(wrote, kinds.end());
  EXPECT_EQ(*(wrote + 1), "node-close");
  EXPECT_EQ(*(wrote + 2), "report-in");
}

}  // namespace

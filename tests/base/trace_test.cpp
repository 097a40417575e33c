#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/trace.h"

namespace {

using base::TraceEvent;
using base::TraceKind;

TraceEvent event(TraceKind kind, std::string subject, base::Bytes sent, base::Bytes received) {
  TraceEvent e;
  e.Kind = kind;
  e.Subject = std::move(subject);
  e.Sent = std::move(sent);
  e.Received = std::move(received);
  return e;
}

// Every line reads back as the event it was written from: subjects with the
// characters that would split or garble a field, empty byte strings, and a
// failure with its errno and text.
TEST(Trace, LinesReadBackAsTheirEvents) {
  TraceEvent failed = event(TraceKind::reportIn, "/dev/hidraw3", {0x41, 0, 0, 0}, {});
  failed.FailureCode = 110;
  failed.FailureText = "read report: i/o timeout";
  const TraceEvent cases[] = {
      event(TraceKind::sysfsRead, "/sys/bus/usb/devices/1-2/idVendor", {0, 0x10, 0, 0}, {'1', '1', '8', '9', '\n'}),
      event(TraceKind::nodeClose, "/dev/bus/usb/001/007", {}, {}),
      event(TraceKind::command, "", {'k', 'e', 'y', 0}, {}),
      event(TraceKind::httpsRequest, "https://example.invalid/a b%20c\x01\xc3\xa9", {}, {1, 2}),
      failed,
  };
  for (const TraceEvent& e : cases) {
    const std::string line = base::FormatTraceLine(std::chrono::microseconds(3'000'042), e);
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("3.000042 "));
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 4);
    EXPECT_TRUE(base::IsTraceLine(line));
    auto back = base::ParseTraceLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->Kind, e.Kind);
    EXPECT_EQ(back->Subject, e.Subject);
    EXPECT_EQ(back->Sent, e.Sent);
    EXPECT_EQ(back->Received, e.Received);
    EXPECT_EQ(back->FailureCode, e.FailureCode);
    EXPECT_EQ(back->FailureText, e.FailureText);
  }
  EXPECT_EQ(base::FormatTraceLine(std::chrono::microseconds(5), cases[1]), "0.000005 node-close /dev/bus/usb/001/007 - =-\n");
}

TEST(Trace, OnlyTheTracersLinesCountAsTrace) {
  for (const char* line : {"1\xef\xb8\x8f\xe2\x83\xa3 Tessapad", "Error: no compatible device found.", "1.5 output",
                           "", "12.00004 x", ".000001 x", "tessapad-trace 1 tessapad 0.1.0"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(base::IsTraceLine(line));
  }
  for (const char* line : {"0.000001 kind - - =-", "bogus", "0.000001 nosuchkind - - =-", "0.000001 stat - zz =-",
                           "0.000001 stat - - ?", "0.000001 stat - - !x:00", "0.000001 stat %g - =-"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(base::ParseTraceLine(line));
  }
  EXPECT_EQ(base::ParseTraceHeader(base::TraceHeader("0.1.0 (git abc)")), "0.1.0 (git abc)\n");
  EXPECT_EQ(base::ParseTraceHeader("tessapad-trace 2 tessapad 0.1.0"), std::nullopt);
}

// A serial number never leaves the machine, whether sysfs shows it as an
// attribute or inside a HID device's uevent; other reads stay as they are.
TEST(Trace, SerialNumbersAreWithheld) {
  auto bytes = [](std::string_view text) { return base::Bytes(text.begin(), text.end()); };
  std::string written;
  base::Tracer tracer([&written](std::string_view line) { written += line; }, "v");
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-2/serial", {}, bytes("A1B2C3D4\n")));
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-2/1-2:1.0/0003:8089:000C.0001/uevent", {},
                      bytes("DRIVER=hid-generic\nHID_UNIQ=A1B2C3D4\nHID_PHYS=usb-0000:00:14.0-2/input0\n")));
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-2/product", {}, bytes("SayoDevice\n")));
  EXPECT_EQ(written.find(base::HexEncode(bytes("A1B2C3D4"))), std::string::npos) << written;
  const base::Bytes withheld = bytes(std::string(base::kTracePlaceholder));
  EXPECT_NE(written.find(base::HexEncode(withheld) + "0a"), std::string::npos);
  EXPECT_NE(written.find(base::HexEncode(bytes("HID_UNIQ=" + std::string(base::kTracePlaceholder) + "\nHID_PHYS="))),
            std::string::npos);
  EXPECT_NE(written.find(base::HexEncode(bytes("SayoDevice\n"))), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/hex.h"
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
// characters that would split or garble a field, empty byte strings, texts
// with spaces, quotes and bytes that are no characters, and a failure with
// its errno and text.
TEST(Trace, LinesReadBackAsTheirEvents) {
  TraceEvent failed = event(TraceKind::reportIn, "/dev/hidraw3", {0x41, 0, 0, 0}, {});
  failed.FailureCode = 110;
  failed.FailureText = "read report: i/o timeout";
  TraceEvent noText = failed;
  noText.FailureText = "";
  auto text = [](std::string_view t) { return base::Bytes(t.begin(), t.end()); };
  const TraceEvent cases[] = {
      event(TraceKind::sysfsRead, "/sys/bus/usb/devices/1-2/idVendor", {0, 0x10, 0, 0}, text("1189\n")),
      event(TraceKind::sysfsRead, "/sys/bus/usb/devices/1-2/descriptors", {0, 0x10, 0, 0}, {0x12, 0x01, 0x00, 0x02}),
      event(TraceKind::nodeClose, "/dev/bus/usb/001/007", {}, {}),
      event(TraceKind::command, "", text(std::string("apply\0my layout \"2\".txt\0", 24)), {}),
      event(TraceKind::output, "", text("\x1b[36m[1] Pad\x1b[0m \\n\t\r\xff\xe2\x80\xae end\n"), {}),
      event(TraceKind::sysfsLink, "\"quoted\" - path", {}, text("/sys/devices/pci0000:00/usb1/1-2")),
      event(TraceKind::candidate, "-", {}, text("kept")),
      event(TraceKind::httpsRequest, "https://example.invalid/a b%20c\x01\xc3\xa9", {}, {1, 2}),
      failed,
      noText,
  };
  for (const TraceEvent& e : cases) {
    const std::string line = base::FormatTraceLine(std::chrono::microseconds(3'000'042), e);
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("3.000042 "));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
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
  // Texts as a person reads them; bytes on the wire and binary files in
  // hexadecimal.
  auto line = [](const TraceEvent& e) { return base::FormatTraceLine(std::chrono::microseconds(5), e); };
  EXPECT_EQ(line(cases[0]), "0.000005 sysfs-read /sys/bus/usb/devices/1-2/idVendor 00100000 =\"1189\\n\"\n");
  EXPECT_EQ(line(cases[1]), "0.000005 sysfs-read /sys/bus/usb/devices/1-2/descriptors 00100000 =12010002\n");
  EXPECT_EQ(line(cases[2]), "0.000005 node-close /dev/bus/usb/001/007 - =-\n");
  EXPECT_EQ(line(cases[3]), "0.000005 command - \"apply\\0my layout \\\"2\\\".txt\\0\" =-\n");
  EXPECT_EQ(line(cases[4]), "0.000005 output - \"\\x1b[36m[1] Pad\\x1b[0m \\\\n\\t\\r\\xff\\xe2\\x80\\xae end\\n\" =-\n");
  EXPECT_EQ(line(cases[5]), "0.000005 sysfs-link %22quoted%22%20-%20path - =\"/sys/devices/pci0000:00/usb1/1-2\"\n");
  EXPECT_EQ(line(failed), "0.000005 report-in /dev/hidraw3 41000000 !110:\"read report: i/o timeout\"\n");
  EXPECT_EQ(line(event(TraceKind::reportOut, "/dev/hidraw3", text("AB"), {0x40, 0, 0, 0})),
            "0.000005 report-out /dev/hidraw3 4142 =40000000\n");
}

// A trace of the first format, all in hexadecimal, still reads.
TEST(Trace, LinesOfTheFirstFormatStillRead) {
  EXPECT_EQ(base::ParseTraceHeader("tessapad-trace 1 tessapad 0.1.0 (git abc)"), "0.1.0 (git abc)");
  auto sysfs = base::ParseTraceLine("0.000412 sysfs-read /sys/bus/usb/devices/1-2/idVendor 00100000 =313138390a");
  ASSERT_TRUE(sysfs) << sysfs.error().Text();
  EXPECT_EQ(sysfs->Received, (base::Bytes{'1', '1', '8', '9', '\n'}));
  auto failure = base::ParseTraceLine("0.003100 report-in /dev/hidraw3 41000000e8030000 !110:692f6f2074696d656f7574");
  ASSERT_TRUE(failure) << failure.error().Text();
  EXPECT_EQ(failure->FailureText, "i/o timeout");
  EXPECT_EQ(failure->FailureCode, 110);
}

TEST(Trace, OnlyTheTracersLinesCountAsTrace) {
  for (const char* line : {"1\xef\xb8\x8f\xe2\x83\xa3 Tessapad", "Error: no compatible device found.", "1.5 output",
                           "", "12.00004 x", ".000001 x", "tessapad-trace 1 tessapad 0.1.0"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(base::IsTraceLine(line));
  }
  for (const char* line : {"0.000001 kind - - =-", "bogus", "0.000001 nosuchkind - - =-", "0.000001 stat - zz =-",
                           "0.000001 stat - - ?", "0.000001 stat - - !x:00", "0.000001 stat %g - =-",
                           "0.000001 output - \"open =-", "0.000001 output - \"a\" b =-", "0.000001 output - \"\\q\" =-",
                           "0.000001 output - \"\\x4\" =-", "0.000001 sysfs-link - - =\"a\" b",
                           "0.000001 stat - - !5:\"text", "0.000001 stat  - - =-", "0.000001 stat - - =- x"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(base::ParseTraceLine(line));
  }
  EXPECT_EQ(base::ParseTraceHeader(base::TraceHeader("0.1.0 (git abc)")), "0.1.0 (git abc)\n");
  EXPECT_EQ(base::ParseTraceHeader("tessapad-trace 3 tessapad 0.1.0"), std::nullopt);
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
  EXPECT_EQ(written.find("A1B2C3D4"), std::string::npos) << written;
  const std::string withheld(base::kTracePlaceholder);
  EXPECT_NE(written.find("=\"" + withheld + "\\n\""), std::string::npos) << written;
  EXPECT_NE(written.find("HID_UNIQ=" + withheld + "\\nHID_PHYS="), std::string::npos) << written;
  EXPECT_NE(written.find("=\"SayoDevice\\n\""), std::string::npos) << written;
}

// A trace carries nothing of the machine beyond the pads: of a USB device
// whose vendor no family serves, the ids in its device descriptor and no
// more; the devices of the served vendors stay whole, supported or not.
TEST(Trace, DevicesOfOtherVendorsKeepOnlyTheirIds) {
  base::Bytes mouse(18 + 34, 0x5a);
  mouse[0] = 18;
  mouse[1] = 1;
  mouse[8] = 0x6d;  // 046d:c52b
  mouse[9] = 0x04;
  mouse[10] = 0x2b;
  mouse[11] = 0xc5;
  base::Bytes pad = mouse;
  pad[8] = 0x89;  // 1189:c52b, a vendor some family serves
  pad[9] = 0x11;
  std::string written;
  base::Tracer tracer([&written](std::string_view line) { written += line; }, "v", {0x1189, 0x8089});
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-3/descriptors", {}, mouse));
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-2/descriptors", {}, pad));
  tracer.Record(event(TraceKind::sysfsRead, "/sys/devices/usb1/1-4/descriptors", {}, {0x09, 0x02}));
  EXPECT_NE(written.find(" =1201000000000000" "6d042bc5" "000000000000\n"), std::string::npos) << written;
  EXPECT_NE(written.find(" =" + base::HexEncode(pad) + "\n"), std::string::npos) << written;
  EXPECT_NE(written.find(" =0902\n"), std::string::npos) << written;
  // Without a list of vendors nothing is taken for foreign.
  EXPECT_EQ(base::Redacted(event(TraceKind::sysfsRead, "/x/descriptors", {}, mouse)).Received, mouse);
}

}  // namespace

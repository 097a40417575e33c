/*
 * Builds the doctor command's report from two sources: the numbered pad list and a scan of the USB
 * bus. Both are merged by USB path into one ordered set of subjects, each examined by a driver,
 * and handed to doctor::Diagnose. The report then goes out as coloured lines or one JSON document,
 * and decides whether the run fails. A failed list or scan is carried along as data instead of
 * ending the run, so the rest can still be reported.
 */
#include "cli/doctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/message.h"
#include "cli/dispatch.h"
#include "cli/human.h"
#include "cli/json.h"
#include "cli/outcome.h"
#include "doctor/diagnose.h"

namespace cli {

namespace {

constexpr std::string_view kPadHeading = "[{}] {}";
// Ids are zero-padded to four hex digits: 0x45e prints as 045e.
constexpr std::string_view kDeviceHeading = "USB device {:04x}:{:04x}";
constexpr std::string_view kSystemHeading = "System";
constexpr std::string_view kFindingLine = "  {:<8} {}";
constexpr std::string_view kEveryPadUsable = "Every supported pad can be used.";
constexpr std::string_view kPadUsable = "Pad {} can be used.";
constexpr std::string_view kCannotUse = "pad {} (USB path {}) cannot be used here";
// A pad that no list numbers, since its family's discovery passes it over.
constexpr std::string_view kCannotUseUnlisted = "the pad at USB path {} cannot be used here";
constexpr std::string_view kNotAPad = "the device at USB path {} is not a pad that tessapad supports";
// A listed pad whose family gave no verdict of its own.
constexpr std::string_view kNodeUnknown = "its family does not say which node it opens";

std::string_view styleOf(doctor::Level level) {
  switch (level) {
    case doctor::Level::ok:
      return "";
    case doctor::Level::warning:
      return kStyleYellow;
    case doctor::Level::problem:
      return kStyleRed;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "";
}

// What the family that listed a pad, or else the first family that knows
// the device's ids, makes of it.
doctor::Subject examine(const pad::VendorDevice& device, const pad::Registry& drivers, const deviceEntry* listed) {
  // Number 0 marks a device that no list numbers; render and failure both test for it.
  doctor::Subject s{device, 0, "", {}, false};
  // Fills the subject only when the driver claims the device; on a verdict of other it leaves s
  // untouched.
  auto take = [&](pad::Driver& driver) {
    pad::Examination e = driver.Examine(device);
    if (e.verdict == pad::Examination::Verdict::other) return false;
    s.Exam = std::move(e);
    s.Family = driver.Identity().Family;
    s.UpdatesFirmware = driver.Firmware() != nullptr;
    return true;
  };
  if (listed != nullptr) {
    s.Number = listed->Device.Number;
    // Only the driver that listed the pad is asked. If it disowns the device, the listing still
    // wins: the subject stays a pad, with a node problem that says so.
    if (!take(*listed->Driver)) {
      s.Family = listed->Driver->Identity().Family;
      s.UpdatesFirmware = listed->Driver->Firmware() != nullptr;
      s.Exam.verdict = pad::Examination::Verdict::pad;
      s.Exam.NodeProblem = kNodeUnknown;
    }
    if (s.Exam.Product.empty()) s.Exam.Product = listed->Device.Product;
    return s;
  }
  // Registry order decides between families. If none claims the device, the subject keeps its
  // empty family and default verdict.
  for (const auto& driver : drivers) {
    if (take(*driver)) break;
  }
  return s;
}

// Every USB device of the registry's vendors and every listed pad, in path
// order, each with its family's verdict.
doctor::Inputs gather(const pad::Registry& drivers, const pad::VendorScan& scan,
                      const base::Result<std::vector<deviceEntry>>& list) {
  doctor::Inputs in;
  const std::set<std::uint16_t> vendors = pad::VendorsOf(drivers);
  in.Vendors.assign(vendors.begin(), vendors.end());
  // Kept, not returned, so that scanned devices are still examined; failure returns it later if
  // the report is not usable.
  if (!list) in.ListFailed = list.error();
  std::vector<pad::VendorDevice> devices;
  if (scan) {
    base::Result<std::vector<pad::VendorDevice>> seen = scan(vendors);
    if (seen) {
      for (pad::VendorDevice& d : *seen) {
        // The vendor set is applied again to what the scan returned, so a device of another vendor
        // never reaches the report.
        if (vendors.contains(d.VID)) devices.push_back(std::move(d));
      }
    } else {
      in.ScanFailed = seen.error();
    }
  }
  const std::vector<deviceEntry> none;
  // A failed list counts as an empty one, which leaves every scanned device unnumbered.
  const std::vector<deviceEntry>& entries = list ? *list : none;
  for (const deviceEntry& entry : entries) {
    const bool seen = std::ranges::any_of(
        devices, [&](const pad::VendorDevice& d) { return d.PhysicalPath == entry.Device.PhysicalPath; });
    // A listed pad that the scan missed is added from its entry, so an absent or failed scan hides
    // no listed pad.
    if (!seen) devices.push_back({entry.Device.PhysicalPath, entry.Device.VID, entry.Device.PID});
  }
  std::ranges::stable_sort(devices, [](const pad::VendorDevice& a, const pad::VendorDevice& b) {
    return comparePhysicalPath(a.PhysicalPath, b.PhysicalPath) < 0;
  });
  for (const pad::VendorDevice& device : devices) {
    auto at = std::ranges::find_if(
        entries, [&](const deviceEntry& e) { return e.Device.PhysicalPath == device.PhysicalPath; });
    // A null entry tells examine that the device is unlisted, so every family gets its turn.
    in.Devices.push_back(examine(device, drivers, at == entries.end() ? nullptr : &*at));
  }
  return in;
}

// The one device --device names, by its path; a number counts the pads.
base::Result<std::string> chosenPath(const publicCommand& cmd, const doctor::Inputs& in,
                                     const base::Result<std::vector<deviceEntry>>& list) {
  // A path is looked up among all gathered devices first, so it can also name one that is not a
  // listed pad. A number, or a path not found there, needs the list.
  if (!cmd.devicePath.empty()) {
    const bool there = std::ranges::any_of(
        in.Devices, [&](const doctor::Subject& s) { return s.Device.PhysicalPath == cmd.devicePath; });
    if (there) return cmd.devicePath;
  }
  if (!list) return list.error();
  base::Result<const deviceEntry*> chosen = selectWriteDevice(*list, cmd);
  if (!chosen) return chosen.error();
  return (*chosen)->Device.PhysicalPath;
}

void render(const human& out, const doctor::Report& report, bool chosen) {
  auto findings = [&](const std::vector<doctor::Finding>& list) {
    for (const doctor::Finding& f : list) {
      out.line(styleOf(f.Status), fmt::format(kFindingLine, doctor::LevelWord(f.Status), f.Text));
    }
  };
  for (const doctor::DeviceReport& d : report.Devices) {
    const doctor::Subject& s = d.Of;
    if (s.Number > 0) {
      out.heading(base::Messagef(kPadHeading, s.Number, s.Exam.Product));
    } else if (s.Exam.verdict == pad::Examination::Verdict::pad) {
      out.heading(s.Exam.Product);
    } else {
      out.heading(base::Messagef(kDeviceHeading, s.Device.VID, s.Device.PID));
    }
    out.field("USB path", s.Device.PhysicalPath);
    findings(d.Findings);
    out.write("\n");
  }
  out.heading(kSystemHeading);
  findings(report.System);
  // No closing line here: the error from failure says why.
  if (!report.Usable) return;
  if (chosen && report.Devices.size() == 1) {
    out.line(kStyleGreen, base::Messagef(kPadUsable, report.Devices.front().Of.Number));
  } else {
    out.line(kStyleGreen, kEveryPadUsable);
  }
}

// Why the run fails: every pad that cannot be used, or that there is none.
std::optional<base::Error> failure(const doctor::Report& report, const doctor::Inputs& in) {
  // The causes are tried in order: a failed list, then the unusable pads, then a chosen device
  // that is no pad, then no device at all.
  if (report.Usable) return std::nullopt;
  if (in.ListFailed) return *in.ListFailed;
  std::vector<base::Error> pads;
  for (const doctor::DeviceReport& d : report.Devices) {
    if (d.Of.Exam.verdict != pad::Examination::Verdict::pad) continue;
    if (d.Usable) continue;
    // Number 2 at path 1-4 gives "pad 2 (USB path 1-4) cannot be used here".
    pads.push_back(d.Of.Number > 0 ? base::Errorf(kCannotUse, d.Of.Number, d.Of.Device.PhysicalPath)
                                   : base::Errorf(kCannotUseUnlisted, d.Of.Device.PhysicalPath));
  }
  // Joined into one error, so that every unusable pad is named, not just the first.
  if (!pads.empty()) return base::Error::Join(std::move(pads));
  if (!in.Only.empty()) return base::Errorf(kNotAPad, in.Only);
  return base::Error(std::string(kNoCompatibleDevice));
}

}  // namespace

base::Result<> runDoctor(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers,
                         const pad::VendorScan& scan, doctor::Host& host) {
  const base::Result<std::vector<deviceEntry>> list = gatherDevices(drivers);
  doctor::Inputs in = gather(drivers, scan, list);
  if (cmd.deviceGiven()) {
    base::Result<std::string> path = chosenPath(cmd, in, list);
    if (!path) {
      if (!cmd.json) return path.error();
      // A failed choice still yields a document, so a JSON reader always has something to parse.
      const std::string document = errorDocument(path.error());
      return documented(streams, document, path.error());
    }
    // Must be set before Diagnose and failure, which both take the inputs.
    in.Only = *path;
  }
  const doctor::Report report = doctor::Diagnose(host, in);
  // Worked out before any output, because the JSON document includes it.
  std::optional<base::Error> err = failure(report, in);
  if (cmd.json) {
    const std::string document = doctorDocument(report, err);
    return documented(streams, document, std::move(err));
  }
  const human out = newHuman(streams.out);
  render(out, report, cmd.deviceGiven());
  // A write failure also fails the run, even when every pad is usable; the diagnosis error comes
  // first.
  if (std::optional<base::Error> joined = base::Error::Join(std::move(err), out.err())) return *joined;
  return {};
}

}  // namespace cli

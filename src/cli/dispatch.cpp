/*
 * Carries one parsed command from device discovery to its result, as text or as a single JSON
 * document. A layout is read and parsed first; then the pads of the registered drivers are
 * gathered, sorted and numbered, one is selected if the command needs it, and its limits are
 * checked before a changing flow starts. The text path and the JSON path keep this same order,
 * while doctor leaves before any of it. List entries point to drivers owned by the registry, and a
 * selection points into the list, so both must outlive the flow that uses them.
 */
#include "cli/dispatch.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "base/message.h"
#include "cli/check.h"
#include "cli/commands.h"
#include "cli/doctor.h"
#include "cli/json.h"
#include "cli/entry.h"
#include "cli/layout.h"
#include "cli/outcome.h"

namespace cli {

namespace {

constexpr std::string_view kNoFirmware = "no firmware updates for the device at USB path {}";
constexpr std::string_view kNoSuchDevice = "device {} not found ({} compatible device(s) connected)";
constexpr std::string_view kNoDeviceAtPath = "no compatible device at USB path {} ({} compatible device(s) connected)";
// Ends in a colon because selectWriteDevice appends one kDeviceListed line per pad, each of which
// brings its own line break.
constexpr std::string_view kSeveralDevices = "multiple compatible devices connected; specify --device <N>:";
constexpr std::string_view kDeviceListed = "\n  --device {}  {} (USB path {})";
constexpr std::string_view kUnsupported =
    "Also found {:04x}:{:04x} at USB path {}, which tessapad does not support; run \"tessapad --verbose\" and "
    "include its output when reporting it.";
constexpr std::string_view kReadLayout = "read layout file";
// A run made without the machine that doctor looks at.
constexpr std::string_view kNoHost = "doctor has no machine to look at";
// Whose node an error concerns, for the access hint.
constexpr std::string_view kSubject = "the device node of pad {} (USB path {})";

// Output nowhere: with --json the flows still run whole, but only the
// document reaches standard output.
class discardWriter : public Writer {
 public:
  // Reports the full length and no error, so a flow writing here sees a complete write and does
  // not stop early.
  WriteResult Write(std::string_view bytes) override { return {bytes.size(), std::nullopt}; }
};

base::Error aboutDevice(base::Error err, const pad::Device& device) {
  return base::Error::WithSubject(std::move(err), base::Messagef(kSubject, device.Number, device.PhysicalPath));
}

// Lets a success through untouched; a failure gains the pad's number and path and keeps its own
// content.
base::Result<> aboutDevice(base::Result<> ran, const pad::Device& device) {
  if (ran) return ran;
  return aboutDevice(std::move(ran.error()), device);
}

base::Result<> failedDocument(const Streams& streams, base::Error err) {
  // Built before err is moved away in the next statement; the two cannot be merged, as argument
  // evaluation order is not fixed.
  const std::string document = errorDocument(err);
  return documented(streams, document, std::move(err));
}

// Splits at '-' and '.' and drops empty fields: "1-2.4" gives "1", "2", "4". The fields are views
// into path, so its text must outlive them.
std::vector<std::string_view> pathFields(std::string_view path) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end of the path closes the last field as a
  // separator would.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '-' || path[i] == '.') {
      if (i > start) fields.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

bool isDecimal(std::string_view field) {
  // The test for empty is needed because all_of is true over no characters.
  return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two decimal texts by value without overflowing: leading zeros
// dropped, then length, then digits.
int compareDecimal(std::string_view a, std::string_view b) {
  // The last digit always stays, so "000" becomes "0" and equals "0" instead of turning empty.
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // With leading zeros gone, the longer number is the larger: "10" beats "9" here, where a
  // comparison of digits would say the opposite.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A layout's text, from standard input for "-"; never more than one byte
// beyond the most a layout holds, so that an endless file ends at once. Its
// errors say that the layout could not be read, so that a refused open is
// not taken for a pad's node that the udev rules would open.
base::Result<std::string> readLayout(const std::string& name, int in) {
  const bool standardInput = name == "-";
  // Standard input belongs to the caller and is left open on every path below; only a descriptor
  // opened here is closed here.
  const int fd = standardInput ? in : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(kReadLayout, name, errno);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  // Each read asks for no more than is left up to the limit plus one. Were the limit 5000, full
  // reads would fetch 4096 and then 905 bytes and stop at 5001. That extra byte keeps a text that
  // is too long distinct from one that just fits.
  while (text.size() <= kMaxLayoutBytes &&
         (got = ::read(fd, buffer, std::min(sizeof buffer, kMaxLayoutBytes + 1 - text.size()))) != 0) {
    // An interrupted read delivered nothing, so the same request is simply made again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int code = errno;
      if (!standardInput) ::close(fd);
      return base::Error::FromErrno(kReadLayout, name, code);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!standardInput) ::close(fd);
  return text;
}

// The whole layout of an apply, read and parsed before any device is
// looked for; a refused line is a refused command line.
base::Result<std::vector<layoutLine>> readParsedLayout(const publicCommand& cmd, const Streams& streams) {
  base::Result<std::string> text = readLayout(cmd.layoutFile, streams.in);
  // A file that could not be read keeps its own error; the refused status below is for text that
  // was read but did not parse.
  if (!text) return text.error();
  base::Result<std::vector<layoutLine>> lines = parseLayout(*text, cmd.layoutFile == "-" ? "-" : cmd.layoutFile);
  if (!lines) return CLIError(lines.error(), kStatusRefused);
  return lines;
}

}  // namespace

// Writes the document whether or not the command failed. A failed write is joined to err, so
// neither hides the other, and success means that both are absent.
base::Result<> documented(const Streams& streams, const std::string& document, std::optional<base::Error> err) {
  humanWriter plain(streams.out);
  WriteResult written = plain.write(document);
  if (std::optional<base::Error> joined = base::Error::Join(std::move(err), written.err)) return *joined;
  return {};
}

// Orders paths field by field: numbers by value, so "1-2" comes before "1-10", and a number before
// a text. The result is 0 only for identical paths, which keeps the numbering of pads at different
// paths independent of discovery order.
int comparePhysicalPath(std::string_view a, std::string_view b) {
  std::vector<std::string_view> fa = pathFields(a);
  std::vector<std::string_view> fb = pathFields(b);
  for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
    bool da = isDecimal(fa[i]);
    bool db = isDecimal(fb[i]);
    if (da && db) {
      if (int c = compareDecimal(fa[i], fb[i])) return c;
    } else if (da != db) {
      return da ? -1 : 1;
    }
    // Reached by two texts, and by two numbers of equal value in different spelling: "01" sorts
    // before "1".
    if (int c = compareBytes(fa[i], fb[i])) return c;
  }
  // All shared fields are equal here, so the shorter path goes first: "1-2" before "1-2.1".
  if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
  // Separates paths that differ only in their separators: "1-2" comes before "1.2", as '-' is the
  // smaller byte.
  return compareBytes(a, b);
}

base::Result<std::vector<deviceEntry>> gatherDevices(const pad::Registry& drivers) {
  std::vector<deviceEntry> list;
  for (const auto& driver : drivers) {
    auto found = driver->Discover();
    // One family's failure ends the whole search, so callers never work with a list that silently
    // lacks pads.
    if (!found) return found.error();
    for (pad::Device& device : *found) list.push_back({std::move(device), driver.get()});
  }
  // Being stable, the sort leaves entries with equal paths in the order of the registry.
  std::stable_sort(list.begin(), list.end(), [](const deviceEntry& a, const deviceEntry& b) {
    return comparePhysicalPath(a.Device.PhysicalPath, b.Device.PhysicalPath) < 0;
  });
  // Numbered after sorting, from 1, so pad N sits at index N - 1; selectWriteDevice counts on
  // that.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Device.Number = static_cast<int>(i + 1);
  return list;
}

// The path must match character for character, although sorting compares numbers by value: "1-02"
// does not find "1-2". The pointer returned is into list and dies with it.
base::Result<const deviceEntry*> selectDeviceAtPath(const std::vector<deviceEntry>& list, std::string_view path) {
  for (const deviceEntry& entry : list) {
    if (entry.Device.PhysicalPath == path) return &entry;
  }
  return base::Errorf(kNoDeviceAtPath, path, list.size());
}

// A path wins over a number, a number over the default, and the default works only with a single
// pad. A device of 0 or less counts as not given. Callers handle an empty list beforehand;
// otherwise it would end in the message about several devices.
base::Result<const deviceEntry*> selectWriteDevice(const std::vector<deviceEntry>& list, const publicCommand& cmd) {
  if (!cmd.devicePath.empty()) return selectDeviceAtPath(list, cmd.devicePath);
  if (cmd.device > 0) {
    // The number is known to be positive here, so the cast cannot wrap. With two pads, 3 is
    // refused and 2 selects index 1.
    if (static_cast<std::size_t>(cmd.device) > list.size()) return base::Errorf(kNoSuchDevice, cmd.device, list.size());
    return &list[static_cast<std::size_t>(cmd.device - 1)];
  }
  if (list.size() == 1) return &list.front();
  std::string message(kSeveralDevices);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // i + 1 equals the number gatherDevices assigned, so a listed option can be typed back as
    // shown.
    message += base::Messagef(kDeviceListed, i + 1, escapeHuman(list[i].Device.Product), list[i].Device.PhysicalPath);
  }
  return base::Error(std::move(message));
}

std::vector<pad::VendorDevice> unsupportedDevices(const std::vector<deviceEntry>& list,
                                                  const pad::Registry& drivers, const pad::VendorScan& scan) {
  if (!scan) return {};
  const std::set<std::uint16_t> vendors = pad::VendorsOf(drivers);
  base::Result<std::vector<pad::VendorDevice>> seen = scan(vendors);
  // A failed scan counts as nothing found: these devices are extra information, and the command's
  // own result must not depend on them.
  if (!seen) return {};
  std::vector<pad::VendorDevice> out;
  for (pad::VendorDevice& device : *seen) {
    // Matched by USB path, not by product id, so a second device of the same model that no driver
    // listed still shows up.
    const bool taken = std::ranges::any_of(
        list, [&](const deviceEntry& entry) { return entry.Device.PhysicalPath == device.PhysicalPath; });
    if (!taken && vendors.contains(device.VID)) out.push_back(std::move(device));
  }
  std::ranges::stable_sort(out, [](const pad::VendorDevice& a, const pad::VendorDevice& b) {
    return comparePhysicalPath(a.PhysicalPath, b.PhysicalPath) < 0;
  });
  return out;
}

namespace {

void listUnsupported(const human& out, const std::vector<pad::VendorDevice>& unsupported) {
  for (const pad::VendorDevice& device : unsupported) {
    out.line("", base::Messagef(kUnsupported, device.VID, device.PID, device.PhysicalPath));
  }
}

// No pad to work on: the devices of the served vendors that no family took
// are then what the user most needs to hear of.
base::Error noDevice(const human& out, const std::vector<pad::VendorDevice>& unsupported) {
  listUnsupported(out, unsupported);
  base::Error none{std::string(kNoCompatibleDevice)};
  // Passes a copy of none, since the line below may still return it; a failure to print the list
  // is joined to it.
  if (std::optional<base::Error> joined = base::Error::Join(none, out.err())) return *joined;
  return none;
}

}  // namespace

// A pad that fails does not stop the loop: its error is kept with the pad's name on it, the
// remaining cards still print, and all failures are joined at the end.
base::Result<> runReadAll(const std::vector<deviceEntry>& list, const human& out,
                          const std::vector<pad::VendorDevice>& unsupported) {
  std::vector<base::Error> failures;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.write("\n");
    base::Result<> result = runCard(out, *list[i].Driver, list[i].Device);
    if (!result) failures.push_back(aboutDevice(result.error(), list[i].Device));
  }
  if (!unsupported.empty()) out.write("\n");
  listUnsupported(out, unsupported);
  // Taken once after the last line, so a broken output is not repeated for each pad.
  if (out.err()) failures.push_back(*out.err());
  if (std::optional<base::Error> joined = base::Error::Join(std::move(failures))) return *joined;
  return {};
}

namespace {

// The inspection as one document: every pad's card, then the devices no
// family took; the error is every pad's failure, as without --json.
base::Result<> readAllDocument(const Streams& streams, const std::vector<deviceEntry>& list,
                               const std::vector<pad::VendorDevice>& unsupported) {
  inspectionDocument devices;
  std::vector<base::Error> failures;
  for (const deviceEntry& entry : list) {
    base::Partial<std::optional<pad::Card>> probed = entry.Driver->Probe(entry.Device, std::nullopt);
    // Must come before the next statement, which moves the error out. A probe can deliver a card
    // and an error together, and the document is given both.
    devices.add(entry.Device, entry.Driver->Identity().Family, probed.value, probed.err);
    if (probed.err) failures.push_back(aboutDevice(std::move(*probed.err), entry.Device));
  }
  std::optional<base::Error> err = base::Error::Join(std::move(failures));
  // finish consumes devices, so nothing can be added afterwards; err is read here and moved only
  // in the line below.
  const std::string document = std::move(devices).finish(unsupported, err);
  return documented(streams, document, std::move(err));
}

// A changing command on the selected pad as one document; the flow's own
// lines are discarded.
base::Result<> changeDocument(const publicCommand& cmd, const Streams& streams, const deviceEntry& entry,
                              const std::vector<layoutLine>& layout, base::StateFiles* files) {
  // Declared before quiet, which keeps a pointer to it, so that it is destroyed later.
  discardWriter nowhere;
  const human quiet = humanFor(&nowhere, false, [](const std::string&) { return std::string(); });
  pad::Driver& driver = *entry.Driver;
  changeRecord record;
  const bool applying = cmd.command == commandWord::apply;
  const pad::Limits limits = driver.LimitsOf(entry.Device);
  // The limits are checked before any flow runs. A refusal skips all three branches below, so the
  // pad is not written, and ends up in the document as the error.
  base::Result<> ran = applying ? checkLayout(cmd.layoutFile, layout, limits) : checkCapabilities(cmd, limits);
  if (ran && applying) {
    ran = endHeldSignal(runApply(cmd.layoutFile, layout, cmd.dryRun, quiet, driver, entry.Device, &record), quiet);
  } else if (ran && cmd.command != commandWord::firmware) {
    ran = endHeldSignal(runWrite(cmd, quiet, driver, entry.Device, &record), quiet);
  } else if (ran) {
    // A null pointer means that the driver offers no updates, which becomes an ordinary error
    // about this pad.
    pad::Firmware* firmware = driver.Firmware();
    ran = firmware ? endHeldSignal(runFirmware(cmd, quiet, driver, *firmware, entry.Device, &record, files), quiet)
                   : base::Result<>(base::Errorf(kNoFirmware, entry.Device.PhysicalPath));
  }
  std::optional<base::Error> err;
  if (!ran) err = aboutDevice(std::move(ran.error()), entry.Device);
  // The document is made after failures too; if the command was refused before its flow began,
  // record is still as constructed. The cli:: picks the builder of the enclosing namespace, not
  // this function of the same name.
  const std::string document =
      cli::changeDocument(entry.Device, driver.Identity().Family, commandName(cmd.command), record, err);
  return documented(streams, document, std::move(err));
}

// An exported pad as one document: its card's fields, every readable layer
// included.
base::Result<> exportDocument(const Streams& streams, const deviceEntry& entry) {
  base::Partial<std::optional<pad::Card>> probed = entry.Driver->Probe(entry.Device, std::nullopt);
  std::optional<base::Error> err;
  // Moves only the error; the card in probed.value stays usable for the document, so whatever was
  // read is still exported beside the error.
  if (probed.err) err = aboutDevice(std::move(*probed.err), entry.Device);
  const std::string document = cardDocument(entry.Device, entry.Driver->Identity().Family, probed.value, err);
  return documented(streams, document, std::move(err));
}

base::Result<> runDocument(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers,
                           const pad::VendorScan& scan, base::StateFiles* files) {
  std::vector<layoutLine> layout;
  // Done before discovery, so a bad layout is reported even with no pad connected.
  if (cmd.command == commandWord::apply) {
    auto lines = readParsedLayout(cmd, streams);
    if (!lines) return failedDocument(streams, lines.error());
    layout = std::move(*lines);
  }
  auto list = gatherDevices(drivers);
  if (!list) return failedDocument(streams, list.error());
  if (list->empty()) {
    // As without --json, the devices that no family took are named then too.
    base::Error none{std::string(kNoCompatibleDevice)};
    const std::vector<pad::VendorDevice> others = unsupportedDevices(*list, drivers, scan);
    // A read-only command keeps the shape of an inspection, just without pads; other commands get
    // an error document. Both read none before it is moved below.
    const std::string document =
        cmd.isReadOnly() ? inspectionDocument().finish(others, none) : errorDocument(none, others);
    return documented(streams, document, std::move(none));
  }
  if (cmd.isReadOnly()) return readAllDocument(streams, *list, unsupportedDevices(*list, drivers, scan));
  auto chosen = selectWriteDevice(*list, cmd);
  if (!chosen) return failedDocument(streams, chosen.error());
  // Must be handled before changeDocument, which would treat any command other than apply and
  // firmware as a write.
  if (cmd.command == commandWord::exportLayout) return exportDocument(streams, **chosen);
  return changeDocument(cmd, streams, **chosen, layout, files);
}

}  // namespace

base::Result<> run(const publicCommand& cmd, const Streams& streams, const pad::Registry& drivers,
                   const pad::VendorScan& scan, base::StateFiles* files, doctor::Host* host) {
  // Comes before the JSON branch and before discovery, so doctor receives the whole command, its
  // json flag included, and still runs when gathering devices would fail.
  if (cmd.command == commandWord::doctor) {
    if (host == nullptr) return base::Error(std::string(kNoHost));
    return runDoctor(cmd, streams, drivers, scan, *host);
  }
  if (cmd.json) return runDocument(cmd, streams, drivers, scan, files);
  human out = newHuman(streams.out);
  std::vector<layoutLine> layout;
  if (cmd.command == commandWord::apply) {
    auto lines = readParsedLayout(cmd, streams);
    if (!lines) return lines.error();
    layout = std::move(*lines);
  }
  auto list = gatherDevices(drivers);
  if (!list) return list.error();
  if (list->empty()) {
    // An exported layout is the whole of standard output, even when empty.
    const human notes = cmd.command == commandWord::exportLayout ? newHuman(streams.err) : out;
    return noDevice(notes, unsupportedDevices(*list, drivers, scan));
  }

  if (cmd.isReadOnly()) return runReadAll(*list, out, unsupportedDevices(*list, drivers, scan));

  auto chosen = selectWriteDevice(*list, cmd);
  if (!chosen) return chosen.error();
  // Refers into list, which stays alive until run returns; list must not be changed from here on.
  const deviceEntry& entry = **chosen;
  pad::Driver& driver = *entry.Driver;
  if (cmd.command == commandWord::exportLayout) return runExport(out, driver, entry.Device);
  if (cmd.command == commandWord::apply) {
    // Asked before runApply, so a layout beyond this pad's limits is refused as a whole and not
    // after some of its lines.
    if (auto refused = checkLayout(cmd.layoutFile, layout, driver.LimitsOf(entry.Device)); !refused) return refused;
    return endHeldSignal(aboutDevice(runApply(cmd.layoutFile, layout, cmd.dryRun, out, driver, entry.Device), entry.Device), out);
  }
  if (auto refused = checkCapabilities(cmd, driver.LimitsOf(entry.Device)); !refused) return refused;
  if (cmd.command != commandWord::firmware) {
    return endHeldSignal(aboutDevice(runWrite(cmd, out, driver, entry.Device), entry.Device), out);
  }
  pad::Firmware* firmware = driver.Firmware();
  if (!firmware) return base::Errorf(kNoFirmware, entry.Device.PhysicalPath);
  // The text output needs no record, hence the null, but files is still passed on, because the
  // flow saves the pad's layout there before an update.
  return endHeldSignal(aboutDevice(runFirmware(cmd, out, driver, *firmware, entry.Device, nullptr, files), entry.Device),
                       out);
}

}  // namespace cli

#include "cli/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "base/error_chain.h"
#include "base/message.h"
#include "base/trace.h"
#include "cli/command.h"
#include "cli/dispatch.h"
#include "cli/help.h"
#include "cli/human.h"
#include "cli/json.h"
#include "cli/outcome.h"
#include "cli/version.h"
#include "drivers/registry.h"
#include "usb/real_system.h"
#include "usb/tracing_system.h"

namespace cli {

namespace {

constexpr std::string_view kVerboseOption = "--verbose";
constexpr std::string_view kStateWithheld = "(state directory)";
constexpr std::string_view kHint = "Run \"tessapad --help\" for commands.\n";
constexpr std::string_view kVersionLine = "tessapad {}\n";
// After a pad's node refused to open: what is missing and what installs it.
constexpr std::string_view kAccessHint =
    "Your user lacks read and write access to {}; the udev rules 70-tessapad.rules give it "
    "(README, \"Access without root\"); run \"tessapad doctor\" for the details.";
// Whose node it is, when no device is named.
constexpr std::string_view kSomeNode = "the pad's device node";
constexpr int kStatusFailure = 1;

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// An open of a device node that the system refused for lack of permission,
// anywhere in the chain; an error that already names the udev rules (the
// bootloader wait does) needs no second line.
bool deniedNodeOpen(const base::Error& err) {
  if (err.Text().find("udev rule") != std::string::npos) return false;
  return base::FindError(err, [](const base::Error& e) {
           return (e.SysCode() == EACCES || e.SysCode() == EPERM) && e.Text().starts_with("open ");
         }) != nullptr;
}

// Whose nodes refused to open, each once and in the order of the report;
// a refusal that names no device gives the general phrase.
void deniedSubjects(const base::Error& err, std::vector<std::string>& subjects) {
  if (!deniedNodeOpen(err)) return;
  if (err.Subject()) {
    if (std::ranges::find(subjects, *err.Subject()) == subjects.end()) subjects.push_back(*err.Subject());
    return;
  }
  const std::size_t before = subjects.size();
  if (const base::Error* cause = err.Cause()) deniedSubjects(*cause, subjects);
  for (const base::Error& part : err.Joined()) deniedSubjects(part, subjects);
  if (subjects.size() == before && std::ranges::find(subjects, kSomeNode) == subjects.end()) {
    subjects.emplace_back(kSomeNode);
  }
}

// The red error line, any further lines escaped, the access line when a
// node refused to open, then the hint, which is written directly so that it
// arrives even when the formatter has failed. An error is composed text:
// the names and quoted values in it are escaped already. A refused command
// line is one sentence, and keeps its full stop when a suggestion follows it.
void reportError(const base::Error& err, Writer& stream, bool refusedLine) {
  human report = newHuman(&stream);
  std::vector<std::string_view> lines = splitLines(err.Text());
  const bool fullStop = lines.size() == 1 || refusedLine;
  report.line(kStyleRed, composedText{"Error: " + std::string(lines[0]) + (fullStop ? "." : "")});
  for (std::size_t i = 1; i < lines.size(); ++i) report.write(escapeComposed({lines[i]}) + "\n");
  std::vector<std::string> subjects;
  deniedSubjects(err, subjects);
  for (const std::string& subject : subjects) report.line("", base::Messagef(kAccessHint, subject));
  (void)stream.Write(kHint);
}

// Standard output as it is, and each write of it also into the trace. The
// trace goes out with a bug report and holds no path but the pads': the
// state directory, where a firmware update names the layout it saved,
// stands there as kStateWithheld.
class tracedWriter : public Writer {
 public:
  tracedWriter(Writer& inner, base::Tracer& tracer, std::string stateDirectory)
      : inner_(inner), tracer_(tracer), state_(std::move(stateDirectory)) {}
  WriteResult Write(std::string_view bytes) override {
    WriteResult result = inner_.Write(bytes);
    std::string shown(bytes.substr(0, result.value));
    if (!state_.empty()) {
      for (std::size_t at = shown.find(state_); at != std::string::npos; at = shown.find(state_, at)) {
        shown.replace(at, state_.size(), kStateWithheld);
        at += kStateWithheld.size();
      }
    }
    base::TraceEvent event;
    event.Kind = base::TraceKind::output;
    event.Sent.assign(shown.begin(), shown.end());
    tracer_.Record(event);
    return result;
  }
  int Fd() const override { return inner_.Fd(); }

 private:
  Writer& inner_;
  base::Tracer& tracer_;
  std::string state_;
};

// The drivers as a run reaches them: built on first use, since help, the
// version and a refused command line reach no pad, and building every
// family's records would be most of what such a run does.
using registrySource = std::function<const pad::Registry&()>;

base::Result<> runParsed(const std::vector<std::string>& args, const Streams& streams, const registrySource& drivers,
                         const pad::VendorScan& scan, base::StateFiles* files, doctor::Host* host);

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The command line as the trace holds it: where an argument names a file,
// its base name only, since the trace goes out with a bug report and the
// directories above say nothing of the pad. A line the grammar refuses
// names no file it knows; any argument in it that could be a path is cut
// the same way.
std::vector<std::string> tracedArgs(std::vector<std::string> args) {
  base::Result<publicCommand> parsed = parsePublic(args);
  for (std::string& arg : args) {
    const bool file = parsed ? parsed->command == commandWord::apply && arg == parsed->layoutFile && arg != "-"
                             : arg.find('/') != std::string::npos;
    if (file) arg = baseName(arg);
  }
  return args;
}

}  // namespace

base::Error CLIError(base::Error err, int code) { return base::Error::WithExitCode(std::move(err), code); }

int ExitCode(const std::optional<base::Error>& err) {
  if (!err) return 0;
  const base::Error* hit = base::FindError(*err, [](const base::Error& e) { return e.ExitCode().has_value(); });
  return hit ? *hit->ExitCode() : kStatusFailure;
}

namespace {

// --verbose may stand anywhere and changes nothing but standard error, so
// it leaves the command line before the grammar sees it; run gets the rest,
// the streams and the tracer of a verbose run (null without one). The
// tracer shows whole the devices of the vendors the drivers serve.
base::Result<> runTraced(const std::vector<std::string>& givenArgs, const Streams& streams,
                         base::StateFiles* files, const std::function<std::set<std::uint16_t>()>& servedVendors,
                         const std::function<base::Result<>(const std::vector<std::string>& args,
                                                            const Streams& streams, base::Tracer* tracer)>& run) {
  std::vector<std::string> args;
  bool verbose = false;
  for (const std::string& arg : givenArgs) {
    if (arg == kVerboseOption) {
      verbose = true;
    } else {
      args.push_back(arg);
    }
  }
  if (!verbose) return run(args, streams, nullptr);
  Writer* err = streams.err;
  base::Tracer tracer([err](std::string_view line) { (void)err->Write(line); }, VersionText(),
                      servedVendors());
  base::TraceScope traceScope(&tracer);
  base::TraceEvent asked;
  asked.Kind = base::TraceKind::command;
  for (const std::string& arg : tracedArgs(args)) {
    asked.Sent.insert(asked.Sent.end(), arg.begin(), arg.end());
    asked.Sent.push_back(0);
  }
  tracer.Record(asked);
  base::Result<std::string> state = files ? files->Directory() : base::Result<std::string>(base::Error(""));
  tracedWriter out(*streams.out, tracer, state ? *state : std::string());
  Streams traced = streams;
  traced.out = &out;
  return run(args, traced, &tracer);
}

}  // namespace

base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, const pad::Registry& drivers,
                         const pad::VendorScan& scan, base::StateFiles* files, doctor::Host* host) {
  return runTraced(
      args, streams, files, [&] { return pad::VendorsOf(drivers); },
      [&](const std::vector<std::string>& rest, const Streams& through, base::Tracer*) {
        return runParsed(rest, through, [&drivers]() -> const pad::Registry& { return drivers; }, scan, files,
                         host);
      });
}

base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, usb::System& system,
                         const DriversOver& drivers, base::StateFiles* files, doctor::Host* host) {
  return runTraced(args, streams, files, [&] { return pad::VendorsOf(drivers(system)); },
                   [&](const std::vector<std::string>& rest, const Streams& through, base::Tracer* tracer) {
                     std::optional<usb::TracingSystem> traced;
                     if (tracer) traced.emplace(system, *tracer);
                     usb::System& over = traced ? static_cast<usb::System&>(*traced) : system;
                     // Built on first use, and gone before the system they
                     // trace through.
                     std::optional<pad::Registry> built;
                     const registrySource registry = [&]() -> const pad::Registry& {
                       if (!built) built = drivers(over);
                       return *built;
                     };
                     const pad::VendorScan scan = [&over](const std::set<std::uint16_t>& vendors) {
                       return drivers::SystemScan(over)(vendors);
                     };
                     return runParsed(rest, through, registry, scan, files, host);
                   });
}

base::Result<> runPublic(const std::vector<std::string>& args, const Streams& streams, usb::System& system,
                         base::StateFiles* files, doctor::Host* host) {
  return runPublic(
      args, streams, system, [](usb::System& over) { return drivers::Builtin(over); }, files, host);
}

namespace {

base::Result<> runParsed(const std::vector<std::string>& args, const Streams& streams, const registrySource& drivers,
                         const pad::VendorScan& scan, base::StateFiles* files, doctor::Host* host) {
  base::Result<publicCommand> parsed = parsePublic(args);
  Writer& stream = parsed ? *streams.out : *streams.err;
  const int status = parsed ? kStatusFailure : kStatusRefused;

  // Alone and before the header, so that a script reads one line.
  if (parsed && parsed->version) {
    humanWriter plain(streams.out);
    WriteResult written = plain.write(base::Messagef(kVersionLine, VersionText()));
    if (written.err) return *written.err;
    return {};
  }

  // A script reading the document gets nothing else on standard output; a
  // refused line's header goes to standard error as ever. An exported layout
  // is the whole of standard output, so that it can be applied as it stands.
  const bool document = jsonRequested(args);
  const bool bare = parsed && parsed->command == commandWord::exportLayout && !parsed->help;
  if ((!document || !parsed) && !bare) {
    human head = newHuman(&stream);
    head.header();
    if (head.err()) return CLIError(*head.err(), status);
  }

  std::optional<base::Error> failure;
  if (!parsed) {
    failure = parsed.error();
    if (document) {
      humanWriter plain(streams.out);
      (void)plain.write(errorDocument(*failure));
    }
  } else if (parsed->help) {
    std::string_view text = helpText(parsed->command);
    // One plain write; the latching writer only adds the short-write check.
    humanWriter plain(streams.out);
    WriteResult written = plain.write(text);
    if (written.err) return *written.err;
    return {};
  } else {
    base::Result<> ran = run(*parsed, streams, drivers(), scan, files, host);
    if (ran) return {};
    failure = ran.error();
  }

  reportError(*failure, *streams.err, !parsed);
  // A layout's refused lines carry their own status.
  if (base::FindError(*failure, [](const base::Error& e) { return e.ExitCode().has_value(); })) return *failure;
  return CLIError(*failure, status);
}

}  // namespace

base::Result<> RunIO(const std::vector<std::string>& args, int in, Writer& out, Writer& err) {
  Streams streams{in, &out, &err};
  const std::unique_ptr<base::StateFiles> files = base::SystemStateFiles();
  const std::unique_ptr<doctor::Host> host = doctor::SystemHost();
  return runPublic(args, streams, usb::Real(), files.get(), host.get());
}

}  // namespace cli

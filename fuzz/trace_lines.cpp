// The reader of --verbose traces, which takes files sent in with bug
// reports: a line it accepts is written again, by the tracer's own
// formatter, to a line that reads back to the same event; a line it
// refuses is not one the tracer could have written.
#include <chrono>
#include <string>

#include "base/trace.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::text(data, size);
  base::Result<base::TraceEvent> event = base::ParseTraceLine(line);
  if (!event) return 0;
  fuzz::require(base::IsTraceLine(line), "accepted without a time", line);
  const std::string written = base::FormatTraceLine(std::chrono::microseconds(1), *event);
  fuzz::require(written.ends_with('\n') && written.find('\n') == written.size() - 1, "one line", written);
  base::Result<base::TraceEvent> again = base::ParseTraceLine(std::string_view(written).substr(0, written.size() - 1));
  fuzz::require(again.has_value(), "written line refused", written);
  fuzz::require(again->Kind == event->Kind && again->Subject == event->Subject && again->Sent == event->Sent &&
                    again->Received == event->Received && again->FailureCode == event->FailureCode &&
                    again->FailureText == event->FailureText,
                "written line reads back another event", written);
  return 0;
}

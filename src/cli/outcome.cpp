#include "cli/outcome.h"

namespace cli {

namespace {
constexpr std::string_view kUncertain = "Device state uncertain. A submitted write can still complete.";
constexpr std::string_view kStoppedBeforeUpload = "Stopped before settings upload.";
}  // namespace

void failedWriteLines(const human& out, bool writeAttempted) {
  if (writeAttempted) {
    out.line(kStyleRed, kUncertain);
  } else {
    out.line("", kStoppedBeforeUpload);
  }
  out.line(kStyleYellow, kStopNoRetry);
}

}  // namespace cli

#include "cli/outcome.h"

namespace cli {

void failedWriteLines(const human& out, bool writeAttempted) {
  if (writeAttempted) {
    out.line(kStyleRed, kUncertain);
  } else {
    out.line("", kStoppedBeforeUpload);
  }
  out.line(kStyleYellow, kStop);
}

}  // namespace cli

// The lines that end a changing command. Every failed write ends with the
// same two lines, so the user reads the pad's state the same way whatever
// the pad.
#pragma once

#include <string_view>

#include "cli/human.h"

namespace cli {

// The two states of a failed write; the manual page explains them too.
inline constexpr std::string_view kUncertain = "Device state uncertain. A submitted write can still complete.";
inline constexpr std::string_view kStoppedBeforeUpload = "Stopped before settings upload.";
inline constexpr std::string_view kStop = "Stop. No automatic retry or rollback.";

inline constexpr std::string_view kStyleRed = "31";
inline constexpr std::string_view kStyleGreen = "32";
inline constexpr std::string_view kStyleYellow = "33";

// "Device state uncertain…" when a write may have reached the pad, else
// "Stopped before settings upload.", then the no-retry warning.
void failedWriteLines(const human& out, bool writeAttempted);

}  // namespace cli

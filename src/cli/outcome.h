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
// After the saved line of a pad that cannot report the settings written.
inline constexpr std::string_view kSavedUnverified =
    "The pad cannot report its settings, so the change could not be read back.";

// A signal that arrived while a write sequence ran, acted on once it ended:
// the last line, then the error, each filled with the signal's name.
inline constexpr std::string_view kInterruptedLine = "Interrupted by {} once the write sequence had ended.";
inline constexpr std::string_view kInterrupted = "interrupted by {}";

inline constexpr std::string_view kStyleRed = "31";
inline constexpr std::string_view kStyleGreen = "32";
inline constexpr std::string_view kStyleYellow = "33";

// "Device state uncertain…" when a write may have reached the pad, else
// "Stopped before settings upload.", then the no-retry warning.
void failedWriteLines(const human& out, bool writeAttempted);

// The run as it ended, unless a write sequence of it held back a signal:
// then the interrupted last line, and an error after any of the run's own.
base::Result<> endHeldSignal(base::Result<> ran, const human& out);

}  // namespace cli

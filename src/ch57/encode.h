// One binding or LED mode as the exact 64-byte reports a CH57x pad of a
// given variant accepts. Pure: every request is checked completely before
// the first report is built, so a caller gets either the whole sequence or
// an error, never part of one.
#pragma once

#include <vector>

#include "base/error.h"
#include "ch57/profile.h"
#include "ch57/types.h"

namespace ch57 {

inline constexpr int kMaxKeyboardStrokes = 5;


base::Result<Reports> EncodeKeyboard(const Profile& profile, const Control& control,
                                     const std::vector<Stroke>& strokes);
// A slot that does nothing: a K884x data report of action type 0 with no
// payload, as the pad's settings replies carry a slot that holds no
// binding. The 8890 reports have no such form, so its pads refuse it.
base::Result<Reports> EncodeNoAction(const Profile& profile, const Control& control);
base::Result<Reports> EncodeMedia(const Profile& profile, const Control& control, MediaUsage usage);
base::Result<Reports> EncodeMouse(const Profile& profile, const Control& control, const MouseEvent& event);
base::Result<Reports> EncodeLED(const Profile& profile, int mode);

// The consumer usages the pads' media slots can hold.
bool IsSupportedMediaUsage(int usage);

}  // namespace ch57

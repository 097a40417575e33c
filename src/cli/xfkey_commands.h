// The XFKEY One Key Max side of every command: refuse what a single-key pad
// cannot do, query the selected pad and prove it is the one selected, print
// its card, turn the command into a change of its settings image, show the
// change, have it applied with full confirmation and end with one line that
// tells what state the pad is in.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/actions.h"
#include "base/error.h"
#include "base/text.h"
#include "cli/access.h"
#include "cli/command.h"
#include "cli/human.h"
#include "xfkey/candidate.h"
#include "xfkey/records.h"
#include "xfkey/settings.h"

namespace cli {

using xfkey::actionSettingViews;
using xfkey::settingViews;

// The name shown for an XFKEY entry whose Product is empty.
inline constexpr std::string_view kXFKEYProduct = "XFKEY One Key Max (0112)";

// Refuses, before any device access, what a single-key pad cannot carry.
base::Result<> checkXFKEYCapabilities(const publicCommand& cmd);

// Queries the pad, proves its identity and path, prints its card and, for a
// changing command, applies the change.
base::Result<> runXFKEYSelected(const publicCommand& cmd, int n, const human& out,
                                const xfkey::Candidate& candidate, deviceAccess& access);
base::Result<> runObserved(int n, const std::string& expectIdentifier, const std::string& expectVersion,
                           const publicCommand& cmd, const xfkey::QueryReport& report,
                           const xfkey::Candidate& candidate, const human& out, deviceAccess& access);

void showCurrentSettings(int n, const human& out, const publicCommand& cmd, std::span<const std::uint8_t> image,
                         const xfkey::Candidate& candidate);

// Whether the card can decode the stored image and a command may change it.
base::Result<> supportedConfiguration(std::span<const std::uint8_t> image);

// The change set that the command asks of a pad holding this image.
std::unique_ptr<xfkey::configurationChanges> configurationChanges(const publicCommand& cmd,
                                                                  std::span<const std::uint8_t> image);

// The rows of actionSettingViews with the action row described in words.
std::vector<base::changeView> publicActionViews(const base::Bytes& current, const base::Bytes& next);

}  // namespace cli

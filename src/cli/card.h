// The one card renderer, binding formatter and change-row builder of every
// family: a driver says what it read of a pad and what a change would do,
// and these say it on the terminal.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/actions.h"
#include "cli/human.h"
#include "pad/model.h"

namespace cli {

// What a pad in its bootloader needs, on its card and in a firmware check.
inline constexpr std::string_view kBootloaderStatus =
    "Bootloader mode - run \"tessapad firmware update --device {}\" to recover";

// "key, mouse, media, macro, led".
std::string supportsText(const std::set<pad::Command>& commands);

// "ctrl+shift+a", "c,v", "media volumeup (0x00e9)", "mouse left (x=-10, y=0,
// wheel=0)", "none".
std::string formatBinding(const pad::Binding& binding);

// One side of a row of the change list as the list shows it.
std::string shownText(const pad::Shown& shown);
std::vector<base::changeView> changeRows(const std::vector<pad::Row>& rows);
// The same with the colour of each side that holds one.
std::vector<changeLine> changeLines(const std::vector<pad::Row>& rows);

// The heading "[n] product", the USB path, then what the probe read.
void renderCard(const human& out, int n, const pad::Card& card);

}  // namespace cli

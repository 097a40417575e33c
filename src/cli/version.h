#pragma once

#include <string_view>

namespace cli {

// The project version, followed by the git revision when the binary was
// built from a git checkout: "0.1.0 (git 808bf4a1c2d3)". Fixed at build time.
std::string_view VersionText();

}  // namespace cli

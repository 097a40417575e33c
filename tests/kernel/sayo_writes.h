// What a simulated SayoDevice pad was asked to write, in order, one line a
// request: "key N", "light N", "save".
#pragma once

#include <fmt/format.h>

#include <string>

#include "sim/models/sayo_pad.h"

namespace rig {

inline std::string writesTo(const sim::SayoPad& pad) {
  std::string out;
  for (const auto& [request, index] : pad.requests()) {
    if (request == sim::SayoRequest::KeyWrite) out += fmt::format("key {}\n", index);
    if (request == sim::SayoRequest::LightWrite) out += fmt::format("light {}\n", index);
    if (request == sim::SayoRequest::Save) out += "save\n";
  }
  return out;
}

}  // namespace rig

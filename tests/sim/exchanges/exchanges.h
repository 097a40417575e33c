// The requests each family's commands send a simulated pad, beside the
// least its protocol allows: the probe the change list is made from, the
// reports that carry the change, and the read-back that proves it. The
// minimum of each command is worked out here from the protocol's own rules
// (which queries a probe asks, how many reports a change takes, what is
// read back), not from the drivers, so that a request a driver adds shows
// as the difference.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct ExchangeCount {
  std::string Family;   // "XFKEY One Key Max", "SayoDevice, second generation", ...
  std::string Command;  // the command line, or what a layout file holds
  std::size_t Sent = 0;       // the requests the pad took in the run
  std::size_t Minimum = 0;    // the least the protocol allows, read-back included
  std::size_t ReadBack = 0;   // of Sent: the requests after the last that changes the pad
  std::size_t MinimumReadBack = 0;
  std::string Error;          // the run failed: its error and output
};

// Every command of the table, each run once on a new pad.
std::vector<ExchangeCount> CountExchanges();

// A layout that sets every key and knob of a pad on every layer, plus the
// lighting; variant picks one of two sets of values, which differ in every
// line.
std::string SayoFullLayout(int keys, int knobs, int layers, int variant);

}  // namespace sim

// The requests each command of each family sends a simulated pad, beside
// the least the protocol allows (the probe the change list is made from,
// the reports of the change, the read-back that proves it), and how many
// of them are the read-back: the requests after the last one that changes
// the pad. The minima come from the protocol's rules (tests/sim/exchanges).
// Exits 1 when a command sends more than its minimum, or a read-back other
// than the protocol's.
#include <fmt/format.h>

#include <cstdio>

#include "sim/exchanges/exchanges.h"

int main() {
  int status = 0;
  std::fputs(fmt::format("{:<32} {:<48} {:>5} {:>8} {:>10}\n", "family", "command", "sent", "minimum", "read-back")
                 .c_str(),
             stdout);
  for (const sim::ExchangeCount& row : sim::CountExchanges()) {
    std::string verdict;
    if (!row.Error.empty()) {
      verdict = "  failed: " + row.Error;
    } else if (row.Sent != row.Minimum || row.ReadBack != row.MinimumReadBack) {
      verdict = fmt::format("  the protocol needs {}, {} of them read-back", row.Minimum, row.MinimumReadBack);
    }
    if (!verdict.empty()) status = 1;
    std::fputs(fmt::format("{:<32} {:<48} {:>5} {:>8} {:>10}{}\n", row.Family, row.Command, row.Sent, row.Minimum,
                           row.ReadBack, verdict)
                   .c_str(),
               stdout);
  }
  return status;
}

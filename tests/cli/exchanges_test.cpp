// Every write of every family sends the least its protocol allows, plus the
// read-back that proves it: a request a change adds to any command fails
// here, beside the minimum worked out from the protocol's rules.
#include <gtest/gtest.h>

#include "sim/exchanges/exchanges.h"

namespace cli {
namespace {

TEST(Exchanges, EveryCommandSendsTheLeastItsProtocolAllows) {
  const std::vector<sim::ExchangeCount> counts = sim::CountExchanges();
  ASSERT_FALSE(counts.empty());
  for (const sim::ExchangeCount& c : counts) {
    SCOPED_TRACE(c.Family + ": " + c.Command);
    EXPECT_EQ(c.Error, "");
    EXPECT_EQ(c.Sent, c.Minimum);
    EXPECT_EQ(c.ReadBack, c.MinimumReadBack);
  }
}

}  // namespace
}  // namespace cli

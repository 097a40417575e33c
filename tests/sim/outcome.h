// One check for the table tests of the device paths: success when no error
// text is wanted, otherwise a failure with exactly that text.
#pragma once

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "base/error.h"

namespace sim {

inline void expectOutcome(const std::optional<base::Error>& err, std::string_view want) {
  if (want.empty()) {
    EXPECT_FALSE(err.has_value()) << err->Text();
  } else {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Text(), want);
  }
}

}  // namespace sim

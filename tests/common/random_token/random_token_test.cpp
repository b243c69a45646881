/*
 * Checks that common::random_token returns 32 lowercase hex digits each time, and that 100 calls
 * give 100 distinct tokens, since the set keeps only one copy of any repeat.
 */
#include "common/random_token.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(RandomToken, IsThirtyTwoHexDigitsAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = common::random_token();
    EXPECT_EQ(token.size(), 32U);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100U);
}

}  // namespace

/*
 * Checks that a card code is its prefix followed by 32 letters alternating from lower to upper
 * case, and that a thousand codes do not repeat.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "payments/refill_cards.h"

namespace orvane {
namespace {

constexpr std::size_t kLetters = 32;

TEST(RefillCardCode, PrefixThenAlternatingLetters) {
  for (const std::string prefix : {"", "VIP-", "卡"}) {
    const std::string code = make_card_code(prefix);
    // Sizes are in bytes: the Chinese prefix takes three in UTF-8, giving 35.
    ASSERT_EQ(code.size(), prefix.size() + kLetters) << code;
    EXPECT_EQ(code.compare(0, prefix.size(), prefix), 0) << code;
    for (std::size_t i = 0; i < kLetters; ++i) {
      // std::islower is undefined for negative values, which a plain char may hold.
      const unsigned char c = static_cast<unsigned char>(code[prefix.size() + i]);
      // Position i + 1 counts from one: odd positions are lower case.
      if (i % 2 == 0)
        EXPECT_TRUE(std::islower(c)) << code << " at " << i;
      else
        EXPECT_TRUE(std::isupper(c)) << code << " at " << i;
    }
  }
}

TEST(RefillCardCode, ThousandCodesAreDistinct) {
  std::set<std::string> codes;
  for (int i = 0; i < 1000; ++i) codes.insert(make_card_code("x"));
  EXPECT_EQ(codes.size(), 1000u);
}

}  // namespace
}  // namespace orvane

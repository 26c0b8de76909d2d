// Order tags, gateway signatures and yuan amounts.
#include <gtest/gtest.h>

#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "util/digest.h"
#include "util/strings.h"

namespace orvane {
namespace {

// The tag depends on both the order number and the key. The number goes in twice, reversed before
// the key and as it stands after it, so the same order under another key gets a different tag.
TEST(GatewaySign, OrderTagIsTheUpperHexOfReversedNumberKeyAndNumber) {
  const std::string tag = order_tag("1700000000000ABCDEFGHIJK", "key-one");
  EXPECT_EQ(tag, to_upper(md5_hex("KJIHGFEDCBA0000000000071key-one1700000000000ABCDEFGHIJK")));
  EXPECT_NE(tag, order_tag("1700000000000ABCDEFGHIJK", "key-two"));
}

TEST(GatewaySign, Md5SignSortsDropsSignAndEmptyValuesAndAppendsTheSecret) {
  EXPECT_EQ(gateway_md5_sign("pid=7&money=1.5&sign=zz&name=&type=alipay", "SECRET"),
            md5_hex("money=1.5&pid=7&type=alipaySECRET"));
  // The fields are given out of name order on purpose. The skip list names sign and sign_type,
  // while name drops out without being listed because its value is empty.
  GatewayFields fields{{"pid", "7"}, {"money", "1.5"}, {"sign", "zz"}, {"sign_type", "MD5"}, {"name", ""}};
  EXPECT_EQ(canonical_fields(fields, {"sign", "sign_type"}), "money=1.5&pid=7");
}

TEST(GatewaySign, DigestsCompareWithoutCaseAndRefuseOtherLengths) {
  EXPECT_TRUE(digest_equals("ab12", "AB12"));
  EXPECT_FALSE(digest_equals("ab12", "ab13"));
  EXPECT_FALSE(digest_equals("ab12", "ab1"));
  // Two empty digests are equal as text, yet they must not count as a match, or a missing
  // signature would pass against a missing digest.
  EXPECT_FALSE(digest_equals("", ""));
}

TEST(MoneyText, AmountsBothWays) {
  struct Case {
    std::int64_t cents;
    const char* text;
  };
  // Each pair is checked in both directions. 0.29 is the telling one: in double arithmetic 0.29 *
  // 100 is 28.999..., so a plain cut to an integer would give 28 cents instead of 29.
  for (const Case& c : {Case{2850, "28.5"}, Case{3000, "30"}, Case{50, "0.5"}, Case{1, "0.01"}, Case{29, "0.29"}}) {
    EXPECT_EQ(gateway_amount(c.cents), c.text);
    EXPECT_EQ(parse_yuan_cents(c.text), c.cents) << c.text;
  }
  EXPECT_EQ(parse_yuan_cents("1.00"), 100);
  EXPECT_EQ(parse_yuan_cents("10"), 1000);
  // The last entry would still fit in 64 bits as cents, so it is refused by a tighter limit than
  // integer overflow.
  for (const char* bad : {"", "1.005", "-1", "1.", ".5", "1,00", " 1", "1e2", "abc", "99999999999999"})
    EXPECT_FALSE(parse_yuan_cents(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orvane

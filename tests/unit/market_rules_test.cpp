// The pure rules of the market: payout after the fee, sub-site labels and
// card pictures.
#include <gtest/gtest.h>

#include "market/card_market.h"
#include "market/withdrawals.h"
#include "users/sub_site_label.h"

namespace orvane {
namespace {

// The payout is cut, not the fee: 10001 at 5% is 9500.95 and pays 9500, whereas cutting the fee of
// 500.05 to 500 would pay 9501. One unit at 5% leaves 0.95 and so pays nothing.
TEST(MarketRules, PayoutTruncatesTheFeeShareToACent) {
  struct Case {
    std::int64_t money, fee, payout;
  };
  const Case cases[] = {{10001, 5, 9500}, {10000, 5, 9500}, {10019, 5, 9518}, {10000, 0, 10000}, {1, 5, 0}, {500000, 100, 0}};
  for (const auto& c : cases) EXPECT_EQ(payout_after_fee(c.money, c.fee), c.payout) << c.money << " at " << c.fee << "%";
}

// The domain value counts only with a scheme; without one the host is used. Case and port are
// dropped. "www", a name without a dot and an IP address give no label.
TEST(MarketRules, TheLabelComesFromTheDomainHeaderThenTheHost) {
  struct Case {
    const char* domain;
    const char* host;
    const char* label;
  };
  const Case cases[] = {
      {"", "abc.shop.com", "abc"},
      {"", "ABC.Shop.com:8080", "abc"},
      {"http://Sub.example.com", "other.example.com", "sub"},
      {"http://sub.example.com/path", "", "sub"},
      {"no-scheme.example.com", "host.example.com", "host"},
      {"", "www.shop.com", ""},
      {"", "WWW.shop.com", ""},
      {"", "localhost:8080", ""},
      {"", "127.0.0.1:8080", ""},
      {"http://10.0.0.5", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sub_site_label(c.domain, c.host), c.label) << c.domain << " / " << c.host;
}

TEST(MarketRules, LabelsAreDnsLabelsThatAreNotTheMainSites) {
  for (const char* good : {"abc", "a-b", "shop9", "9shop", "x"}) EXPECT_TRUE(valid_sub_site_label(good)) << good;
  for (const char* bad : {"", "-ab", "ab-", "a_b", "a.b", "123", "a b", "ä"}) EXPECT_FALSE(valid_sub_site_label(bad)) << bad;
  // DNS allows 63 bytes in a label, so 64 is the first length refused.
  EXPECT_FALSE(valid_sub_site_label(std::string(64, 'a')));
  EXPECT_TRUE(valid_sub_site_label(std::string(63, 'a')));
  // Reserved names have a check of their own, which ignores case.
  for (const char* reserved : {"www", "WWW", "admin", "api", "Api"}) EXPECT_TRUE(reserved_sub_site_label(reserved)) << reserved;
  EXPECT_FALSE(reserved_sub_site_label("myshop"));
}

// An empty value is accepted, as are escaped names and upper-case extensions. SVG and HTML can
// carry script, so being under /file/ is not enough; a query, a quote or a step up the path is
// refused too.
TEST(MarketRules, CardPicturesAreUploadedImages) {
  for (const char* good : {"", "/file/card.png", "/file/%E5%8D%A1.JPG", "/file/a.webp"})
    EXPECT_TRUE(acceptable_card_picture(good)) << good;
  for (const char* bad : {"/file/page.svg", "/file/page.html", "javascript:alert(1)", "/file/../data.png",
                          "https://evil.example.com/file/x.png", "/file/a.png?x=1", "/file/a\".png", "/other/a.png", "http://host"})
    EXPECT_FALSE(acceptable_card_picture(bad)) << bad;
}

}  // namespace
}  // namespace orvane

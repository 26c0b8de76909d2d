/*
 * Pins down the small text helpers with tables of input and expected output: placeholders, GBK and
 * UTF-8 conversion, money, splitting and number parsing, URL coding, random letters and the clock.
 * The cases hold no shared state and can run in any order. Most of them aim at edges such as empty
 * input, broken escapes, characters without a GBK form and integers at the limits. The last tests
 * deal with random or passing values and so check shape and bounds instead of exact text.
 */
#include <gtest/gtest.h>

#include <set>

#include "util/clock.h"
#include "util/encoding.h"
#include "util/escaping.h"
#include "util/random_text.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Placeholders count from 1 and are filled in one pass, so braces or escapes inside an argument
// stay as they are. A backslash before a brace or another backslash keeps that character, and the
// line break is an escape just as the pair \r\n.
TEST(FormatText, FillsPlaceholdersAndEscapes) {
  struct Case {
    std::string_view pattern;
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"购买{1}", {"会员卡"}, "购买会员卡"},
      {"{2}-{1}-{2}", {"a", "b"}, "b-a-b"},
      {"{1}{3}", {"x"}, "x{3}"},  // beyond the arguments: left as it is
      {"{0}{}{x}{1", {"v"}, "{0}{}{x}{1"},
      {"{10}", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
      {"\\{1\\}", {"v"}, "{1}"},
      {"a\\\\b", {}, "a\\b"},
      {"\\\\{1}", {"v"}, "\\v"},
      {"l1\\r\\nl2\\tx", {}, "l1\r\nl2\tx"},
      {"\\n\\r\\q", {}, "\\n\\r\\q"},  // not escapes on their own
      {"{1}", {"{2}\\t"}, "{2}\\t"},  // argument texts are inserted unchanged
      {"tail\\", {}, "tail\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_text(c.pattern, c.args), c.expected) << c.pattern;
  }
  // "{2}" is filled in front of a ";" without eating it.
  EXPECT_EQ(format_text("SELECT * FROM {1} WHERE id={2};", {"user", "7"}), "SELECT * FROM user WHERE id=7;");
}

TEST(Gbk, LengthCountsChineseAsTwo) {
  EXPECT_EQ(gbk_length(""), 0u);
  EXPECT_EQ(gbk_length("abc"), 3u);
  EXPECT_EQ(gbk_length("端口:"), 5u);
  // Two characters of two bytes, two letters, and the full-width comma, which also takes two: 4 +
  // 2 + 2 = 8.
  EXPECT_EQ(gbk_length("中文ab，"), 8u);
  EXPECT_EQ(gbk_length("😀"), 1u);  // unmappable: one "?"
}

TEST(Gbk, RoundTripAndKnownBytes) {
  const std::string text = "残卡交易 Orvane 禁售类目，￥12.34";
  const std::string gbk = utf8_to_gbk(text);
  EXPECT_EQ(utf8_to_gbk("中"), "\xD6\xD0");
  EXPECT_FALSE(is_valid_utf8(gbk));
  EXPECT_EQ(gbk_to_utf8(gbk), text);
  EXPECT_EQ(utf8_to_gbk("a😀b"), "a?b");
  // The literal is split because "\xFFb" would be read as one longer hex escape. The bad byte
  // becomes one "?" and the letter after it survives.
  EXPECT_EQ(gbk_to_utf8("a\xFF" "b"), "a?b");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain 中文 😀"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));          // truncated
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

// Trailing zeros of the fraction are dropped, so 1230 gives "12.3" and 500 gives "5". For -5 the
// sign has to be kept although the whole part is 0. The smallest 64-bit value is here because it
// cannot be negated in the same type.
TEST(CentsToYuan, Table) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {1234, "12.34"}, {1230, "12.3"}, {500, "5"},  {0, "0"},   {5, "0.05"}, {50, "0.5"},
      {-150, "-1.5"},  {-5, "-0.05"},  {100001, "1000.01"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(cents_to_yuan(cents), text) << cents;
  EXPECT_EQ(cents_to_yuan(to_int64("1234")), "12.34");
}

TEST(TextHelpers, SmallFunctions) {
  // An empty part in the middle is kept, whereas an empty input gives no parts at all.
  EXPECT_EQ(split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split("a--b", "--"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split("", ",").empty());
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(to_lower("AbC中"), "abc中");
  // Inserted text is not searched again, or this would not end. An empty search text changes
  // nothing.
  EXPECT_EQ(replace_all("aaa", "a", "ab"), "ababab");
  EXPECT_EQ(replace_all("x", "", "y"), "x");
  EXPECT_TRUE(starts_with("/api/goods", "/api/"));
  EXPECT_FALSE(ends_with("a.json", ".jso"));

  // Parsing skips leading blanks, stops at the first character that does not fit and gives 0 when
  // there is no number. Values out of range stop at the nearest limit instead of wrapping.
  const std::pair<std::string_view, std::int64_t> ints[] = {
      {"12abc", 12}, {"", 0}, {"-7", -7}, {"+3", 3}, {"abc", 0}, {" 42", 42},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [text, value] : ints) EXPECT_EQ(to_int64(text), value) << text;

  // Broken escapes such as "%zz" and a cut-off "%4" stay as they are. The second parameter decides
  // whether "+" means a space.
  EXPECT_EQ(url_decode("a+b%20c%E4%B8%AD%zz%4"), "a b c中%zz%4");
  EXPECT_EQ(url_decode("a+b", false), "a+b");
  EXPECT_EQ(url_encode("a b/中~"), "a%20b%2F%E4%B8%AD~");
  EXPECT_EQ(url_decode(url_encode("x=1&y=中 文")), "x=1&y=中 文");
}

TEST(RandomLetters, ShapePerMode) {
  // Mode 0 is lower case, 1 upper case, and 2 alternates starting with a lower-case letter.
  for (int mode : {0, 1, 2}) {
    const std::string text = random_letters(24, mode);
    ASSERT_EQ(text.size(), 24u);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool upper = mode == 1 || (mode == 2 && i % 2 == 1);
      if (upper)
        EXPECT_TRUE(text[i] >= 'A' && text[i] <= 'Z') << mode << ":" << text;
      else
        EXPECT_TRUE(text[i] >= 'a' && text[i] <= 'z') << mode << ":" << text;
    }
  }
  EXPECT_EQ(random_letters(0, 2), "");
  // A negative length counts as empty.
  EXPECT_EQ(random_letters(-1, 0), "");
  // Two equal texts of 32 random letters are so unlikely that equality would mean a repeated
  // sequence.
  EXPECT_NE(random_letters(32, 2), random_letters(32, 2));
}

TEST(RandomLetters, UsesWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 40; ++i)
    for (char c : random_letters(32, 0)) seen.insert(c);
  EXPECT_EQ(seen.size(), 26u);  // 1280 draws miss a letter with negligible probability
}

TEST(Clock, RealUnixTime) {
  // Taken before the two texts below. The comparisons depend on this order, since the clock may
  // move on between the calls.
  const std::int64_t now = current_time();
  const std::string seconds = unix_time_text(true);
  const std::string millis = unix_time_text(false);
  EXPECT_EQ(seconds.size(), 10u);
  EXPECT_EQ(millis.size(), 13u);
  EXPECT_GT(now, 1700000000);
  EXPECT_LE(now, to_int64(seconds));
  EXPECT_GE(to_int64(millis) / 1000, to_int64(seconds));
  // A second may begin between the two readings, so a difference of 1 is accepted.
  EXPECT_LE(to_int64(millis) / 1000 - to_int64(seconds), 1);
  EXPECT_GE(current_time(), now);
  const std::string day = today_key();
  ASSERT_EQ(day.size(), 8u);
  EXPECT_TRUE(starts_with(day, "20"));
}

}  // namespace
}  // namespace orvane

/*
 * Feeds small request texts to the JSON scanner, the parameter parsers and the cookie and percent
 * decoders, and compares exact results. The parsers write into a Json object through a ParamSink,
 * whose count carries over from one call to the next.
 */
#include <gtest/gtest.h>

#include "util/escaping.h"
#include "web/request_parsing.h"

namespace orvane {
namespace {

TEST(RequestParsing, JsonShapeCountsBracketsAndKeysOutsideStrings) {
  struct Case {
    std::string_view text;
    int depth;
    std::size_t keys;
  };
  // Brackets and colons inside strings do not count, even after an escaped quote, and surplus
  // closing brackets do not take the depth below zero.
  const Case cases[] = {
      {"", 0, 0},
      {"1", 0, 0},
      {"[[[]]]", 3, 0},
      {R"({"a":{"b":[1,{"c":2}]}})", 4, 3},
      {R"({"a:[{":"]}\"[{:"})", 1, 1},
      {R"(["\\",[[]]])", 3, 0},
      {"]]]{", 1, 0},
  };
  for (const auto& c : cases) {
    const JsonShape shape = scan_json(c.text, 100);
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    EXPECT_EQ(shape.keys, c.keys) << c.text;
  }
  EXPECT_EQ(scan_json(std::string(1000, '['), 5).depth, 6);  // stops once past the limit
}

TEST(RequestParsing, SinkKeepsOrderAndCountsEveryPair) {
  Json params = Json::object();
  params["q"] = "query";
  ParamSink sink(params, 4);
  // Four pairs count: b twice, q and a. The empty piece and the one without a name do not. q keeps
  // its first place but takes the body's value.
  EXPECT_EQ(parse_urlencoded("b=1&q=body&a=%E4%B8%AD+x&&=skipped&b=2", sink), ParamStatus::Ok);
  EXPECT_EQ(params.dump(), R"({"q":"body","b":"2","a":"中 x"})");
  EXPECT_EQ(params.at("a"), "中 x");  // the object's own look-up still sees appended keys
  EXPECT_EQ(parse_urlencoded("c=3", sink), ParamStatus::TooMany);  // the fifth pair

  Json json_params = Json::object();
  ParamSink json_sink(json_params, 3);
  const ParamLimits limits{3, 2};
  EXPECT_EQ(parse_json_params(R"({"a":[1],"b":{"c":true}})", limits, json_sink), ParamStatus::Ok);
  EXPECT_EQ(json_params.dump(), R"({"a":[1],"b":{"c":true}})");
  EXPECT_EQ(parse_json_params("[[[1]]]", limits, json_sink), ParamStatus::TooDeep);
  // Refused despite its single key, because the first document used up the sink.
  EXPECT_EQ(parse_json_params(R"({"d":1})", limits, json_sink), ParamStatus::TooMany);
}

TEST(RequestParsing, CookieAndPercentDecoding) {
  EXPECT_EQ(cookie_value(R"(a=1; SID="x y" ; b=2)", "SID"), "x y");
  EXPECT_EQ(cookie_value("SIDX=1; SID=", "SID"), "");
  EXPECT_EQ(cookie_value("a=1", "SID"), "");
  // Broken escapes stay as they are.
  EXPECT_EQ(url_decode("a+b%2F%zz%4", true), "a b/%zz%4");
  EXPECT_EQ(url_decode("a+b", false), "a+b");
}

}  // namespace
}  // namespace orvane

/*
 * Checks that conversion to a 64-bit integer saturates at the type's limits, drops fractions
 * toward zero and gives 0 when the input holds no leading number. One table sends texts through
 * the text parsers, the JSON reader and a request parameter; a second sends JSON values through
 * two JSON readers and a request. A row has one expected value for all its calls, so a change to
 * one entry point alone makes the tests fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/json_store.h"
#include "util/numbers.h"
#include "util/strings.h"
#include "web/request.h"

namespace orvane {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct TextCase {
  std::string_view text;
  std::int64_t value;
};

// An exponent counts only when digits follow it, so "1e" and "1e+" give 1. The fraction is kept
// until the exponent is applied, so "2.5E3x" gives 2500, not 2000. A digit must come first, after
// blanks and a sign, so ".5" and "e5" give 0.
constexpr TextCase kTextCases[] = {
    {"12abc", 12},
    {"", 0},
    {"abc", 0},
    {"-5", -5},
    {"+3", 3},
    {" \t42", 42},
    {"1.9", 1},
    {"-1.9", -1},
    {"1e17", 100000000000000000},
    {"2.5E3x", 2500},
    {"1e", 1},
    {"1e+", 1},
    {"7e-3", 0},
    {"1e400", kMax},
    {"-1e400", kMin},
    {"1e-400", 0},
    {"9.3e18", kMax},
    {"9223372036854775807", kMax},
    {"9223372036854775808", kMax},
    {"99999999999999999999", kMax},
    {"-9223372036854775808", kMin},
    {"-99999999999999999999", kMin},
    {"e5", 0},
    {".5", 0},
};

// Text reaches the parser through three doors; all must agree.
TEST(Numbers, TextSaturatesThroughEveryEntryPoint) {
  for (const auto& [text, value] : kTextCases) {
    EXPECT_EQ(leading_int64(text), value) << text;
    EXPECT_EQ(to_int64(text), value) << text;
    EXPECT_EQ(json_integer(Json(std::string(text))), value) << text;
    Request request;
    request.params["nub"] = std::string(text);
    EXPECT_EQ(request.long_param("nub"), value) << text;
  }
}

TEST(Numbers, JsonNumbersSaturateAndTruncate) {
  // kMax + 1 is the smallest unsigned value that no longer fits; it must clamp to kMax and not
  // wrap round to kMin. An array gives 0 even when it holds a number.
  const std::pair<Json, std::int64_t> cases[] = {
      {Json(-5), -5},
      {Json(1e17), 100000000000000000},
      {Json(std::numeric_limits<std::uint64_t>::max()), kMax},
      {Json(static_cast<std::uint64_t>(kMax) + 1), kMax},
      {Json(9.3e18), kMax},
      {Json(-9.3e18), kMin},
      {Json(std::numeric_limits<double>::infinity()), kMax},
      {Json(-std::numeric_limits<double>::infinity()), kMin},
      {Json(std::nan("")), 0},
      {Json(2.99), 2},
      {Json(-2.99), -2},
      {Json(nullptr), 0},
      {Json::array({1}), 0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(json_int64(value), expected) << value.dump();
    EXPECT_EQ(json_integer(value), expected) << value.dump();
    Request request;
    request.params["nub"] = value;
    EXPECT_EQ(request.long_param("nub"), expected) << value.dump();
  }
  // Stored flags count as 1; a request's true is no quantity.
  EXPECT_EQ(json_integer(Json(true)), 1);
  Request request;
  request.params["nub"] = true;
  EXPECT_EQ(request.long_param("nub"), 0);
  // A body parsed from text keeps the same rule.
  EXPECT_EQ(json_int64(Json::parse(R"(99999999999999999999)")), kMax);
  EXPECT_EQ(json_int64(Json::parse(R"(-99999999999999999999)")), kMin);
}

}  // namespace
}  // namespace orvane

// The dashboard's day and the change-log text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "integrations/change_log.h"
#include "tasks/maintenance.h"

namespace orvane {
namespace {

// 2026-12-14 00:00 at UTC+8, and the midnight before it.
constexpr std::int64_t kMidnight = 1797177600;
// A fixed offset has no clock changes, so a day is exactly 86400 seconds.
constexpr std::int64_t kMidnightBefore = kMidnight - 86400;

// 07:59:59 and 08:00 lie on either side of midnight UTC, so a day counted in UTC would jump
// between these two rows.
TEST(DashboardDay, StartsAtMidnightAtUtcPlus8OfTheDayThatHoldsNow) {
  struct Case {
    const char* local_time;
    std::int64_t now;
    std::int64_t start;
  };
  const Case cases[] = {
      {"23:59:59 the day before", kMidnight - 1, kMidnightBefore},
      {"00:00", kMidnight, kMidnight},
      {"07:59:59", kMidnight + 8 * 3600 - 1, kMidnight},
      {"08:00", kMidnight + 8 * 3600, kMidnight},
      {"23:59:59", kMidnight + 86399, kMidnight},
  };
  for (const Case& c : cases) EXPECT_EQ(dashboard_day_start(c.now), c.start) << c.local_time;
}

// A block is a version line, a date line and any number of text lines, joined by <br>; an empty
// line ends it. The second block has no text, so nothing follows its badge. Comparing the dumped
// text also fixes the order of the keys.
TEST(ChangeLog, BlocksOfEitherLineEndBecomeEscapedEntries) {
  const std::string expected =
      R"([{"version":"v2.1","content":"<span class=\"layui-badge layui-bg-gray\">2026-12-01</span><br>修复 &lt;script&gt;alert(1)&lt;/script&gt;<br>a &amp; b"},)"
      R"({"version":"v2.0 &lt;b&gt;","content":"<span class=\"layui-badge layui-bg-gray\">2026-11-01</span>"}])";
  // A carriage return left behind would show up in the dump.
  for (const char* line_end : {"\n", "\r\n"}) {
    const std::string e = line_end;
    const std::string text = "v2.1" + e + "2026-12-01" + e + "修复 <script>alert(1)</script>" + e + "a & b" + e + e +
                             "v2.0 <b>" + e + "2026-11-01" + e;
    EXPECT_EQ(parse_change_log(text).dump(), expected) << (e == "\n" ? "LF" : "CRLF");
  }
  EXPECT_EQ(parse_change_log("").dump(), "[]");
}

}  // namespace
}  // namespace orvane

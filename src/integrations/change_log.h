#pragma once
// The maker's change log shown on the admin dashboard.
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

// [{"version", "content"}] of a change-log text: blocks apart by an empty
// line, the first line of a block its version, the second a grey badge, the
// rest further lines. Lines end in "\n" or "\r\n"; the fetched text is
// escaped before it goes into the markup.
Json parse_change_log(std::string_view text);

// Fetches the log at url and parses it; a failed fetch is refused with
// "获取更新日志失败".
Result<Json> fetch_change_log(const std::string& url);

}  // namespace orvane

#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvane {

class IniFile;
class JsonStore;

// Tool.json: fetched again from base + "/tool.json" when older than 72
// seconds or empty. An outside call: never on an I/O or scheduler thread.
void refresh_tool_list(JsonStore& tools, const std::filesystem::path& file, IniFile& config_ini,
                       const std::string& base);

// One page of the tool list: {"list","page","page_max","limit","total"}. A
// page below 1 is 1, a limit below 1 is 50; page_max is total / limit + 1.
Json tool_list_page(const Json& tools, std::int64_t page, std::int64_t limit);
// The entries whose "name" contains word (letter case respected), in list
// order, as one page holding them all.
Json tool_list_search(const Json& tools, std::string_view word);

}  // namespace orvane

#pragma once
#include <filesystem>
#include <string>

namespace orvane {

class IniFile;
class JsonStore;

// Tool.json: fetched again from base + "/tool.json" when older than 72
// seconds or empty. An outside call: never on an I/O or scheduler thread.
void refresh_tool_list(JsonStore& tools, const std::filesystem::path& file, IniFile& config_ini,
                       const std::string& base);

}  // namespace orvane

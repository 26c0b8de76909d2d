#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// GBK (code page 936) at the boundaries; UTF-8 inside.
std::string utf8_to_gbk(std::string_view utf8);  // unmappable characters become "?"
std::string gbk_to_utf8(std::string_view gbk);
bool is_valid_utf8(std::string_view text);
// Length of the text in GBK bytes (a Chinese character counts two).
std::size_t gbk_length(std::string_view utf8);
// A UTF-8 text as a file system path (never the local code page).
std::filesystem::path utf8_path(std::string_view text);

}  // namespace orvane

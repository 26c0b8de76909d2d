#pragma once
#include <string_view>

// Byte arrays compiled into the program (see cmake/embed.cmake).
namespace orvane::resources {
std::string_view site_archive();
std::string_view data_archive();
std::string_view default_server_config();
}  // namespace orvane::resources

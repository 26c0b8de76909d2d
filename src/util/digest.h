#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Digests of a text as lower-case hex.
std::string md5_hex(std::string_view text);
std::string sha256_hex(std::string_view text);
// HMAC-SHA256 of text under key, lower-case hex.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);
// MD5 of a file's bytes, read in pieces; nullopt when it cannot be read.
std::optional<std::string> md5_file_hex(const std::filesystem::path& file);

// Compares two secrets byte for byte in a time that does not depend on where
// they differ. Different lengths or an empty text never match.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace orvane

#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Whole-file reads and crash-safe writes: the bytes go to "<file>.tmp",
// are flushed to disk and then renamed over the file, so a reader sees the
// old file or the new one, never half of one.
bool read_file_bytes(const std::filesystem::path& file, std::string& bytes);
bool write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace orvane

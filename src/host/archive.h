#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace orvane {

// Percentage (0..100) and the entry being written.
using ExtractProgress = std::function<void(int percent, const std::string& status)>;

// Extracts a zip file into a folder, overwriting. Entry names that would
// leave the folder are skipped. Returns false when the archive cannot be read.
bool extract_zip(const std::filesystem::path& zip_file, const std::filesystem::path& target,
                 const ExtractProgress& progress = {});

}  // namespace orvane

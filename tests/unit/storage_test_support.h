/*
 * Gives a storage test a scratch folder that lives as long as its TempDir object, and reads the
 * SQL scripts below the source root as raw text.
 */
#pragma once
// Shared by the storage unit tests: a temporary folder per test and the
// shipped schema and seed scripts.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace orvane::testing_support {

inline std::filesystem::path source_root() { return std::filesystem::path(SOURCE_ROOT); }

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string, not an error.
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string schema_sql() { return read_text(source_root() / "resources/seed/01_schema.sql"); }
inline std::string seed_sql() { return read_text(source_root() / "resources/seed/02_seed.sql"); }

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The random number separates test processes, the counter separates folders made within one
    // process.
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-storage-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing_support

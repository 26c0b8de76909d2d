#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

// Config.ini: a Windows INI file in GBK. Reads and writes go to the file each
// time (other programs may change it), under the object's lock.
class IniFile {
 public:
  void set_file(std::filesystem::path file);
  const std::filesystem::path& file() const { return file_; }
  // Missing key: empty text.
  std::string read(std::string_view key, std::string_view section = "Config") const;
  // False when the file cannot be written or when the key, section or value
  // would break the line structure (line breaks, "=" in a key, "]" in a
  // section name).
  bool write(std::string_view key, std::string_view value, std::string_view section = "Config");

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
};

}  // namespace orvane

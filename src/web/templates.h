#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.h"

namespace orvane {

// Replaces every "{{key}}" by the text of data[key]; placeholders without a key
// stay as they are.
std::string fill_template(std::string_view text, const Json& data);

// Loads templates from a folder once and keeps them.
class TemplateStore {
 public:
  explicit TemplateStore(std::filesystem::path dir = {}) : dir_(std::move(dir)) {}
  void set_dir(std::filesystem::path dir);
  // Empty optional-like: returns false when the file cannot be read.
  bool load(std::string_view name, std::string& out) const;

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::string> cache_;
};

}  // namespace orvane

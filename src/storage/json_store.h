#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvane {

// A JSON object or array bound to a file. Every access holds the store's own
// lock; a read-modify-save is one call (update). Files are written to a
// temporary name and renamed.
class JsonStore {
 public:
  enum class FileEncoding { Utf8Bom, Utf8, Gbk };

  explicit JsonStore(Json empty_value = Json::object()) : empty_(std::move(empty_value)), value_(empty_) {}

  // A missing file binds to the empty value (true); an unreadable or
  // unparsable file fails (false) and leaves the empty value.
  bool bind(const std::filesystem::path& file, FileEncoding default_encoding = FileEncoding::Utf8Bom);
  bool save() const;  // in the encoding the file was read in
  const std::filesystem::path& file() const { return file_; }

  Json snapshot() const;
  // Changes with every change of the value: what was derived from it is
  // still good while this stays the same.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  Json get(std::string_view key) const;  // null when absent
  bool contains(std::string_view key) const;
  void set(std::string_view key, Json value);
  bool erase(std::string_view key);
  void replace(Json value);
  // Runs fn on the value under the lock; saves afterwards when save is true.
  bool update(const std::function<void(Json&)>& fn, bool save_after = false);

  // Typed reads of object keys: texts as they are (numbers as text);
  // integers from numbers or numeric texts ("" → 0); booleans from JSON
  // true or the texts "真"/"true".
  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;

 private:
  bool save_locked() const;
  void changed() { version_.fetch_add(1, std::memory_order_release); }
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> version_{0};
  std::filesystem::path file_;
  FileEncoding encoding_ = FileEncoding::Utf8Bom;
  Json empty_;
  Json value_;
};

// File access shared with the other JSON-backed stores. read_json_file:
// missing reports true with missing = true; unreadable or unparsable false.
bool read_json_file(const std::filesystem::path& file, Json& value, JsonStore::FileEncoding& encoding,
                    bool& missing);
bool write_json_file(const std::filesystem::path& file, const Json& value, JsonStore::FileEncoding encoding);

// Text conversions of JSON values shared by the stores and requests.
std::string json_text(const Json& value);
std::int64_t json_integer(const Json& value);
bool json_boolean(const Json& value);

}  // namespace orvane

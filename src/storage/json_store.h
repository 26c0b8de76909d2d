#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/change_watch.h"
#include "util/json.h"

namespace orvane {

class Database;

// A JSON object or array bound to a file. Every access holds the store's own
// lock; a read-modify-save is one call (update). Files are written to a
// temporary name and renamed.
//
// Bound to a database instead (bind_database, for instances sharing one
// PostgreSQL database), the value is the row of its name in setting_document
// (content, version): every change is written through at once as a
// read-change-write of the locked row, so no instance overwrites another's,
// and the copy in memory is read again when the data version moved and the
// row's version differs (checked at most once a second).
class JsonStore {
 public:
  enum class FileEncoding { Utf8Bom, Utf8, Gbk };

  explicit JsonStore(Json empty_value = Json::object()) : empty_(std::move(empty_value)), value_(empty_) {}

  // A missing file binds to the empty value (true); an unreadable or
  // unparsable file fails (false) and leaves the empty value.
  bool bind(const std::filesystem::path& file, FileEncoding default_encoding = FileEncoding::Utf8Bom);
  // The row `name` of setting_document; a missing row is made from the file
  // (so a first start has the data folder's defaults). The setting_document
  // table must exist.
  bool bind_database(Database& db, std::string name, const std::filesystem::path& seed_file,
                     FileEncoding default_encoding = FileEncoding::Utf8Bom);
  // In the encoding the file was read in; bound to a database: every change
  // is already written, true.
  bool save() const;
  const std::filesystem::path& file() const { return file_; }

  Json snapshot() const;
  // Changes with every change of the value: what was derived from it is
  // still good while this stays the same.
  std::uint64_t version() const {
    refresh();
    return version_.load(std::memory_order_acquire);
  }
  Json get(std::string_view key) const;  // null when absent
  bool contains(std::string_view key) const;
  void set(std::string_view key, Json value);
  bool erase(std::string_view key);
  void replace(Json value);
  // Runs fn on the value under the lock; saves afterwards when save is true
  // (bound to a database: always, and false when the write failed).
  bool update(const std::function<void(Json&)>& fn, bool save_after = false);

  // Typed reads of object keys: texts as they are (numbers as text);
  // integers from numbers or numeric texts ("" → 0); booleans from JSON
  // true or the texts "真"/"true".
  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;

 private:
  bool save_locked() const;
  void changed() const { version_.fetch_add(1, std::memory_order_release); }
  // Database binding: the row again when another instance may have changed it.
  void refresh() const;
  bool load_row() const;
  bool update_row(const std::function<void(Json&)>& fn);
  mutable std::mutex mutex_;
  mutable std::atomic<std::uint64_t> version_{0};
  std::filesystem::path file_;
  FileEncoding encoding_ = FileEncoding::Utf8Bom;
  Json empty_;
  mutable Json value_;
  Database* db_ = nullptr;                // set before the store is shared
  std::string name_;
  mutable ChangeWatch watch_;
  mutable std::int64_t row_version_ = 0;  // under mutex_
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

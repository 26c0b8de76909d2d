/*
 * Keeps one JSON document in memory and stores it either in a file or in a row of
 * setting_document. Reads call refresh, which in database mode may reload the row, and then copy
 * out of value_ under mutex_. In file mode a change alters value_ and reaches the disk through
 * save or an update that asks for it. In database mode update_row applies the change in a write
 * job and takes over the result after the commit. row_version_ decides which of two copies is
 * newer, and changed() moves the counter that callers compare.
 */
#include "storage/json_store.h"

#include <cmath>

#include "storage/database.h"
#include "storage/file_io.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace orvane {
namespace {

// Stores declared as objects or lists must not silently turn into the other.
bool same_kind(const Json& expected, const Json& found) {
  if (expected.is_object()) return found.is_object();
  if (expected.is_array()) return found.is_array();
  // An empty value that is neither object nor list, such as null, accepts every kind.
  return true;
}

// A stored document's text; what does not parse, or is of the other kind,
// reads as the empty value.
Json parse_document(const Json& content, const Json& empty) {
  if (!content.is_string()) return empty;
  // With exceptions switched off, bad text comes back as a discarded value.
  Json parsed = Json::parse(content.get<std::string>(), nullptr, false);
  if (parsed.is_discarded() || !same_kind(empty, parsed)) return empty;
  return parsed;
}

// The replace handler substitutes invalid UTF-8, where the default one would throw.
std::string document_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// value is assigned after a successful parse, but encoding is set before it, so a caller passes a
// scratch variable if a failure must not change its own.
bool read_json_file(const std::filesystem::path& file, Json& value, JsonStore::FileEncoding& encoding,
                    bool& missing) {
  std::error_code ec;
  missing = !std::filesystem::exists(file, ec);
  if (missing) return true;
  std::string bytes;
  if (!read_file_bytes(file, bytes)) return false;
  std::string text;
  // Tested first: a file with the mark also passes as UTF-8 and would be written back without it.
  if (bytes.starts_with(kUtf8Bom)) {
    encoding = JsonStore::FileEncoding::Utf8Bom;
    text = bytes.substr(kUtf8Bom.size());
  } else if (is_valid_utf8(bytes)) {
    encoding = JsonStore::FileEncoding::Utf8;
    text = std::move(bytes);
  } else {
    // Bytes that are not valid UTF-8 are taken as GBK. Plain ASCII has already matched Utf8.
    encoding = JsonStore::FileEncoding::Gbk;
    text = gbk_to_utf8(bytes);
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return false;
  value = std::move(parsed);
  return true;
}

bool write_json_file(const std::filesystem::path& file, const Json& value, JsonStore::FileEncoding encoding) {
  // A store that was never bound to a file has an empty path, so saving it fails here.
  if (file.empty()) return false;
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  switch (encoding) {
    case JsonStore::FileEncoding::Utf8Bom:
      text.insert(0, kUtf8Bom);
      break;
    case JsonStore::FileEncoding::Gbk:
      text = utf8_to_gbk(text);
      break;
    case JsonStore::FileEncoding::Utf8:
      break;
  }
  return write_file_atomic(file, text);
}

bool JsonStore::bind(const std::filesystem::path& file, FileEncoding default_encoding) {
  std::lock_guard lock(mutex_);
  file_ = file;
  encoding_ = default_encoding;
  // Resetting before the read lets the failing returns below leave the empty value. A successful
  // load therefore moves the counter twice.
  value_ = empty_;
  changed();
  Json loaded;
  bool missing = false;
  FileEncoding found = default_encoding;
  if (!read_json_file(file, loaded, found, missing)) return false;
  if (missing) return true;
  if (!same_kind(empty_, loaded)) return false;
  encoding_ = found;
  value_ = std::move(loaded);
  changed();
  return true;
}

bool JsonStore::bind_database(Database& db, std::string name, const std::filesystem::path& seed_file,
                              FileEncoding default_encoding) {
  // Stays the empty value when the seed file is missing, unreadable or of the other kind, so there
  // is still content for the row.
  Json seed = empty_;
  {
    Json loaded;
    bool missing = false;
    FileEncoding found = default_encoding;
    if (read_json_file(seed_file, loaded, found, missing) && !missing && same_kind(empty_, loaded))
      seed = std::move(loaded);
  }
  // Two instances starting at once: the first row stays.
  db.execute("INSERT INTO setting_document (name, content, version) VALUES (?, ?, 1) ON CONFLICT (name) DO NOTHING",
             {name, document_text(seed)});
  {
    std::lock_guard lock(mutex_);
    file_ = seed_file;
    encoding_ = default_encoding;
    // Lower than the version 1 a new row gets, so load_row takes that row even if its content
    // equals value_.
    row_version_ = 0;
  }
  // From here on the store works on the row instead of the file.
  db_ = &db;
  name_ = std::move(name);
  watch_.watch(db);
  return load_row();
}

bool JsonStore::load_row() const {
  // Queried without mutex_, so readers do not wait for the database. If this brings version 4
  // after update_row has stored 5, the check below drops the 4.
  auto row = db_->first_row("SELECT content, version FROM setting_document WHERE name = ?", {name_});
  if (!row) return false;
  Json value = parse_document((*row)["content"], empty_);
  const std::int64_t version = json_integer((*row)["version"]);
  std::lock_guard lock(mutex_);
  // A read that began before this instance's own write must not undo it.
  if (version < row_version_ || (version == row_version_ && value == value_)) return true;
  // Equal copies returned above without moving the counter, so what was derived from them stays
  // good.
  value_ = std::move(value);
  row_version_ = version;
  changed();
  return true;
}

// Call it before taking mutex_: load_row locks that mutex, which is not recursive.
void JsonStore::refresh() const {
  if (db_ != nullptr && watch_.moved()) load_row();
}

bool JsonStore::update_row(const std::function<void(Json&)>& fn) {
  Json written;
  std::int64_t written_version = 0;
  const WriteOutcome outcome = db_->write([&](Connection& conn) {
    // The row stays locked until the commit: a change on another instance
    // waits and then starts from this one.
    const std::string select = std::string("SELECT content, version FROM setting_document WHERE name = ?") +
                               (conn.kind() == DatabaseKind::Postgres ? " FOR UPDATE" : "");
    auto row = conn.first_row(select, {name_});
    if (!row) return false;
    Json value = parse_document((*row)["content"], empty_);
    // Kept for comparison: an fn that changes nothing leaves the row and its version alone. A real
    // change to version 7 makes both the row and written_version 8.
    const Json before = value;
    fn(value);
    written_version = json_integer((*row)["version"]);
    if (value != before) {
      if (!conn.execute("UPDATE setting_document SET content = ?, version = version + 1 WHERE name = ?",
                        {document_text(value), name_}))
        return false;
      ++written_version;
    }
    written = std::move(value);
    return true;
  });
  // Without a commit the copy in memory stays as it was.
  if (outcome != WriteOutcome::Committed) return false;
  std::lock_guard lock(mutex_);
  // mutex_ was free during the job, so a reader may have loaded version 9 while this call wrote 8.
  // The 9 stays, and the result is true because the write was committed.
  if (written_version < row_version_ || (written_version == row_version_ && written == value_)) return true;
  value_ = std::move(written);
  row_version_ = written_version;
  changed();
  return true;
}

bool JsonStore::save() const {
  if (db_ != nullptr) return true;
  std::lock_guard lock(mutex_);
  return save_locked();
}

// Needs mutex_ held, which lets update change and save under one lock.
bool JsonStore::save_locked() const { return write_json_file(file_, value_, encoding_); }

Json JsonStore::snapshot() const {
  refresh();
  std::lock_guard lock(mutex_);
  return value_;
}

Json JsonStore::get(std::string_view key) const {
  refresh();
  std::lock_guard lock(mutex_);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? Json() : *it;
}

bool JsonStore::contains(std::string_view key) const {
  refresh();
  std::lock_guard lock(mutex_);
  return value_.is_object() && value_.contains(key);
}

void JsonStore::set(std::string_view key, Json value) {
  if (db_ != nullptr) {
    update_row([&](Json& conf) {
      // Null turns into an object, but a list is left alone, and update_row then writes nothing.
      if (conf.is_null()) conf = Json::object();
      if (conf.is_object()) conf[std::string(key)] = value;
    });
    return;
  }
  std::lock_guard lock(mutex_);
  if (value_.is_null()) value_ = Json::object();
  if (!value_.is_object()) return;
  value_[std::string(key)] = std::move(value);
  changed();
}

bool JsonStore::erase(std::string_view key) {
  if (db_ != nullptr) {
    bool found = false;
    const bool written = update_row([&](Json& conf) { found = conf.is_object() && conf.erase(std::string(key)) > 0; });
    // True needs both: the key was there and its removal was committed.
    return found && written;
  }
  std::lock_guard lock(mutex_);
  if (!value_.is_object()) return false;
  if (value_.erase(std::string(key)) == 0) return false;
  changed();
  return true;
}

void JsonStore::replace(Json value) {
  if (db_ != nullptr) {
    update_row([&](Json& conf) { conf = value; });
    return;
  }
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
  changed();
}

bool JsonStore::update(const std::function<void(Json&)>& fn, bool save_after) {
  if (db_ != nullptr) return update_row(fn);
  std::lock_guard lock(mutex_);
  // Work on a copy so a throwing fn leaves the store as it was.
  Json changed = value_;
  // Runs with mutex_ held, so fn must not call this store's methods.
  fn(changed);
  value_ = std::move(changed);
  this->changed();
  // When the save fails, the change still stays in memory.
  return save_after ? save_locked() : true;
}

std::string JsonStore::text(std::string_view key) const { return json_text(get(key)); }
std::int64_t JsonStore::integer(std::string_view key) const { return json_integer(get(key)); }
bool JsonStore::boolean(std::string_view key) const { return json_boolean(get(key)); }

std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Numbers, lists and objects become compact JSON: 5 gives "5".
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t json_integer(const Json& value) { return json_int64(value); }

bool json_boolean(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == "真" || text == "true";
  }
  // Numbers are not booleans here: 1 reads as false, as null does.
  return false;
}

}  // namespace orvane

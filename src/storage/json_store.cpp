#include "storage/json_store.h"

#include <cmath>

#include "storage/file_io.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace orvane {
namespace {

// Stores declared as objects or lists must not silently turn into the other.
bool same_kind(const Json& expected, const Json& found) {
  if (expected.is_object()) return found.is_object();
  if (expected.is_array()) return found.is_array();
  return true;
}

}  // namespace

bool read_json_file(const std::filesystem::path& file, Json& value, JsonStore::FileEncoding& encoding,
                    bool& missing) {
  std::error_code ec;
  missing = !std::filesystem::exists(file, ec);
  if (missing) return true;
  std::string bytes;
  if (!read_file_bytes(file, bytes)) return false;
  std::string text;
  if (bytes.starts_with(kUtf8Bom)) {
    encoding = JsonStore::FileEncoding::Utf8Bom;
    text = bytes.substr(kUtf8Bom.size());
  } else if (is_valid_utf8(bytes)) {
    encoding = JsonStore::FileEncoding::Utf8;
    text = std::move(bytes);
  } else {
    encoding = JsonStore::FileEncoding::Gbk;
    text = gbk_to_utf8(bytes);
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return false;
  value = std::move(parsed);
  return true;
}

bool write_json_file(const std::filesystem::path& file, const Json& value, JsonStore::FileEncoding encoding) {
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

bool JsonStore::save() const {
  std::lock_guard lock(mutex_);
  return save_locked();
}

bool JsonStore::save_locked() const { return write_json_file(file_, value_, encoding_); }

Json JsonStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return value_;
}

Json JsonStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? Json() : *it;
}

bool JsonStore::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return value_.is_object() && value_.contains(key);
}

void JsonStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  if (value_.is_null()) value_ = Json::object();
  if (!value_.is_object()) return;
  value_[std::string(key)] = std::move(value);
  changed();
}

bool JsonStore::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!value_.is_object()) return false;
  if (value_.erase(std::string(key)) == 0) return false;
  changed();
  return true;
}

void JsonStore::replace(Json value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
  changed();
}

bool JsonStore::update(const std::function<void(Json&)>& fn, bool save_after) {
  std::lock_guard lock(mutex_);
  // Work on a copy so a throwing fn leaves the store as it was.
  Json changed = value_;
  fn(changed);
  value_ = std::move(changed);
  this->changed();
  return save_after ? save_locked() : true;
}

std::string JsonStore::text(std::string_view key) const { return json_text(get(key)); }
std::int64_t JsonStore::integer(std::string_view key) const { return json_integer(get(key)); }
bool JsonStore::boolean(std::string_view key) const { return json_boolean(get(key)); }

std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t json_integer(const Json& value) { return json_int64(value); }

bool json_boolean(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == "真" || text == "true";
  }
  return false;
}

}  // namespace orvane

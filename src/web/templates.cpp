/*
 * Fills {{key}} placeholders from a JSON object and loads template texts from a folder. load()
 * keeps each text it has read in memory and answers from there until set_dir() empties the cache,
 * so edits on disk go unnoticed meanwhile. Filling uses no shared state.
 */
#include "web/templates.h"

#include <fstream>
#include <sstream>

namespace orvane {

namespace {

void append_text(std::string& out, const Json& value) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else if (value.is_number_unsigned()) {
    out += std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<std::int64_t>());
  } else {
    // Floats, booleans, null, arrays and objects come out as compact JSON; invalid UTF-8 is
    // replaced rather than throwing.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

std::string fill_template(std::string_view text, const Json& data) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string key(text.substr(open + 2, close - open - 2));
    // The key is matched exactly, spaces included. Data that is not an object matches nothing,
    // which leaves the text unchanged.
    auto it = data.is_object() ? data.find(key) : data.end();
    if (it == data.end()) {
      // Unknown placeholder stays; continue scanning after its opening braces so
      // that "{{{{a}}" still finds "{{a}}".
      out.append(text.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    append_text(out, *it);
    // Resuming after the closing braces means inserted values are never scanned for placeholders
    // themselves.
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

void TemplateStore::set_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  dir_ = std::move(dir);
  cache_.clear();
}

bool TemplateStore::load(std::string_view name, std::string& out) const {
  if (name.empty() || name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::filesystem::path dir;
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(std::string(name));
    if (it != cache_.end()) {
      out = it->second;
      return true;
    }
    dir = dir_;
  }
  // Read without the lock, so a slow disk does not block other lookups; if two threads load the
  // same name, emplace keeps the first text.
  std::ifstream file(dir / utf8_path(name), std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  out = text.str();
  std::lock_guard lock(mutex_);
  cache_.emplace(std::string(name), out);
  return true;
}

}  // namespace orvane

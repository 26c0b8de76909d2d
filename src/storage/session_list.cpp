#include "storage/session_list.h"

#include "storage/json_store.h"
#include "storage/random_text.h"

namespace orvane {
namespace {

std::string entry_user(const Json& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("userid");
  return it == entry.end() ? std::string() : json_text(*it);
}

}  // namespace

bool SessionList::bind(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  file_ = file;
  entries_ = Json::array();
  Json loaded;
  bool missing = false;
  JsonStore::FileEncoding encoding = JsonStore::FileEncoding::Utf8Bom;
  if (!read_json_file(file, loaded, encoding, missing)) return false;
  if (missing) return true;
  if (!loaded.is_array()) return false;
  entries_ = std::move(loaded);
  return true;
}

bool SessionList::save() const {
  std::lock_guard lock(mutex_);
  return write_json_file(file_, entries_, JsonStore::FileEncoding::Utf8Bom);
}

std::string SessionList::issue_token(const std::string& user_id, std::int64_t now) {
  std::string token = random_letters(24, 2);
  const std::int64_t expiry = now + kLifetimeSeconds;
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (!entry.is_object() || entry_user(entry) != user_id) continue;
    entry["session"] = token;
    entry["time"] = expiry;
    entry["userid"] = user_id;
    return token;
  }
  entries_.push_back(Json{{"session", token}, {"time", expiry}, {"userid", user_id}});
  return token;
}

void SessionList::drop(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (entry_user(*it) == user_id) {
      entries_.erase(it);
      return;
    }
  }
}

std::optional<std::int64_t> SessionList::lookup(const std::string& token, std::int64_t now) const {
  // An empty token must never match an entry whose token is empty.
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (!entry.is_object()) continue;
    auto session = entry.find("session");
    if (session == entry.end() || !session->is_string() || session->get_ref<const std::string&>() != token) continue;
    auto time = entry.find("time");
    if (time == entry.end() || json_integer(*time) < now) continue;
    auto user = entry.find("userid");
    if (user == entry.end()) continue;
    return json_integer(*user);
  }
  return std::nullopt;
}

Json SessionList::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace orvane

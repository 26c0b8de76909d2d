/*
 * Gives handlers typed access to a request that has already been filled in. Parameter and
 * attribute getters look a name up in their JSON object and convert what they find, falling back
 * to an empty or zero value rather than failing. The session methods go through the store pointer
 * and session_id, and record in session_cookie_needed when a new id has to reach the client.
 */
#include "web/request.h"

#include <cctype>
#include <cstdlib>

#include "util/numbers.h"
#include "util/strings.h"
#include "web/kit_session.h"

namespace orvane {

namespace {

const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

// Doubles, arrays and objects fall through to a compact dump, where invalid UTF-8 is replaced
// instead of throwing.
std::string json_text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get_ref<const std::string&>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  // The library also reports unsigned values as integers. They are kept out here because a value
  // above the int64 maximum would turn negative.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return std::to_string(value->get<std::int64_t>());
  }
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON true is not a number for a request parameter.
std::int64_t json_integer(const Json* value) {
  return value == nullptr || value->is_boolean() ? 0 : json_int64(*value);
}

}  // namespace

// Compares lowercased bytes as unsigned, so bytes above 127 sort after ASCII. When one name is a
// prefix of the other the shorter sorts first: "Accept" comes before "Accept-Language".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char x = lower_ascii(a[i]);
    const char y = lower_ascii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::string Request::param(std::string_view name) const { return json_text(find_member(params, name)); }

std::int64_t Request::long_param(std::string_view name) const {
  return json_integer(find_member(params, name));
}

bool Request::bool_param(std::string_view name) const {
  const Json* value = find_member(params, name);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  // The text "true" and the number 1 both count as false here.
  return value->is_string() && value->get_ref<const std::string&>() == "真";
}

// A parameter that is present with a JSON null counts as present, although param returns empty
// text for it.
bool Request::has_param(std::string_view name) const { return find_member(params, name) != nullptr; }

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::int64_t Request::attr_int(std::string_view name) const { return json_integer(find_member(attrs, name)); }

std::string Request::attr_text(std::string_view name) const { return json_text(find_member(attrs, name)); }

std::string Request::session_value(std::string_view key) const {
  if (sessions == nullptr || session_id.empty()) return {};
  return sessions->get(session_id, key);
}

void Request::set_session_value(std::string_view key, std::string_view value) {
  if (sessions == nullptr) return;
  // An id the store no longer knows is replaced by a fresh one, so the value is not written under
  // a dead session.
  if (session_id.empty() || !sessions->exists(session_id)) {
    session_id = sessions->create();
    session_cookie_needed = true;
  }
  sessions->set(session_id, key, value);
}

void Request::clear_session() {
  if (sessions == nullptr || session_id.empty()) return;
  sessions->erase(session_id);
  session_id.clear();
  // Drops a pending cookie too, since the id it would have carried has just been erased.
  session_cookie_needed = false;
}

}  // namespace orvane

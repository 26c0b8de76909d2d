#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

class KitSessionStore;

// Header names compare without regard to case, as HTTP wants.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// A file that arrived in a multipart body, already written to a temporary file
// that is removed when the request ends.
struct UploadedFile {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string temp_path;
  std::uint64_t size = 0;
};

// What a handler sees of an HTTP request. Filled by the server; no transport
// types leak through here.
class Request {
 public:
  std::string method = "GET";   // upper case
  std::string target;           // raw request target
  std::string path;             // percent-decoded path without the query
  std::string body;             // raw body (empty for multipart: see files)
  std::string client_address;   // peer address without port
  HeaderMap headers;
  // Parameters from the query string, then the body (JSON top-level keys keep
  // their JSON type; query and form values are strings). Body wins.
  Json params = Json::object();
  // Named ":segments" of the matched route, also merged into params.
  std::vector<UploadedFile> files;
  // Per-request attributes shared by filters and the handler.
  Json attrs = Json::object();

  // Text form of a parameter: strings as they are, numbers as decimal text,
  // true/false as "true"/"false"; empty when absent or null.
  std::string param(std::string_view name) const;
  // Integer form through json_int64 (util/numbers.h): saturating; 0 when absent or boolean.
  std::int64_t long_param(std::string_view name) const;
  // True for a JSON true or the kit's true text "真".
  bool bool_param(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string header(std::string_view name) const;

  // Attribute helpers ("UserId", "UserType", "domain", "FileName").
  std::int64_t attr_int(std::string_view name) const;
  std::string attr_text(std::string_view name) const;

  // The kit session (cookie named by "SESSION名称"). Reading never creates a
  // session; writing creates one and makes the server send its cookie.
  std::string session_value(std::string_view key) const;
  void set_session_value(std::string_view key, std::string_view value);
  void clear_session();

  // Wiring set by the server.
  KitSessionStore* sessions = nullptr;
  std::string session_id;        // from the request cookie, or newly created
  bool session_cookie_needed = false;
};

}  // namespace orvane

#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace orvane {

class TemplateStore;

class Response {
 public:
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the server sends this file as the body (downloads).
  std::string file_path;
  // When set, the body: bytes a cache keeps, sent without a copy.
  std::shared_ptr<const std::string> shared_body;

  void write_text(std::string_view text) { body.append(text); }
  void write_data(std::string_view bytes) { body.append(bytes); }
  // Replaces a header of the same name (case-insensitive).
  void set_header(std::string_view name, std::string_view value);
  std::string header(std::string_view name) const;
  void redirect(std::string_view url, int code = 302);
  // Renders a template of the 模板 folder with {{key}} placeholders.
  bool render(std::string_view template_name, const Json& data);
  // The kit's result object {"stat","code","message","data"}.
  void api_write_result(bool ok, std::string_view message, const Json& data, int code);

  const TemplateStore* templates = nullptr;  // set by the server
};

}  // namespace orvane

#pragma once
// Internal to the server: a request body turned into parameters and files
// (no transport types).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/request_parsing.h"
#include "web/server.h"

namespace orvane {
class Request;
}

namespace orvane::web_detail {

// The temporary files of one request: created owner-only in temp_dir and
// removed after its reply.
class TempFiles {
 public:
  explicit TempFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~TempFiles() { remove_all(); }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  std::string new_path();
  // A new file holding data; empty when it cannot be written.
  std::string write(std::string_view data);
  void remove_all();

 private:
  std::filesystem::path dir_;
  std::vector<std::string> paths_;
};

// Body parameters override query parameters. Empty on a malformed multipart
// body. An upload route's body was streamed to upload_body: its files go to
// temp files; a multipart body elsewhere keeps its fields and drops its files.
// Other bodies stay in call.body (moved from body).
std::optional<ParamStatus> read_body_params(const ServerOptions& options, std::string_view content_type,
                                            std::string& body, const std::string& upload_body, Request& call,
                                            ParamSink& sink, TempFiles& temp);

}  // namespace orvane::web_detail

#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// A file of an upload request, already written to a temporary file.
struct IncomingFile {
  std::string name;  // as the client sent it
  std::filesystem::path temp_path;
};

// The name a client's file is stored under: its last path piece (either
// separator), or a refusal message when that is empty, starts with ".", holds
// control characters or is not UTF-8.
struct StoredName {
  std::string name;
  std::string refusal;  // empty when the name is fine
};
StoredName stored_file_name(std::string_view client_name);

// The name a file is stored under: its content digest and the client name's
// type in lower case ("<md5>.png").
std::string digest_file_name(std::string_view digest, std::string_view client_name);

// For "<md5>-s.jpg", the small version of the picture with that digest, made
// by the browser at upload: the picture's digest. Otherwise nothing.
std::optional<std::string> small_picture_of(std::string_view name);

// Pictures, video, audio, plain text, archives, PDF and office files; nothing
// a browser would run from the shop's own origin (html, svg, js, xml, …).
bool allowed_upload_type(std::string_view name);

// "/file/" + the name's UTF-8 bytes, each byte but "-", "." and ASCII letters
// and digits written as "%XX".
std::string file_link(std::string_view name);

// Size in KB, rounded up.
std::int64_t size_in_kb(std::uintmax_t bytes);

// Files uploaded into the site's file folder (网页/file), one row of table
// `file` each, stored under their content digest (the row keeps the client's
// name). The same bytes are stored once; a file is never overwritten.
class UploadedFiles {
 public:
  UploadedFiles(Database& db, std::filesystem::path folder);

  // Stores one file and returns its reply object ("success", "msg" and the
  // record without its disk path). Never fails the request.
  Json store(const IncomingFile& file);
  // Deletes a row and its file. A file already gone from disk does not keep
  // the row.
  Result<Done> remove(std::int64_t id);
  // One page of the stored files, newest first, those whose name holds word
  // (every file when empty); rows without their disk path.
  Result<Json> list(const std::string& word, std::int64_t page, std::int64_t limit);

 private:
  Database& db_;
  std::filesystem::path folder_;
};

}  // namespace orvane

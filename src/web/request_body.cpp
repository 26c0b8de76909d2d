/*
 * Turns a request body into parameters in the sink and uploaded files on the request.
 * read_body_params picks the route: a body streamed to disk is mapped and split as multipart,
 * while one in memory is read as multipart, form or JSON. Both multipart routes share
 * read_multipart, and TempFiles decides whether file parts are kept. TempFiles owns the paths it
 * hands out, so it must outlive every use of the files listed in call.files.
 */
#include "web/request_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "util/random_text.h"
#include "util/strings.h"
#include "web/multipart.h"
#include "web/request.h"

namespace orvane::web_detail {

namespace {

constexpr std::size_t kMaxParts = 256;

// An empty result means the boundary or the multipart structure was bad, which callers must tell
// apart from a refusal such as TooMany. File parts are not counted against the parameter cap;
// kMaxParts bounds them together with the fields.
std::optional<ParamStatus> read_multipart(std::string_view body, std::string_view content_type, Request& call,
                                          ParamSink& sink, TempFiles* keep_files) {
  const std::string boundary = multipart_boundary(content_type);
  std::vector<MultipartPart> parts;
  if (boundary.empty() || !parse_multipart(body, boundary, parts, kMaxParts)) return std::nullopt;
  for (const auto& part : parts) {
    if (!part.is_file) {
      if (part.name.empty()) continue;
      if (!sink.count(1)) return ParamStatus::TooMany;
      sink.set(part.name, std::string(part.data));
      continue;
    }
    // A null keep_files means the body did not come from an upload route, so only its fields
    // matter.
    if (keep_files == nullptr) continue;
    if (part.file_name.empty() && part.data.empty()) continue;  // an empty file input
    UploadedFile file;
    file.field = part.name;
    file.file_name = part.file_name;
    file.content_type = part.content_type;
    file.size = part.data.size();
    file.temp_path = keep_files->write(part.data);
    if (file.temp_path.empty()) throw std::runtime_error("cannot write an uploaded file to temp_dir");
    call.files.push_back(std::move(file));
  }
  return ParamStatus::Ok;
}

std::optional<ParamStatus> read_upload(const std::string& upload_body, std::string_view content_type,
                                       Request& call, ParamSink& sink, TempFiles& temp) {
  const int fd = ::open(upload_body.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read an upload body back");
  struct stat info {};
  const std::size_t size = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  // mmap rejects a length of zero, so an empty body ends here with no parameters.
  if (size == 0) {
    ::close(fd);
    return ParamStatus::Ok;
  }
  // Mapped, not read: the parts are copied from the page cache into their files.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  if (data == MAP_FAILED) throw std::runtime_error("cannot map an upload body");
  std::optional<ParamStatus> status;
  // read_multipart throws when a part cannot be written, and the mapping has to be released on
  // that path as well. It copies names and data into strings or files, so nothing kept points into
  // the mapping after munmap.
  try {
    status = read_multipart(std::string_view(static_cast<const char*>(data), size), content_type, call, sink, &temp);
  } catch (...) {
    ::munmap(data, size);
    throw;
  }
  ::munmap(data, size);
  return status;
}

}  // namespace

// Creates the file with mode 0600 before handing out its path, so write then opens an existing
// owner-only file instead of creating one with default permissions. An empty dir_ means the
// system's temporary directory.
std::string TempFiles::new_path() {
  std::filesystem::path dir = dir_;
  if (dir.empty()) dir = std::filesystem::temp_directory_path();
  const std::string text = (dir / ("upload-" + random_hex(12) + ".tmp")).string();
  paths_.push_back(text);  // removed after the reply even when a write fails
  const int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return text;
}

std::string TempFiles::write(std::string_view data) {
  const std::string path = new_path();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the stream is tested only afterwards; a full disk may show up
  // no earlier than this.
  out.close();
  return out ? path : std::string();
}

void TempFiles::remove_all() {
  for (const auto& path : paths_) {
    // The error_code overload keeps a missing file from throwing, which matters because the
    // destructor calls this. Clearing the list makes a second call do nothing.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  paths_.clear();
}

std::optional<ParamStatus> read_body_params(const ServerOptions& options, std::string_view content_type,
                                            std::string& body, const std::string& upload_body, Request& call,
                                            ParamSink& sink, TempFiles& temp) {
  // A streamed body is never copied into call.body.
  if (!upload_body.empty()) return read_upload(upload_body, content_type, call, sink, temp);
  if (body.empty()) return ParamStatus::Ok;
  if (icontains(content_type, "multipart/")) return read_multipart(body, content_type, call, sink, nullptr);
  ParamStatus status = ParamStatus::Ok;
  // Raw bodies above the form limit stay raw: they are not parameters.
  if (body.size() <= options.form_limit) {
    // A body that starts with "{" is read as JSON even when it is labelled as a form, so {"a":1}
    // sent with the form type sets a to the number 1.
    if (icontains(content_type, "application/x-www-form-urlencoded") && trim_blanks(body).substr(0, 1) != "{") {
      status = parse_urlencoded(body, sink);
    } else if (icontains(content_type, "json") || trim_blanks(body).substr(0, 1) == "{") {
      status = parse_json_params(body, ParamLimits{options.max_params, options.json_depth}, sink);
    }
  }
  // Moved only now because the parsers above read from body. The move also happens when status is
  // a refusal.
  call.body = std::move(body);
  return status;
}

}  // namespace orvane::web_detail

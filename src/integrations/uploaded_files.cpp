#include "integrations/uploaded_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>

#include "storage/database.h"
#include "storage/list_query.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 30> kAllowedTypes{
    "jpg", "jpeg", "png", "gif", "bmp", "webp", "ico",         // pictures
    "mp4", "webm", "mov",  "avi", "mkv", "flv",                // video
    "mp3", "wav",  "ogg",  "m4a", "flac", "aac",               // audio
    "txt", "zip",  "rar",  "7z",  "pdf",                       // text, archives, documents
    "doc", "docx", "xls",  "xlsx", "ppt", "pptx",              // office
};

constexpr std::string_view kDatabaseFailure = "删除失败，数据库错误请联系管理员";

Json refused(Json object, std::string_view message) {
  object["success"] = false;
  object["msg"] = message;
  return object;
}

// The last piece of a path written with either separator.
std::string_view last_piece(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

enum class Placement { Placed, NameTaken, Failed };

// Copies into a file that must not exist yet ("x": fails when it does).
Placement copy_exclusively(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  std::FILE* out = _wfopen(to.c_str(), L"wbx");
#else
  std::FILE* out = std::fopen(to.c_str(), "wbx");
#endif
  if (out == nullptr) return errno == EEXIST ? Placement::NameTaken : Placement::Failed;
  std::ifstream in(from, std::ios::binary);
  char buffer[64 * 1024];
  bool ok = static_cast<bool>(in);
  while (ok && in) {
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && std::fwrite(buffer, 1, got, out) != got) ok = false;
  }
  ok = ok && in.eof();
  if (std::fclose(out) != 0) ok = false;
  if (ok) return Placement::Placed;
  std::error_code ec;
  fs::remove(to, ec);
  return Placement::Failed;
}

// Puts the upload at its final path without ever replacing a file there: two
// uploads of one name cannot both win.
Placement place_exclusively(const fs::path& temp, const fs::path& target) {
  std::error_code ec;
  fs::create_hard_link(temp, target, ec);
  if (!ec) return Placement::Placed;
  if (ec == std::errc::file_exists) return Placement::NameTaken;
  // No hard link possible (another file system): copy instead.
  return copy_exclusively(temp, target);
}

// The lower-case type of a name ("png"), empty without a dot.
std::string type_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : to_lower(std::string(name.substr(dot + 1)));
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string digest_file_name(std::string_view digest, std::string_view client_name) {
  return std::string(digest) + "." + type_of(client_name);
}

std::optional<std::string> small_picture_of(std::string_view name) {
  constexpr std::string_view kTail = "-s.jpg";
  if (name.size() != 32 + kTail.size() || !name.ends_with(kTail)) return std::nullopt;
  const std::string_view digest = name.substr(0, 32);
  if (!is_hex_digest(digest)) return std::nullopt;
  return std::string(digest);
}

StoredName stored_file_name(std::string_view client_name) {
  const std::string_view name = last_piece(client_name);
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (name.empty() || name.front() == '.' || control || !is_valid_utf8(name)) return {{}, "文件名不合法"};
  return {std::string(name), {}};
}

bool allowed_upload_type(std::string_view name) {
  const std::string type = type_of(name);
  if (type.empty()) return false;
  return std::find(kAllowedTypes.begin(), kAllowedTypes.end(), type) != kAllowedTypes.end();
}

std::string file_link(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/file/";
  for (const unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::int64_t size_in_kb(std::uintmax_t bytes) { return static_cast<std::int64_t>((bytes + 1023) / 1024); }

UploadedFiles::UploadedFiles(Database& db, fs::path folder) : db_(db), folder_(std::move(folder)) {}

Json UploadedFiles::store(const IncomingFile& file) {
  Json object{{"name", file.name}};
  const StoredName checked = stored_file_name(file.name);
  if (!checked.refusal.empty()) return refused(object, checked.refusal);
  object["name"] = checked.name;
  if (!allowed_upload_type(checked.name)) return refused(object, "不允许上传此类型的文件");

  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(file.temp_path, ec);
  const auto digest = ec ? std::nullopt : md5_file_hex(file.temp_path);
  if (!digest) return refused(object, "IO异常");
  const std::int64_t kb = size_in_kb(bytes);

  const auto same = db_.query("SELECT * FROM file WHERE md5=? ORDER BY id LIMIT 1;", {*digest}, 1);
  if (!same) return refused(object, "上传失败，数据库错误");
  if (!same->empty()) {
    Json stored = (*same)[0];
    stored.erase("src");  // a path on the server's disk
    stored["success"] = true;
    stored["msg"] = "文件已经存在";
    stored["length"] = kb;
    return stored;
  }

  // Stored under its content digest, so two pictures of one name never share
  // a link; a small version made by the browser is named after its picture.
  const std::optional<std::string> small_of = small_picture_of(checked.name);
  if (small_of) {
    const auto original = db_.query("SELECT id FROM file WHERE md5=? LIMIT 1;", {*small_of}, 1);
    if (!original || original->empty()) return refused(object, "缩略图没有对应的原图");
  }
  const std::string disk_name = small_of ? checked.name : digest_file_name(*digest, checked.name);
  object["url"] = file_link(disk_name);
  object["time"] = current_time();
  object["md5"] = *digest;
  object["length"] = kb;
  fs::create_directories(folder_, ec);
  const fs::path target = folder_ / utf8_path(disk_name);
  switch (place_exclusively(file.temp_path, target)) {
    case Placement::NameTaken:
      // The same bytes (its digest is its name) left without their row, or
      // the picture's small version made before: the stored file serves.
      if (small_of) {
        object["success"] = true;
        object["msg"] = "文件已经存在";
        return object;
      }
      break;
    case Placement::Failed:
      return refused(object, "IO异常");
    case Placement::Placed:
      break;
  }

  Json row = object;
  row["src"] = target.string();
  std::string error;
  if (!db_.save("文件", row, 1, &error)) {
    // No file without its row.
    fs::remove(target, ec);
    log_error("上传文件记录保存失败：" + error);
    return refused(object, "上传失败，数据库错误");
  }
  object["id"] = row["id"];
  object["success"] = true;
  object["msg"] = "上传成功";
  return object;
}

Result<Json> UploadedFiles::list(const std::string& word, std::int64_t page, std::int64_t limit) {
  constexpr std::int64_t kMaxLimit = 100;
  limit = limit <= 0 ? 20 : std::min(limit, kMaxLimit);
  const std::string where = word.empty() ? std::string() : " WHERE " + like_condition("name");
  SqlParams params;
  if (!word.empty()) params.emplace_back(like_value(word));
  auto rows = db_.paged_query("SELECT id,name,url,length,time,md5 FROM file" + where + " ORDER BY id DESC", params,
                              page, limit);
  if (!rows) return fail(kInternal, "获取失败，数据库错误");
  return std::move(*rows);
}

Result<Done> UploadedFiles::remove(std::int64_t id) {
  const auto rows = db_.query("SELECT name, src FROM file WHERE id=?;", {id}, 1);
  if (!rows) return fail(kInternal, std::string(kDatabaseFailure));
  if (rows->empty()) return fail(kInternal, "文件不存在");
  const Json& row = (*rows)[0];
  // The file is looked for only inside the folder, under the base name the
  // row names; a stored path is never followed elsewhere.
  const Json& src = row["src"];
  std::string base(last_piece(src.is_string() ? src.get<std::string>() : std::string()));
  if (base.empty() && row["name"].is_string()) base = row["name"].get<std::string>();
  const StoredName checked = stored_file_name(base);
  if (checked.refusal.empty() && checked.name == base) {
    std::error_code ec;
    fs::remove(folder_ / utf8_path(base), ec);  // a missing file is no error
    if (ec) return fail(kInternal, "删除失败，文件被占用中");
  }
  const std::int64_t deleted = db_.execute_changes("DELETE FROM file WHERE id=?;", {id});
  if (deleted < 0) return fail(kInternal, std::string(kDatabaseFailure));
  return Done{"删除成功", {{"nub", deleted}}};
}

}  // namespace orvane

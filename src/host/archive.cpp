/*
 * Unpacks a zip archive into a folder with minizip, entry by entry in archive order. Each name is
 * first reduced to a relative path below the target, then its folders are created and its bytes
 * are streamed to disk. A failed entry does not stop the others but makes the whole result false,
 * so files may already be written when it fails.
 */
#include "host/archive.h"

#include <minizip/unzip.h>

#include <fstream>
#include <vector>

namespace orvane {
namespace fs = std::filesystem;

namespace {

// Keeps an archive entry inside the target folder.
bool safe_entry_path(const std::string& name, fs::path& out) {
  // Normalizing first folds inner steps, so "a/../b" becomes "b" and is accepted, while "../b"
  // keeps its ".." and is refused below.
  fs::path p = fs::path(name).lexically_normal();
  if (name.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  out = p;
  return true;
}

bool write_current_entry(unzFile zip, const fs::path& file) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 16);
  int n = 0;
  bool ok = static_cast<bool>(out);
  while (ok && (n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
    ok = static_cast<bool>(out.write(buffer.data(), n));
  unzCloseCurrentFile(zip);
  // The read returns a byte count, 0 at the end and a negative value on error, so only 0 means the
  // entry was read to its end.
  return ok && n == 0;
}

}  // namespace

bool extract_zip(const fs::path& zip_file, const fs::path& target, const ExtractProgress& progress) {
  unzFile zip = unzOpen64(zip_file.string().c_str());
  if (!zip) return false;
  unz_global_info64 info{};
  unzGetGlobalInfo64(zip, &info);
  // Used as a divisor below, so an empty archive counts as 1.
  const auto total = info.number_entry ? info.number_entry : 1;
  std::error_code ec;
  fs::create_directories(target, ec);
  bool ok = true;
  int last_percent = -1;
  std::uint64_t index = 0;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip), ++index) {
    char name[1024];
    unz_file_info64 file_info{};
    if (unzGetCurrentFileInfo64(zip, &file_info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    std::string entry(name);
    fs::path relative;
    // Skipped entries still advance index through the loop header, which keeps the percentage
    // right.
    if (entry == "./" || !safe_entry_path(entry, relative) || relative == ".") continue;
    fs::path destination = target / relative;
    // Zip marks a folder by a trailing slash; such an entry has no data to write.
    if (!entry.empty() && entry.back() == '/') {
      fs::create_directories(destination, ec);
    } else {
      fs::create_directories(destination.parent_path(), ec);
      if (!write_current_entry(zip, destination)) ok = false;
    }
    int percent = static_cast<int>((index + 1) * 100 / total);
    // Progress is reported only when the number changes. With three entries it gives 33 and 66;
    // the 100 is held back until everything has succeeded.
    if (progress && percent != last_percent && percent < 100) progress(percent, entry);
    last_percent = percent;
  }
  unzClose(zip);
  if (ok && progress) progress(100, "完成");
  return ok;
}

}  // namespace orvane

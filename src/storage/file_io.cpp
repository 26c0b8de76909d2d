/*
 * Reads whole files into memory and replaces files through a temporary sibling, reporting file
 * errors as false.
 */
#include "storage/file_io.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvane {

bool read_file_bytes(const std::filesystem::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file_atomic(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::path temp = file;
  temp += ".tmp";
#ifdef _WIN32
  std::FILE* out = _wfopen(temp.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(temp.c_str(), "wb");
#endif
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fflush(out) == 0 && ok;
#ifndef _WIN32
  // fflush only hands the bytes to the system; fsync must finish before the rename, or a power
  // loss could leave the new name on incomplete data.
  ok = ::fsync(::fileno(out)) == 0 && ok;
#endif
  ok = std::fclose(out) == 0 && ok;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    // The target was not replaced, so only the temporary file has to go.
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace orvane

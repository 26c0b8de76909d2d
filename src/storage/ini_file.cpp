/*
 * Reads and changes single entries of a GBK-encoded INI file, loading the whole file for each call
 * and keeping no content between calls. load_document() splits it into lines that hold both the
 * original bytes and a UTF-8 reading; section_of() and entry_of() interpret the reading, while
 * write() joins the original bytes again, so untouched lines keep their content. One mutex covers
 * the load, the change and the save, so two writers using the same object cannot lose each other's
 * change.
 */
#include "storage/ini_file.h"

#include <optional>
#include <vector>

#include "storage/file_io.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {
namespace {

// One physical line: the raw GBK bytes (kept when the line is not touched)
// and its UTF-8 reading for matching, since GBK trail bytes can look like
// "[" or "]".
struct IniLine {
  std::string raw;
  std::string text;
};

struct IniDocument {
  std::vector<IniLine> lines;
  std::string newline = "\r\n";
};

bool equal_ignoring_case(std::string_view a, std::string_view b) { return to_lower(a) == to_lower(b); }

IniDocument load_document(const std::filesystem::path& file) {
  IniDocument doc;
  std::string bytes;
  if (!read_file_bytes(file, bytes)) return doc;
  // One CRLF anywhere selects CRLF for the whole file; LF is chosen only when the file has line
  // feeds and no CRLF.
  if (bytes.find("\r\n") == std::string::npos && bytes.find('\n') != std::string::npos) doc.newline = "\n";
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    std::string raw = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    doc.lines.push_back({raw, gbk_to_utf8(raw)});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return doc;
}

// Section name of a "[name]" line.
std::optional<std::string> section_of(const std::string& text) {
  std::string line = trim(text);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  std::size_t close = line.find(']');
  if (close == std::string::npos) return std::nullopt;
  return trim(std::string_view(line).substr(1, close - 1));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string, std::string>> entry_of(const std::string& text) {
  std::string line = trim(text);
  if (line.empty() || line.front() == ';' || line.front() == '#') return std::nullopt;
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  // Splits at the first "=", so "a = b=c" gives the key "a" and the value "b=c".
  return std::make_pair(trim(std::string_view(line).substr(0, eq)), trim(std::string_view(line).substr(eq + 1)));
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void IniFile::set_file(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
}

// The first matching key wins, and a section that appears twice is searched in both places. A
// missing key and an empty value look the same.
std::string IniFile::read(std::string_view key, std::string_view section) const {
  std::lock_guard lock(mutex_);
  if (file_.empty()) return {};
  IniDocument doc = load_document(file_);
  bool in_section = false;
  for (const auto& line : doc.lines) {
    if (auto name = section_of(line.text)) {
      in_section = equal_ignoring_case(*name, section);
      continue;
    }
    if (!in_section) continue;
    auto entry = entry_of(line.text);
    if (entry && equal_ignoring_case(entry->first, key)) return entry->second;
  }
  return {};
}

bool IniFile::write(std::string_view key, std::string_view value, std::string_view section) {
  const std::string clean_key = trim(key);
  const std::string clean_section = trim(section);
  if (clean_key.empty() || clean_section.empty()) return false;
  if (has_line_break(key) || has_line_break(value) || has_line_break(section)) return false;
  // Such a key would be read back as something else: split at the "=", taken for a section header
  // or skipped as a comment.
  if (clean_key.find('=') != std::string::npos || clean_key.front() == '[' || clean_key.front() == ';') return false;
  if (clean_section.find(']') != std::string::npos) return false;

  std::lock_guard lock(mutex_);
  if (file_.empty()) return false;
  IniDocument doc = load_document(file_);
  const std::string new_line = utf8_to_gbk(clean_key + "=" + std::string(value));

  // Find the section, the key inside it and the last entry of the section.
  std::optional<std::size_t> section_line, key_line, last_in_section;
  bool in_section = false;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (auto name = section_of(doc.lines[i].text)) {
      // Only the first section of that name is changed; read() reaches it first, so it finds the
      // new value.
      in_section = !section_line && equal_ignoring_case(*name, clean_section);
      if (in_section) section_line = last_in_section = i;
      continue;
    }
    if (!in_section) continue;
    // Blank lines do not count, so a new key goes above the gap before the next section: with
    // "[Config]", "a=1", "" and "[Other]" it is inserted at index 2.
    if (!trim(doc.lines[i].text).empty()) last_in_section = i;
    auto entry = entry_of(doc.lines[i].text);
    if (entry && !key_line && equal_ignoring_case(entry->first, clean_key)) key_line = i;
  }

  if (key_line) {
    // Only raw is replaced; the reading is out of date now but is not used again.
    doc.lines[*key_line].raw = new_line;
  } else if (section_line) {
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(*last_in_section + 1), {new_line, {}});
  } else {
    if (!doc.lines.empty() && !trim(doc.lines.back().text).empty()) doc.lines.push_back({"", ""});
    doc.lines.push_back({utf8_to_gbk("[" + clean_section + "]"), {}});
    doc.lines.push_back({new_line, {}});
  }

  std::string bytes;
  for (const auto& line : doc.lines) {
    bytes += line.raw;
    bytes += doc.newline;
  }
  return write_file_atomic(file_, bytes);
}

}  // namespace orvane

/*
 * Splits a multipart/form-data body into parts without copying their data. multipart_boundary
 * takes the boundary from the Content-Type, then parse_multipart walks the body from delimiter to
 * delimiter and gives each header block to parse_part_headers. Both header readers share
 * for_each_parameter. A part's data is a view, so the body must outlive the parts.
 */
#include "web/multipart.h"

#include "util/strings.h"

namespace orvane {

namespace {

// Reads "; key=value; key2="quoted"" parameters after a header's main value.
// Calls visit(key, value) for each; quoted values lose quotes and escapes.
template <class Visit>
void for_each_parameter(std::string_view text, Visit visit) {
  size_t pos = text.find(';');
  while (pos != std::string_view::npos && pos < text.size()) {
    ++pos;
    const size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim_blanks(text.substr(pos, eq - pos));
    size_t i = eq + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // Searching from the closing quote keeps semicolons inside the quotes: filename="a;b.txt"
      // gives a;b.txt.
      pos = text.find(';', i);
    } else {
      const size_t end = text.find(';', i);
      value = std::string(trim_blanks(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      pos = end;
    }
    visit(key, value);
  }
}

// Returns whether a Content-Disposition was seen. Without one parse_multipart refuses the whole
// body.
bool parse_part_headers(std::string_view headers, MultipartPart& part) {
  bool disposition = false;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    // The last line has no CRLF, because the caller cuts the block just before the blank line.
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (iequals(name, "Content-Disposition")) {
      disposition = true;
      for_each_parameter(value, [&](std::string_view key, const std::string& text) {
        if (iequals(key, "name")) {
          part.name = text;
        } else if (iequals(key, "filename")) {
          part.file_name = text;
          // Set even when the name is empty, which is how browsers send a file field left blank.
          part.is_file = true;
        }
      });
    } else if (iequals(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  return disposition;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  if (!iequals(trim_blanks(content_type.substr(0, semicolon)), "multipart/form-data")) return {};
  std::string boundary;
  for_each_parameter(content_type, [&](std::string_view key, const std::string& value) {
    if (iequals(key, "boundary")) boundary = value;
  });
  if (boundary.size() > 200) return {};  // RFC 2046 allows at most 70
  return boundary;
}

// On false, parts may still hold those read before the error, so the caller must not use them.
bool parse_multipart(std::string_view body, std::string_view boundary, std::vector<MultipartPart>& parts,
                     std::size_t max_parts) {
  parts.clear();
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + std::string(boundary);
  // The CRLF in front of a delimiter belongs to it and not to the data. Boundary text in the
  // middle of a line therefore does not end a part.
  const std::string inner_delimiter = "\r\n" + delimiter;

  // The first delimiter opens the body, or follows a preamble line.
  size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    const size_t found = body.find(inner_delimiter);
    if (found == std::string_view::npos) return false;
    pos = found + inner_delimiter.size();
  }

  while (true) {
    // After a delimiter: "--" closes the body; otherwise optional blanks and CRLF.
    if (body.substr(pos, 2) == "--") return true;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // pos never passes the end of the body, so substr cannot throw. A body cut off here gives a
    // shorter view, which fails the comparison.
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;

    // Checked after the closing "--", so exactly max_parts parts are accepted. With 256 the body
    // fails when a 257th begins.
    if (parts.size() >= max_parts) return false;
    MultipartPart part;
    size_t headers_end;
    if (body.substr(pos, 2) == "\r\n") {
      headers_end = pos;  // a part without headers
    } else {
      headers_end = body.find("\r\n\r\n", pos);
      if (headers_end == std::string_view::npos) return false;
    }
    if (!parse_part_headers(body.substr(pos, headers_end - pos), part)) return false;
    const size_t data_start = headers_end + (headers_end == pos ? 2 : 4);
    const size_t data_end = body.find(inner_delimiter, data_start);
    if (data_end == std::string_view::npos) return false;
    part.data = body.substr(data_start, data_end - data_start);
    parts.push_back(std::move(part));
    // With boundary X and data "hi" followed by CRLF and "--X--", data is the two bytes of hi and
    // pos lands on the final "--", which ends the loop.
    pos = data_end + inner_delimiter.size();
  }
}

}  // namespace orvane

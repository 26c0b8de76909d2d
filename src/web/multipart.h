#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One part of a multipart/form-data body. data points into the parsed body.
struct MultipartPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  bool is_file = false;  // the part's Content-Disposition carries a filename
  std::string_view data;
};

// The boundary parameter of a multipart/form-data Content-Type (quotes
// removed); empty when the type is not multipart/form-data or has none.
std::string multipart_boundary(std::string_view content_type);

// Splits a multipart body. Returns false for a malformed body (no opening or
// closing delimiter, a part without headers end) or more than max_parts parts.
bool parse_multipart(std::string_view body, std::string_view boundary, std::vector<MultipartPart>& parts,
                     std::size_t max_parts = 256);

}  // namespace orvane

/*
 * Checks the reading of multipart form bodies in two steps: multipart_boundary takes the boundary
 * from a Content-Type value, and parse_multipart uses it to split the body into named parts. The
 * parts go into a vector of the caller, while the returned bool tells whether the body was well
 * formed.
 */
#include <gtest/gtest.h>

#include "web/multipart.h"

namespace orvane {
namespace {

// Inside quotes a space or a semicolon belongs to the boundary. Type and parameter names match in
// either case, and other parameters are skipped.
TEST(MultipartBoundary, ReadsPlainAndQuotedBoundaries) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc123"), "abc123");
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"a b;c\""), "a b;c");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data;charset=utf-8;BOUNDARY=xyz"), "xyz");
}

// A boundary given with another media type is ignored. parse_multipart refuses an empty boundary,
// so this result can be handed on unchecked.
TEST(MultipartBoundary, EmptyWhenMissingOrNotMultipart) {
  EXPECT_EQ(multipart_boundary("multipart/form-data"), "");
  EXPECT_EQ(multipart_boundary("multipart/form-data; charset=utf-8"), "");
  EXPECT_EQ(multipart_boundary("application/json; boundary=abc"), "");
  EXPECT_EQ(multipart_boundary(""), "");
}

// Only a line break followed by "--XyZ" ends a part. The file data holds line breaks, an empty
// line and another "--" line, and must come back byte for byte, without the break before the
// delimiter. The escaped quotes in the file name lose their backslashes.
TEST(MultipartParse, FieldsAndFileWithCrlfInsideData) {
  const std::string file_data = "line one\r\nline two\r\n--not-the-boundary\r\n\r\nend";
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
      "hello\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a \\\"b\\\".txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      file_data +
      "\r\n--XyZ--\r\n";
  std::vector<MultipartPart> parts;
  ASSERT_TRUE(parse_multipart(body, "XyZ", parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "title");
  EXPECT_FALSE(parts[0].is_file);
  EXPECT_EQ(parts[0].data, "hello");
  EXPECT_EQ(parts[1].name, "upload");
  EXPECT_TRUE(parts[1].is_file);
  EXPECT_EQ(parts[1].file_name, "a \"b\".txt");
  EXPECT_EQ(parts[1].content_type, "text/plain");
  EXPECT_EQ(parts[1].data, file_data);
}

// A delimiter is "--" plus the boundary, so "--b:1" appears as "----b:1". After the empty line
// that ends the headers, the next line break already belongs to the delimiter, which leaves an
// empty value.
TEST(MultipartParse, QuotedBoundaryWithPreambleAndEmptyValue) {
  const std::string boundary = multipart_boundary("multipart/form-data; boundary=\"--b:1\"");
  ASSERT_EQ(boundary, "--b:1");
  const std::string body =
      "preamble to ignore\r\n"
      "----b:1\r\n"
      "Content-Disposition: form-data; name=empty\r\n\r\n"
      "\r\n"
      "----b:1--";
  std::vector<MultipartPart> parts;
  ASSERT_TRUE(parse_multipart(body, boundary, parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "empty");
  EXPECT_EQ(parts[0].data, "");
}

TEST(MultipartParse, RefusesMalformedBodies) {
  std::vector<MultipartPart> parts;
  EXPECT_FALSE(parse_multipart("--a\r\nContent-Disposition: form-data; name=x\r\n\r\nno end", "a", parts));
  EXPECT_FALSE(parse_multipart("no delimiter at all", "a", parts));
  EXPECT_FALSE(parse_multipart("--a\r\nContent-Disposition: form-data; name=x", "a", parts));
  EXPECT_FALSE(parse_multipart("--a\r\nX-Other: 1\r\n\r\nv\r\n--a--", "a", parts));  // no disposition
  EXPECT_FALSE(parse_multipart("--a--", "", parts));                                  // missing boundary
  EXPECT_TRUE(parse_multipart("--a--\r\n", "a", parts));                              // no parts at all
  // The vector was shared by all calls, so nothing of the refused bodies is left in it.
  EXPECT_TRUE(parts.empty());
}

// The limit is inclusive: five parts pass at 5, and at 4 the whole body is refused rather than cut
// short.
TEST(MultipartParse, CapsTheNumberOfParts) {
  std::string body;
  for (int i = 0; i < 5; ++i) body += "--q\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nv\r\n";
  body += "--q--\r\n";
  std::vector<MultipartPart> parts;
  EXPECT_TRUE(parse_multipart(body, "q", parts, 5));
  EXPECT_EQ(parts.size(), 5u);
  EXPECT_FALSE(parse_multipart(body, "q", parts, 4));
}

}  // namespace
}  // namespace orvane

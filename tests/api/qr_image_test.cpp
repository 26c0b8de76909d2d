// The QR image routes over real HTTP.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Posts texts to the two QR image routes and checks both outcomes. An accepted text comes back as
// image bytes, told apart by content type and leading signature; a refused one comes back as JSON
// with code 1051, a message and the text's size.
class QrImages : public SharedShopTest {};

TEST_F(QrImages, RoutesAnswerWithTheirImageTypes) {
  struct Case {
    std::string path;
    std::string text;
    std::string content_type;
    std::string magic;
  };
  // The last case sits exactly on the limit: 2048 characters still give an image, while the
  // refusal test sends 2049.
  for (const Case& c : {Case{"/api/tool/code", "https://shop.example/pay?id=7", "image/png", "\x89PNG\r\n\x1a\n"},
                        Case{"/api/tool/code/mi", "https://shop.example/pay?id=7-x=1", "image/bmp", "BM"},
                        Case{"/api/tool/code/mi", std::string(2048, 'x'), "image/bmp", "BM"}}) {
    HttpReply reply = shop().post(c.path, {{"data", c.text}});
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.header("content-type"), c.content_type) << c.path;
    EXPECT_EQ(reply.body.substr(0, c.magic.size()), c.magic) << c.path;
  }
}

TEST_F(QrImages, TooLongOrUnencodableTextsAreRefused) {
  std::string chinese;
  // Each character takes three UTF-8 bytes, so the text is 6144 bytes long. The expected size of
  // 2048 shows that characters are counted, and the text passes the length limit only to fail as
  // too much data.
  for (int i = 0; i < 2048; ++i) chinese += "码";
  struct Case {
    std::string path;
    std::string text;
    std::string message;
    int size;
  };
  for (const Case& c : {Case{"/api/tool/code", std::string(2049, 'a'), "生成失败，二维码长度过长", 2049},
                        Case{"/api/tool/code/mi", std::string(2049, 'a'), "生成失败，二维码长度过长", 2049},
                        Case{"/api/tool/code/mi", chinese, "要添加信息过多", 2048},
                        Case{"/api/tool/code", "   ", "没有编码内容", 3}}) {
    HttpReply reply = shop().post(c.path, {{"data", c.text}});
    EXPECT_NE(reply.header("content-type").find("application/json"), std::string::npos) << c.path;
    Json json = reply.json();
    EXPECT_EQ(json.value("code", -1), 1051) << c.path << " " << c.message;
    EXPECT_EQ(json.value("message", ""), c.message) << c.path;
    EXPECT_EQ(json["data"].value("size", -1), c.size) << c.path;
  }
}

}  // namespace
}  // namespace orvane::test

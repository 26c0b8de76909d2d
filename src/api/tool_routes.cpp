#include "api/tool_routes.h"

#include <algorithm>
#include <string>

#include "api/access.h"
#include "api/reply.h"
#include "util/qr_image.h"
#include "util/text.h"
#include "web/route_table.h"

namespace orvane {
namespace {

constexpr std::size_t kMaxQrCharacters = 2048;
constexpr int kQrTooLong = 1051;

std::size_t character_count(const std::string& utf8) {
  // Every byte that does not continue a sequence starts a character.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Answers with the image, or with a 1051 refusal carrying the text's size when
// the text is too long or the encoder cannot take it.
bool reply_image(Response& response, const std::string& text, const Result<std::string>& image,
                 std::string_view content_type) {
  if (!image) return reply(response, image.failure().message, kQrTooLong, {{"size", character_count(text)}});
  response.set_header("Content-Type", content_type);
  response.write_data(*image);
  return true;
}

bool refuse_long(Response& response, const std::string& text) {
  return reply(response, "生成失败，二维码长度过长", kQrTooLong, {{"size", character_count(text)}});
}

}  // namespace

void register_tool_routes(RouteTable& routes, Services&) {
  add_route(
      routes, "/api/tool/code", Access::everyone(),
      [](Request& request, Response& response) {
        const std::string text = request.param("data");
        if (character_count(text) > kMaxQrCharacters) return refuse_long(response, text);
        return reply_image(response, text, draw_qr_png(text, "M", 5, 4), "image/png");
      },
      {"login"});
  add_route(
      routes, "/api/tool/code/mi", Access::everyone(),
      [](Request& request, Response& response) {
        // Callers put "-" where the address holds "&", which a query string cannot carry.
        const std::string text = replace_all(request.param("data"), "-", "&");
        if (character_count(text) > kMaxQrCharacters) return refuse_long(response, text);
        return reply_image(response, text, draw_qr_code(text, "M", 200, 200, 0xffffff, 0), "image/bmp");
      },
      {"login"});
}

}  // namespace orvane

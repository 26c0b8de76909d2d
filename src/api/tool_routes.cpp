/*
 * Serves small utilities: QR images, an upload token, a self-check and the downloadable tool list.
 * The two image routes share one path: the text is measured, refused if too long, otherwise drawn,
 * and the drawing result becomes either image bytes or a refusal. The tool list routes work on a
 * snapshot of the stored list and add the time of its last download before replying.
 */
#include "api/tool_routes.h"

#include <algorithm>
#include <string>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "integrations/qiniu_token.h"
#include "integrations/tool_list.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/qr_image.h"
#include "util/strings.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// Counted in characters, not bytes: 2048 Chinese characters pass although they take 6144 bytes in
// UTF-8. The encoder may still refuse a text within this limit, which reply_image handles.
constexpr std::size_t kMaxQrCharacters = 2048;
constexpr int kQrTooLong = 1051;

// Counts UTF-8 characters without decoding them. For "a中", the bytes 61 E4 B8 AD, the last two
// have the top bits 10 and are skipped, giving 2.
std::size_t character_count(const std::string& utf8) {
  // Every byte that does not continue a sequence starts a character.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Answers with the image, or with a 1051 refusal carrying the text's size when
// the text is too long or the encoder cannot take it.
bool reply_image(Response& response, const std::string& text, const Result<std::string>& image,
                 std::string_view content_type) {
  // The size lets the client show how long its text was. The response is untouched until this
  // check has passed, so a refusal never carries the image content type.
  if (!image) return reply(response, image.failure().message, kQrTooLong, {{"size", character_count(text)}});
  response.set_header("Content-Type", content_type);
  response.write_data(*image);
  return true;
}

// Used before drawing, so an overlong text costs no encoding work. It gives the same code and size
// field as a failed drawing, so clients handle one kind of refusal.
bool refuse_long(Response& response, const std::string& text) {
  return reply(response, "生成失败，二维码长度过长", kQrTooLong, {{"size", character_count(text)}});
}

// The tool list data with the time of its last download (Config.ini "资源工具").
bool reply_tools(Response& response, Json data, const IniFile& config_ini) {
  // data is taken by value, so the added field stays out of the caller's copy. The stored text is
  // converted so that the reply holds a number.
  data["time_new"] = to_int64(config_ini.read("资源工具"));
  return reply(response, "获取成功", kOk, data);
}

// The two references point into services, not at locals, so the handlers can use them after this
// function returns.
void register_tool_list_routes(RouteTable& routes, Services& services) {
  const JsonStore& tools = services.tool_list;
  const IniFile& config_ini = services.config_ini;
  add_route(
      routes, "/api/pan/list", Access::everyone(),
      [&tools, &config_ini](Request& request, Response& response) {
        return reply_tools(response,
                           tool_list_page(tools.snapshot(), request.long_param("page"), request.long_param("limit")),
                           config_ini);
      },
      {"login"});
  add_route(
      routes, "/api/pan/select", Access::everyone(),
      [&tools, &config_ini](Request& request, Response& response) {
        const std::string word = request.param("word");
        // An empty word is refused here, before a snapshot is taken or a search is run.
        if (word.empty()) return reply(response, "获取失败", kInternal);
        return reply_tools(response, tool_list_search(tools.snapshot(), word), config_ini);
      },
      {"login"});
}

}  // namespace

void register_tool_routes(RouteTable& routes, Services& services) {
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
        // Every hyphen has become an ampersand by now, so "a=1-b=2" is drawn as "a=1&b=2" and the
        // text cannot keep a hyphen of its own. The swap is one for one and does not alter the
        // count.
        if (character_count(text) > kMaxQrCharacters) return refuse_long(response, text);
        return reply_image(response, text, draw_qr_code(text, "M", 200, 200, 0xffffff, 0), "image/bmp");
      },
      {"login"});
  QiniuTokens& qiniu = services.qiniu_tokens;
  add_route(
      routes, "/api/tool/qiniu", Access::everyone(),
      [&qiniu](Request&, Response& response) { return reply(response, qiniu.token(), "token"); }, {"login"});
  // A page without content of its own.
  add_route(
      routes, "/api/tool/qinghua", Access::everyone(),
      [](Request&, Response& response) {
        // The body stays empty; the content type is all this handler sets.
        response.set_header("Content-Type", "text/plain; charset=utf-8");
        return true;
      },
      {"login"});
  // The main window's reachability check; plain text, not a reply object.
  const ShopSettings& settings = services.settings;
  add_route(
      routes, "/api/tool/ok", Access::everyone(),
      [&settings](Request& request, Response& response) {
        // The comparison takes constant time, so the time to answer does not tell how much of the
        // key matched. The expected key is asked for on each request rather than kept from
        // registration.
        const bool same = constant_time_equals(request.param("key"), settings.secret_for("self-check"));
        response.set_header("Content-Type", "text/plain; charset=utf-8");
        response.write_text(same ? "true" : "false");
        return true;
      },
      {"login"});
  // Called from here so that registering this family also brings in the tool list routes.
  register_tool_list_routes(routes, services);
}

}  // namespace orvane

/*
 * Gives the administrator access to the key stock: adding, deleting, listing and exporting keys,
 * and searching delivery records. The helpers turn request parameters into filter objects for
 * KeyService, whose results become JSON replies. The export differs: it writes raw file data and
 * leaves a name in the request's attributes, which the download filter turns into a header once
 * the handler is done.
 */
#include "api/keys_routes.h"

#include <optional>
#include <vector>

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "catalogue/keys.h"
#include "storage/records.h"
#include "util/encoding.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// Header values must stay on one line whatever a name or type holds.
std::string header_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as signed chars, the bytes of non-ASCII names would be negative and
  // dropped by the range test. Control characters go, so "a\r\nb" becomes "ab".
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  return out;
}

// Here max and min bound a time, whereas the goods list uses the same parameter names for prices.
KeyFilter key_filter_of(const Request& request) {
  KeyFilter filter;
  filter.word = request.param("word");
  filter.goods_id = number_param(request, "goods_id");
  filter.max_time = number_param(request, "max");
  filter.min_time = number_param(request, "min");
  filter.order = list_order_of(request);
  filter.page = page_of(request);
  return filter;
}

DeliveryFilter delivery_filter_of(const Request& request) {
  DeliveryFilter filter;
  filter.goods_id = request.long_param("goods_id");
  filter.goods_name = request.param("goods_name");
  filter.user_id = request.long_param("user_id");
  filter.user_name = request.param("user_name");
  filter.order_id = request.param("order_id");
  // The search word for deliveries comes from the parameter "keys"; the stock list above reads
  // "word".
  filter.word = request.param("keys");
  filter.page = page_of(request);
  return filter;
}

}  // namespace

void register_keys_routes(RouteTable& routes, Services& services) {
  KeyService& keys = services.keys;
  const std::vector<std::string> login{"login"};

  // Shared by del and del1, so both paths behave alike. The list is passed on exactly as
  // list_items returns it; a missing one is not replaced by an empty list here, as the goods
  // routes do.
  auto remove = [&keys](Request& request, Response& response) {
    return reply(response, keys.remove(list_items<std::int64_t>(request, "list", json_to_int64)));
  };
  add_route(routes, "/api/keys/add", Access::admin(), [&keys](Request& request, Response& response) {
    // Repeated keys are skipped unless the caller turns it off.
    const bool skip_repeated = !request.has_param("skip_repeated") || request.bool_param("skip_repeated");
    // A request without skip_repeated counts as true; only a value read as false lets repeated
    // keys through.
    return reply(response, keys.add(request.long_param("goods_id"),
                                    list_items<std::string>(request, "list", json_to_text), skip_repeated));
  }, login);
  add_route(routes, "/api/keys/del", Access::admin(), remove, login);
  add_route(routes, "/api/keys/del1", Access::admin(), remove, login);
  add_route(routes, "/api/keys/select", Access::admin(), [&keys](Request& request, Response& response) {
    return reply(response, keys.list(key_filter_of(request)), "获取成功");
  }, login);
  add_route(routes, "/api/keys-order/select", Access::admin(), [&keys](Request& request, Response& response) {
    return reply(response, keys.delivery_records(delivery_filter_of(request)), "获取成功");
  }, login);
  // A GBK file; the download filter names it from FileName.
  add_route(routes, "/api/keys/derive", Access::admin(), [&keys](Request& request, Response& response) {
    const KeyExport file = keys.export_keys(request.long_param("id"), request.param("type"));
    // Must be set before the handler returns, because the download filter reads it afterwards. The
    // name is stripped of control characters here since that filter puts it into the header
    // unchanged.
    request.attrs["FileName"] = header_safe(file.file_name);
    // Without a text nothing is written, yet the handler still succeeds and the reply keeps its
    // file name.
    if (file.text) response.write_data(utf8_to_gbk(*file.text));
    return true;
  }, {"file"});
}

}  // namespace orvane

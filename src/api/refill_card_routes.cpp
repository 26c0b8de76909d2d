/*
 * Lets administrators create, delete, list, clear and export refill cards. Most handlers make one
 * RefillCardService call and send its result as JSON, while the export writes file bytes and a
 * file name instead. The list and the export build their filter with the same function, so both
 * accept the same search parameters.
 */
#include "api/refill_card_routes.h"

#include <vector>

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/refill_cards.h"
#include "storage/records.h"
#include "util/encoding.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// Compares with the known values instead of casting the number, so a value outside the enum
// becomes Any and never an invalid CardUse.
CardUse card_use_of(const Request& request) {
  const std::int64_t used = request.long_param("used");
  if (used == static_cast<int>(CardUse::Unused)) return CardUse::Unused;
  if (used == static_cast<int>(CardUse::Used)) return CardUse::Used;
  return CardUse::Any;
}

// The keys parameter fills code. The page is set for the export as well, since both users of the
// filter share this function.
CardFilter card_filter_of(const Request& request) {
  CardFilter filter;
  filter.used = card_use_of(request);
  filter.money = request.long_param("money");
  filter.word = request.param("word");
  filter.code = request.param("keys");
  filter.page = page_of(request);
  return filter;
}

}  // namespace

void register_refill_card_routes(RouteTable& routes, Services& services) {
  RefillCardService& cards = services.refill_cards;
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/refill-card/create", Access::admin(), [&cards](Request& request, Response& response) {
    return reply(response,
                 cards.create(request.param("word"), request.long_param("money"), request.long_param("nub")));
  }, login);
  add_route(routes, "/api/refill-card/del", Access::admin(), [&cards](Request& request, Response& response) {
    return reply(response, cards.remove(request.long_param("id")));
  }, login);
  add_route(routes, "/api/refill-card/del1", Access::admin(), [&cards](Request& request, Response& response) {
    // A list sent as [3,5] or as the text "[3,5]" gives the ids 3 and 5. A missing or malformed
    // list arrives as nullopt, which remove_many can tell from an empty one.
    return reply(response, cards.remove_many(list_items<std::int64_t>(request, "list", json_to_int64)));
  }, login);
  add_route(routes, "/api/refill-card/select", Access::admin(), [&cards](Request& request, Response& response) {
    return reply(response, cards.list(card_filter_of(request)), "获取成功");
  }, login);
  add_route(routes, "/api/refill-card/clear", Access::admin(), [&cards](Request& request, Response& response) {
    return reply(response, cards.clear_used());
  }, login);
  // A GBK file named by the download filter; a failed query answers JSON.
  add_route(routes, "/api/refill-card/derive", Access::admin(), [&cards](Request& request, Response& response) {
    auto file = cards.export_codes(card_filter_of(request));
    if (!file) return reply(response, file.failure());
    // Set only once the export has succeeded, so a failure reply carries no file name.
    request.attrs["FileName"] = file->file_name;
    // The text is UTF-8 until this point; converting it last keeps the service free of the
    // download's encoding.
    response.write_data(utf8_to_gbk(file->text));
    return true;
  }, {"file"});
}

}  // namespace orvane

/*
 * Receives payment gateway calls and payer returns, and answers them in the form PaymentCallbacks
 * asks for. A handler first gathers the sent fields into a GatewayFields map, from the query, the
 * form body or both, then passes the map to the service; answer turns the outcome into plain text,
 * a redirect or the usual JSON reply. Which source is read matters, because signatures are checked
 * over these fields. The payment probe and the unmatched list skip the map and use reply directly.
 */
#include "api/payment_callback_routes.h"

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/payment_callbacks.h"
#include "payments/proven_payments.h"
#include "util/strings.h"
#include "web/request.h"
#include "web/request_parsing.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// The limit handed to ParamSink for one query string or one form body; each is parsed with its own
// sink, so the two are counted apart.
constexpr std::size_t kMaxGatewayFields = 200;

// Merges into fields, and a later call overwrites an earlier one: with a=1 in the query and a=2 in
// the form body, gateway_fields ends with a=2. Values that are not strings are stored as their
// JSON text.
void add_urlencoded(std::string_view text, GatewayFields& fields) {
  Json parsed = Json::object();
  ParamSink sink(parsed, kMaxGatewayFields);
  // Parsing goes into a separate object, so text that does not parse cleanly adds nothing at all,
  // not even the pairs read before the error.
  if (parse_urlencoded(text, sink) != ParamStatus::Ok) return;
  for (auto& [key, value] : parsed.items()) fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
}

// For "/x?a=1" this gives "a=1", and without a question mark an empty view. The view points into
// request.target, so it is valid only while the request keeps that text. Cutting a string_view,
// not the string, avoids a view of a temporary.
std::string_view query_of(const Request& request) {
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(request.target).substr(mark + 1);
}

// A case-insensitive search, not an equality test, so that a header with a suffix such as ";
// charset=utf-8" still counts as a form.
bool form_body(const Request& request) {
  return request.method == "POST" && icontains(request.header("Content-Type"), "application/x-www-form-urlencoded");
}

// Exactly the fields the gateway sent (query and form body), without the
// route's own path segments, so signatures are checked over what was signed.
GatewayFields gateway_fields(const Request& request) {
  GatewayFields fields;
  add_urlencoded(query_of(request), fields);
  if (form_body(request)) add_urlencoded(request.body, fields);
  return fields;
}

// Only the form body: the notify address's own query is not signed.
GatewayFields form_fields(const Request& request) {
  // The sources are alternatives here, never merged: a form POST uses its body alone, even if that
  // yields no fields, and any other request uses its query.
  GatewayFields fields;
  if (form_body(request)) add_urlencoded(request.body, fields);
  else add_urlencoded(query_of(request), fields);
  return fields;
}

bool answer(Response& response, const CallbackAnswer& answer) {
  switch (answer.kind) {
    case CallbackAnswer::Kind::Text:
      response.set_header("Content-Type", "text/plain; charset=utf-8");
      response.write_text(answer.text);
      return true;
    case CallbackAnswer::Kind::Redirect:
      response.redirect(answer.location);
      // A redirect may carry a text body too; the content type is set only when there is one.
      if (!answer.text.empty()) {
        response.set_header("Content-Type", "text/plain; charset=utf-8");
        response.write_text(answer.text);
      }
      return true;
    case CallbackAnswer::Kind::Reply:
      break;
  }
  // Reached by the Reply kind, whose case leaves the switch. The message and code come from the
  // service, with empty data.
  return reply(response, answer.message, answer.code);
}

}  // namespace

void register_payment_callback_routes(RouteTable& routes, Services& services) {
  PaymentCallbacks& callbacks = services.payment_callbacks;
  ProvenPayments& proven = services.proven_payments;

  add_route(routes, "/api/order/Eres", Access::callback(), [&callbacks](Request& request, Response& response) {
    // The sent fields come first; the two lines after it only fill gaps, so a value the gateway
    // sent is never replaced.
    GatewayFields fields = gateway_fields(request);
    // An unsigned call may name its order in a JSON body.
    if (!fields.count("order_id") && request.has_param("order_id")) fields["order_id"] = request.param("order_id");
    if (!fields.count("out_trade_no") && request.has_param("out_trade_no"))
      fields["out_trade_no"] = request.param("out_trade_no");
    return answer(response, callbacks.notification(fields));
  });
  add_route(routes, "/api/order/jump/:order_id", Access::callback(),
            [&callbacks](Request& request, Response& response) {
              GatewayFields fields = gateway_fields(request);
              // The order number from the path is passed as a separate argument and stays out of
              // the map. Unlike the notification handler, this one adds out_trade_no without
              // asking whether the request has it, so the key is present in every case.
              if (!fields.count("out_trade_no")) fields["out_trade_no"] = request.param("out_trade_no");
              return answer(response, callbacks.epay_return(request.param("order_id"), fields));
            });
  add_route(routes, "/api/order/jump3/:order_id", Access::callback(),
            [&callbacks](Request& request, Response& response) {
              return answer(response, callbacks.jump3(request.param("order_id"), gateway_fields(request)));
            });
  add_route(routes, "/api/order/zfb-dmf", Access::callback(), [&callbacks](Request& request, Response& response) {
    GatewayFields query;
    add_urlencoded(query_of(request), query);
    // The query is read apart from the form, since form_fields drops it for a form POST. An i in
    // the query wins over the general parameter lookup.
    const std::string i = query.count("i") ? query["i"] : request.param("i");
    return answer(response, callbacks.alipay_notification(i, form_fields(request)));
  });
  add_route(routes, "/api/order/res", Access::callback(), [&callbacks](Request& request, Response& response) {
    const std::string sign = request.param("sign");
    // A key parameter stands in when sign is missing or empty.
    return answer(response,
                  callbacks.code_pay_result(request.param("order_id"), sign.empty() ? request.param("key") : sign));
  });
  add_route(routes, "/api/order/ok", Access::everyone(), [&callbacks](Request& request, Response& response) {
    const bool paid = callbacks.is_paid(request.param("order_id"));
    // Both outcomes carry the success code, so a client must read data.ok, not the code, to learn
    // whether the order is paid.
    return reply(response, paid ? "订单已支付！" : "订单未支付！", kOk, Json{{"ok", paid}});
  });
  add_route(routes, "/api/order/unmatched", Access::admin(), [&proven](Request& request, Response& response) {
    return reply(response, proven.unmatched(page_of(request)), "获取成功");
  });
}

}  // namespace orvane

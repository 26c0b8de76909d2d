/*
 * Serves both sides of code pay: the phone client, which sends heartbeats, fetches its
 * configuration and reports payments, and the administrator, who manages bind keys, channel codes
 * and pay records. All state sits in the shared CodePay object, so a heartbeat received here can
 * show up in the state route. The phone identifies itself by the key parameter rather than by a
 * login.
 */
#include "api/kelpay_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/code_pay/code_pay.h"
#include "storage/program_settings.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

bool is_web_address(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

void register_kelpay_routes(RouteTable& routes, Services& services) {
  CodePay& code_pay = services.code_pay;
  // One handler serves both band and bind, so the two paths cannot drift apart. The outcome is
  // given twice, as the text "true" or "false" and as the reply code.
  const auto heartbeat = [&code_pay](Request& request, Response& response) {
    if (!code_pay.heartbeat(request.param("key"))) return reply(response, "false", kInternal);
    return reply(response, "true", kOk);
  };
  // Routes the phone calls answer JSON but never pass the log-in-only gate.
  add_route(routes, "/api/Kelpay/band", Access::everyone(), heartbeat, {"reply"});
  add_route(routes, "/api/Kelpay/bind", Access::everyone(), heartbeat, {"reply"});
  // Unlike the phone's routes, this one is tagged "login", so guests are turned away while the
  // site is log-in-only.
  add_route(
      routes, "/api/Kelpay/state", Access::everyone(),
      [&code_pay](Request&, Response& response) {
        return reply(response, "成功", kOk, Json{{"heart", code_pay.phone_online()}});
      },
      {"login"});
  add_route(
      routes, "/api/Kelpay/getcode", Access::admin(),
      [&code_pay](Request& request, Response& response) {
        return reply(response, "成功", kOk, code_pay.bind_info(caller_of(request).site));
      },
      {"login"});
  // With an id it sets that channel's collection QR; without one it makes a
  // new bind key (every earlier bind address stops working).
  add_route(
      routes, "/api/Kelpay/setcode", Access::admin(),
      [&code_pay](Request& request, Response& response) {
        // The choice depends on the id text being non-empty, not on its value: "id=0" still goes
        // to set_channel_code and does not create a new bind key.
        if (!request.param("id").empty())
          return reply(response, code_pay.set_channel_code(request.long_param("id"), request.param("code")));
        return reply(response, code_pay.new_bind_key(caller_of(request).site));
      },
      {"login"});
  // The log-in-only gate is left out here. The key travels with the report, so judging it is up to
  // report_payment, which gets the amount as unparsed text.
  add_route(
      routes, "/api/Kelpay/pay", Access::callback(),
      [&code_pay](Request& request, Response& response) {
        return reply(response,
                     code_pay.report_payment({request.param("key"), request.param("packages"), request.param("money")}));
      },
      {"reply"});
  add_route(
      routes, "/api/Kelpay/new", Access::admin(),
      [&code_pay](Request& request, Response& response) {
        const std::string url = request.param("call_back_url");
        if (!url.empty() && !is_web_address(url))
          return reply(response, "参数错误：回调地址必须是http或https地址", kInternal);
        PayRecordRequest record;
        record.type = request.param("type");
        record.money = request.long_param("money");
        record.call_back_url = url;
        record.call_back_info = request.param("call_back_info");
        return reply(response, code_pay.create_pay_record(record));
      },
      {"login"});
  add_route(
      routes, "/api/Kelpay/conf", Access::everyone(),
      [&code_pay](Request&, Response& response) {
        response.set_header("Content-Type", "application/json; charset=utf-8");
        // The phone receives the bare configuration object, not one wrapped by reply().
        response.write_text(code_pay.phone_config().dump());
        return true;
      },
      {"reply"});
  // The bind address follows the key, which setcode may change at any time.
  const std::string help_page = program_setting(services.config_ini, "码支付帮助页面");
  add_route(
      routes, "^/-[A-Za-z]+$", Access::everyone(),
      [&code_pay, help_page](Request& request, Response& response) {
        // The pattern accepts any run of letters, so the real check happens here on every request.
        // substr(2) drops "/-": "/-AbC" is compared as "AbC". Addresses with an old key get the
        // 404 reply.
        if (!code_pay.bind_key_matches(request.path.substr(2))) return reply(response, "接口不存在", 404);
        response.redirect(help_page);
        return true;
      },
      {"reply"});
}

}  // namespace orvane

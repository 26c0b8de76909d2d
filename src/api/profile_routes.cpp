/*
 * Serves the logged-in user's own profile, money, invitations and open key, and the
 * administrator's user editing, deletion and search. Handlers for the user's own data take the
 * identity from caller_of and not from a parameter, so a request cannot name another user there;
 * the administrator's handlers read ids and fields from the request. Small helpers fix the reply
 * shapes, putting rows under "list" and a key under "key". The captured services must outlive the
 * routes.
 */
#include "api/profile_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "users/accounts.h"
#include "users/grades.h"
#include "users/invite_code.h"
#include "users/profiles.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// The nested braces build a JSON object, so clients find the rows in data.list and not in data
// itself. A failure is answered first, because there are then no rows to read.
bool reply_list(Response& response, std::string_view message, const Result<Json>& rows) {
  if (!rows) return reply(response, rows.failure());
  return reply(response, message, kOk, Json{{"list", *rows}});
}

// Shared by the query and the reset of the open key, so a client reads data.key in both cases.
bool reply_key(Response& response, const Result<std::string>& key) {
  if (!key) return reply(response, key.failure());
  return reply(response, "获取成功", kOk, Json{{"key", *key}});
}

// Copies all eight texts without noting which were sent. An omitted field and an empty one look
// the same to ProfileService::update.
ProfileUpdate profile_update_of(const Request& request) {
  ProfileUpdate input;
  input.avatar = request.param("avatar");
  input.qq = request.param("qq");
  input.phone = request.param("phone");
  input.mail = request.param("mail");
  input.tixian_wx = request.param("tixian_wx");
  input.tixian_ali = request.param("tixian_ali");
  input.code_wx = request.param("code_wx");
  input.code_ali = request.param("code_ali");
  return input;
}

}  // namespace

void register_profile_routes(RouteTable& routes, Services& services) {
  ProfileService& profiles = services.profiles;

  add_route(
      routes, "/api/user/info", Access::user("查询失败，请先登录再查询"),
      [&profiles, &services](Request& request, Response& response) {
        auto data = profiles.info(caller_of(request));
        // Must come before the additions below, which write into the record and so need a
        // successful result holding a JSON object.
        if (!data) return reply(response, data.failure());
        // The shop's invite link ("/#/reg?sid=") needs the caller's own code.
        (*data)["invite_code"] = encode_invite_code(services.config_ini, caller_of(request).user_id);
        // The default_password key is added for administrators only. For other users it is absent,
        // not false, so a client must allow for its absence.
        if (caller_of(request).administrator())
          (*data)["default_password"] = services.accounts.uses_default_password(caller_of(request).user_id);
        return reply(response, "获取成功", kOk, *data);
      },
      {"login"});
  add_route(
      routes, "/api/user/update", Access::user("未登录，无法修改个人信息"),
      [&profiles](Request& request, Response& response) {
        return reply(response, profiles.update(caller_of(request), profile_update_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/user/money", Access::user("查询失败，请先登录再查询"),
      [&profiles](Request& request, Response& response) {
        return reply_list(response, "查询成功", profiles.money(caller_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/user/superior", Access::user("请登录后设置"),
      [&profiles](Request& request, Response& response) {
        return reply_list(response, "获取成功", profiles.invited(caller_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/user/add", Access::admin(),
      [&profiles](Request& request, Response& response) {
        // The whole parameter object is handed over, with password and openid also read out as
        // text. money_sent notes mere presence, so save_user can tell a sent money of 0 from a
        // request that leaves the balance out.
        UserEdit input;
        input.fields = request.params;
        input.password = request.param("password");
        input.openid = request.param("openid");
        input.money_sent = request.has_param("money");
        return reply(response, profiles.save_user(input));
      },
      {"login"});
  add_route(
      routes, "/api/user/del", Access::admin(),
      [&profiles](Request& request, Response& response) {
        // Only the kDefaultRowKept code takes the other reply shape, so it has to be picked out
        // before the general reply. Success and all other failures go through the last line.
        auto done = profiles.delete_user(request.long_param("id"));
        // Deleting the default row is refused in the result shape.
        if (!done && done.failure().code == kDefaultRowKept) return reply_in_result_shape(response, done.failure());
        return reply(response, done);
      },
      {"login"});
  add_route(
      routes, "/api/user/select", Access::admin(),
      [&profiles](Request& request, Response& response) {
        UserQuery query;
        query.word = request.param("word");
        query.grade = request.param("grade");
        query.order = request.param("order");
        // Descending needs exactly 1; a desc of 2 sorts ascending, the same rule as list_order_of.
        query.descending = request.long_param("desc") == 1;
        query.page = request.long_param("page");
        query.limit = request.long_param("limit");
        auto page = profiles.select_users(query);
        if (!page) return reply(response, page.failure());
        return reply(response, "获取成功", kOk, *page);
      },
      {"login"});
  add_route(
      routes, "/api/open/key", Access::user("请登录后进行查询"),
      [&profiles](Request& request, Response& response) {
        // The empty list after the handler holds the place where other routes pass "login", so
        // that kKitTemplate can follow it as the next argument.
        return reply_key(response, profiles.open_key(caller_of(request)));
      },
      {}, kKitTemplate);
  add_route(
      routes, "/api/open/key/res", Access::user("请登录后进行查询"),
      [&profiles](Request& request, Response& response) {
        // Answers with the key that the reset returned, so the client needs no second call to
        // fetch it.
        return reply_key(response, profiles.reset_open_key(caller_of(request)));
      },
      {}, kKitTemplate);
}

}  // namespace orvane

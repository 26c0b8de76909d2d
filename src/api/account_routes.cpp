#include "api/account_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "users/accounts.h"
#include "users/login_codes.h"
#include "users/qq_login.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// A refusal, or the redirect the browser follows next.
bool reply_redirect(Response& response, const Result<Redirect>& result) {
  if (!result) return reply(response, result.failure());
  response.redirect(result->location);
  return true;
}

void register_qq_start_routes(RouteTable& routes, QqLogin& qq) {
  add_route(routes, "/api/user/login/QQ", Access::everyone(), [&qq](Request& request, Response& response) {
    auto url = qq.start(caller_of(request));
    if (!url) return reply(response, url.failure());
    return reply(response, "获取成功", kOk, Json{{"url", *url}});
  });
  add_route(routes, "/api/user/login/QQ/res", Access::everyone(), [&qq](Request& request, Response& response) {
    QqCallback callback;
    callback.openid = request.param("openid");
    callback.bind = request.param("bindQQ");
    callback.state = request.param("state");
    callback.avatar = request.param("avatar");
    callback.domain_header = request.header("domain");
    callback.host_header = request.header("Host");
    return reply_redirect(response, qq.finish(callback));
  });
}

}  // namespace

void register_account_routes(RouteTable& routes, Services& services) {
  AccountService& accounts = services.accounts;
  QqLogin& qq = services.qq_login;

  add_route(routes, "/api/user/register", Access::everyone(), [&accounts](Request& request, Response& response) {
    Registration input;
    input.user = request.param("user");
    input.password = request.param("password");
    input.qq = request.param("qq");
    input.ticket = request.param("ticket");
    input.sid = request.param("sid");
    input.domain_header = request.header("domain");
    input.host_header = request.header("Host");
    input.address = request.client_address;
    auto done = accounts.register_user(input);
    return reply(response, done);
  });
  add_route(routes, "/api/user/login", Access::everyone(), [&accounts](Request& request, Response& response) {
    const Credentials input{request.param("user"), request.param("password"), request.param("type") == "admin"};
    auto token = accounts.log_in(caller_of(request), input);
    if (!token) return reply(response, token.failure());
    request.set_session_value("Login", *token);
    return reply(response, "登录成功！", kOk, Json{{"token", *token}});
  });
  register_qq_start_routes(routes, qq);
  // The token pages trade the one-time code of their link for a session. A
  // POST only: a link preview that fetches the address uses nothing up.
  LoginCodes& codes = services.login_codes;
  add_route(routes, "/api/user/login/code", Access::everyone(), [&codes](Request& request, Response& response) {
    if (request.method != "POST") return reply(response, "请使用POST提交登录码", kInvalid);
    auto token = codes.redeem(request.param("code"));
    if (!token) return reply(response, token.failure());
    request.set_session_value("Login", *token);
    return reply(response, "登录成功！", kOk, Json{{"token", *token}});
  });
  add_route(routes, "/api/user/findpwd", Access::everyone(), [&accounts](Request& request, Response& response) {
    auto done = accounts.find_password({request.param("user"), request.param("mail"), request.header("Host")});
    return reply(response, done);
  });
  add_route(routes, "/api/user/resetpwd", Access::everyone(), [&accounts](Request& request, Response& response) {
    auto done = accounts.reset_password(request.param("token"), request.param("newPassword"));
    return reply(response, done);
  });
  add_route(routes, "/api/user/unlogin", Access::everyone(), [&accounts](Request& request, Response& response) {
    // Both ways a caller can be identified end here, not only the cookie.
    const Done done = accounts.log_out(request.session_value("Login"), request.header("token"));
    request.clear_session();
    return reply(response, done);
  });
  add_route(routes, "/api/user/checklogin", Access::everyone(), [&accounts](Request& request, Response& response) {
    auto done = accounts.check_login(caller_of(request));
    return reply(response, done);
  });
  add_route(routes, "/api/user/checklogin1", Access::everyone(), [&accounts](Request& request, Response& response) {
    return reply(response, accounts.login_state(caller_of(request)));
  });
  add_route(
      routes, "/api/user/login/QQ/remove", Access::user("未登录，无法解除绑定"),
      [&qq](Request& request, Response& response) {
        auto done = qq.unbind(caller_of(request));
        return reply(response, done);
      },
      {"login"});
  const Handler change_password = [&accounts](Request& request, Response& response) {
    const PasswordChange input{request.param("user"), request.param("password"), request.param("newPassword")};
    auto done = accounts.change_password(caller_of(request), input);
    return reply(response, done);
  };
  add_route(routes, "/api/user/updatapwd", Access::everyone(), change_password, {"login"});
  add_route(routes, "/api/user/updatepwd", Access::everyone(), change_password, {"login"});
}

}  // namespace orvane
